/*
 * Checks how a template Value turns into text, a type name and a truth value, and how copies and
 * substrings hold their string bytes. The first and last tests are tables over the free functions
 * Text, TypeName, Truth and AppendPrint. The middle one compares data pointers and clears
 * originals to tell shared, borrowed and independently kept strings apart.
 */
#include "pagetemplate/exec/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vellum::pagetemplate {
namespace {

TEST(Value, TextAndTypeOfEveryKind) {
  struct Case {
    Value v;
    std::string_view text;
    std::string_view type;
    bool truth;
  };
  // Truth does not follow from the text: a page prints "{}" and is true, while -0.0 prints "-0"
  // and is false. Floats use the shortest digits and switch to an exponent between 100000 and 1e6
  // on the large side, and below 0.0001 on the small side. INT64_MIN is listed because its
  // magnitude does not fit a positive int64_t.
  const Case cases[] = {
      {Value::Nil(), "<nil>", "<nil>", false},
      {Value::Page(), "{}", "main.Page", true},
      {Value::Bool(true), "true", "bool", true},
      {Value::Bool(false), "false", "bool", false},
      {Value::Int(-42), "-42", "int", true},
      {Value::Int(0), "0", "int", false},
      {Value::Int(INT64_MIN), "-9223372036854775808", "int", true},
      {Value::Uint8(98), "98", "uint8", true},
      {Value::Uint8(0), "0", "uint8", false},
      {Value::Float(1e6), "1e+06", "float64", true},
      {Value::Float(100000), "100000", "float64", true},
      {Value::Float(1.5e-7), "1.5e-07", "float64", true},
      {Value::Float(0.0001), "0.0001", "float64", true},
      {Value::Float(3.0), "3", "float64", true},
      {Value::Float(0.1), "0.1", "float64", true},
      {Value::Float(123456789.0), "1.23456789e+08", "float64", true},
      {Value::Float(1e21), "1e+21", "float64", true},
      {Value::Float(-0.0), "-0", "float64", false},
      {Value::Float(0.0), "0", "float64", false},
      {Value::Float(INFINITY), "+Inf", "float64", true},
      {Value::Complex({1, 2}), "(1+2i)", "complex128", true},
      {Value::Complex({0, -1.5}), "(0-1.5i)", "complex128", true},
      {Value::Complex({0, 0}), "(0+0i)", "complex128", false},
      {Value::String("a b"), "a b", "string", true},
      {Value::String(""), "", "string", false},
      {Value::BorrowedString("view"), "view", "string", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.v), c.text);
    EXPECT_EQ(TypeName(c.v), c.type) << c.text;
    EXPECT_EQ(Truth(c.v), c.truth) << c.text;
  }
}

TEST(Value, CopiesShareLongStringsAndKeepShortOnes) {
  // A borrowed string points into this buffer, so the buffer must outlive b and its copies.
  std::string backing = "borrowed text";
  Value b = Value::BorrowedString(backing);
  Value o = Value::String(std::string(40, 'x'));
  Value small = Value::String("short");
  Value b2 = b;
  Value o2 = o;
  Value small2 = small;
  EXPECT_EQ(o2.AsString().data(), o.AsString().data());  // shared, not copied
  // Clearing the originals shows that the copies do not depend on them: o2 holds the shared bytes,
  // small2 its own short text.
  o = Value::Nil();
  small = Value::Nil();
  EXPECT_EQ(o2.AsString(), std::string(40, 'x'));
  EXPECT_EQ(small2.AsString(), "short");
  EXPECT_EQ(b2.AsString().data(), backing.data());
  // The arguments are a start and a length. A substring of a borrowed string still points into the
  // caller's buffer, here 2 bytes in.
  EXPECT_EQ(b.Substring(2, 3).AsString().data(), backing.data() + 2);
  Value sub = o2.Substring(1, 30);
  o2 = Value::Nil();
  EXPECT_EQ(sub.AsString(), std::string(30, 'x'));  // keeps the shared bytes alive
  EXPECT_EQ(small2.Substring(1, 2).AsString(), "ho");
}

// A blank goes between two neighbours only if neither is a string. So 1, "a", 2 gives "1a2", while
// 1, 2 gives "1 2".
TEST(Value, PrintPutsBlanksBetweenNonStrings) {
  struct Case {
    std::vector<Value> args;
    std::string_view want;
  };
  const Case cases[] = {
      {{Value::Int(1), Value::Int(2)}, "1 2"},
      {{Value::String("a"), Value::String("b")}, "ab"},
      {{Value::Int(1), Value::String("a"), Value::Int(2)}, "1a2"},
      {{Value::Page(), Value::Nil(), Value::Bool(true)}, "{} <nil> true"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendPrint(out, c.args);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
