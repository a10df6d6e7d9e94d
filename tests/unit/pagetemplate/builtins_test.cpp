/*
 * Calls the template built-ins directly on Values, with no template around them. ArityMessage
 * judges a bare argument count, while CallBuiltin reports through its status and two output
 * parameters: the result is read after kOk and the message otherwise. The comparison table folds
 * both outputs into one string, and the slice test looks at where the resulting string is stored.
 */
#include "pagetemplate/exec/builtins.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vellum::pagetemplate {
namespace {

// Limits come in three forms: an exact count, a minimum, or none. An empty message says only that
// the count passes this check, as with 5 for slice or 1 for eq.
TEST(Builtins, ArityOfEveryFunction) {
  struct Case {
    Builtin f;
    std::size_t got;
    std::string_view want;  // empty: the count fits
  };
  const Case cases[] = {
      {Builtin::kAnd, 0, "wrong number of args for and: want at least 1 got 0"},
      {Builtin::kOr, 3, ""},
      {Builtin::kNot, 2, "wrong number of args for not: want 1 got 2"},
      {Builtin::kLen, 0, "wrong number of args for len: want 1 got 0"},
      {Builtin::kIndex, 0, "wrong number of args for index: want at least 1 got 0"},
      {Builtin::kSlice, 5, ""},
      {Builtin::kEq, 1, ""},
      {Builtin::kNe, 1, "wrong number of args for ne: want 2 got 1"},
      {Builtin::kLt, 3, "wrong number of args for lt: want 2 got 3"},
      {Builtin::kLe, 2, ""},
      {Builtin::kGt, 0, "wrong number of args for gt: want 2 got 0"},
      {Builtin::kGe, 2, ""},
      {Builtin::kPrint, 0, ""},
      {Builtin::kPrintln, 9, ""},
      {Builtin::kPrintf, 0, "wrong number of args for printf: want at least 1 got 0"},
      {Builtin::kHtml, 0, ""},
      {Builtin::kJs, 2, ""},
      {Builtin::kUrlquery, 0, ""},
      {Builtin::kCall, 0, "wrong number of args for call: want at least 1 got 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArityMessage(c.f, c.got), c.want) << BuiltinName(c.f);
  }
}

// Every pair of kinds through eq and lt: the result, or the message of the failure.
TEST(Builtins, ComparisonAcrossKinds) {
  struct Case {
    Builtin f;
    Value a, b;
    std::string_view want;  // "true", "false" or the failure's message
  };
  const Value page = Value::Page();
  // A default Value is nil, which is distinct from zero: eq of nil and Int(0) is false, not a
  // failure.
  const Value nil;
  // Integers compare by value across signedness. Int(-56) and Uint8(200) share the same low 8 bits
  // (200 - 256 = -56) yet are unequal, and Int(-1) is less than Uint8(0), which a conversion to
  // unsigned would reverse.
  const Case cases[] = {
      {Builtin::kEq, Value::Uint8(200), Value::Int(200), "true"},
      {Builtin::kEq, Value::Int(-56), Value::Uint8(200), "false"},
      {Builtin::kLt, Value::Int(-1), Value::Uint8(0), "true"},
      {Builtin::kLt, Value::Uint8(255), Value::Int(300), "true"},
      {Builtin::kEq, Value::Complex({1, 2}), Value::Complex({1, 2}), "true"},
      {Builtin::kEq, Value::Float(0.5), Value::Complex({0.5, 0}),
       "incompatible types for comparison"},
      {Builtin::kEq, Value::String("1"), Value::Int(1), "incompatible types for comparison"},
      {Builtin::kEq, Value::Bool(true), Value::Int(1), "incompatible types for comparison"},
      {Builtin::kEq, page, page, "true"},
      {Builtin::kEq, page, nil, "false"},
      {Builtin::kEq, nil, Value::Int(0), "false"},
      {Builtin::kEq, nil, nil, "true"},
      {Builtin::kEq, page, Value::String(""), "incompatible types for comparison"},
      {Builtin::kLt, page, page, "invalid type for comparison"},
      {Builtin::kLt, nil, Value::Int(1), "invalid type for comparison"},
      {Builtin::kLt, Value::Bool(false), Value::Int(1), "incompatible types for comparison"},
      {Builtin::kLt, Value::String("ab"), Value::String("b"), "true"},
      {Builtin::kLt, Value::Float(2), Value::Float(1), "false"},
      {Builtin::kGe, Value::String("b"), Value::String("b"), "true"},
      {Builtin::kGt, Value::Uint8(1), Value::Int(1), "false"},
  };
  for (const auto& c : cases) {
    std::vector<Value> args = {c.a, c.b};
    Value result;
    std::string message;
    CallStatus st = CallBuiltin(c.f, args, result, message);
    std::string got = st == CallStatus::kOk ? Text(result) : message;
    EXPECT_EQ(got, c.want) << BuiltinName(c.f) << " " << Text(c.a) << " " << Text(c.b);
    // Kinds that do not compare also fill the message, but must come back under another status
    // than kArgError.
    EXPECT_NE(st, CallStatus::kArgError);
  }
}

TEST(Builtins, SliceKeepsBorrowedStringsBorrowed) {
  // The borrowed value points into this string, so the string has to outlive both the arguments
  // and the result.
  static const std::string kText = "abcdef";
  std::vector<Value> args = {Value::BorrowedString(kText), Value::Int(2), Value::Int(4)};
  Value result;
  std::string message;
  ASSERT_EQ(CallBuiltin(Builtin::kSlice, args, result, message), CallStatus::kOk);
  EXPECT_EQ(result.AsString(), "cd");
  // Comparing addresses is what shows that nothing was copied: "cd" starts at offset 2 of the
  // text, and a copy would pass the check above but fail this one.
  EXPECT_EQ(result.AsString().data(), kText.data() + 2);
}

}  // namespace
}  // namespace vellum::pagetemplate
