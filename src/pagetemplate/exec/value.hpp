#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vellum::pagetemplate {

/// The kinds of value that a template can meet while it runs.
enum class ValueKind : std::uint8_t {
  kNil,   // the absent value: dot of a template called without a value
  kPage,  // the page record: no fields, no methods, always true, prints "{}"
  kBool,
  kInt,      // signed 64 bits, type name int
  kUint8,    // a byte picked out of a string by index
  kFloat,    // float64
  kComplex,  // complex128
  kString,
};

/// One template value, cheap to copy. A string is held in one of three ways: short ones
/// inline; longer ones made during execution in a shared buffer, so that copies (into
/// variables, into the dot of a called template) and substrings never copy the bytes; and
/// borrowed ones as a view into storage that outlives the execution (such as the text of a
/// constant in a parsed body).
class Value {
 public:
  /// The absent value.
  Value() = default;

  static Value Nil() { return Value(); }
  static Value Page() { return Value(ValueKind::kPage); }
  static Value Bool(bool b) {
    Value v(ValueKind::kBool);
    v.s_.b = b;
    return v;
  }
  static Value Int(std::int64_t i) {
    Value v(ValueKind::kInt);
    v.s_.i = i;
    return v;
  }
  static Value Uint8(std::uint8_t u) {
    Value v(ValueKind::kUint8);
    v.s_.u = u;
    return v;
  }
  static Value Float(double f) {
    Value v(ValueKind::kFloat);
    v.s_.f = f;
    return v;
  }
  static Value Complex(std::complex<double> c) {
    Value v(ValueKind::kComplex);
    v.s_.c.re = c.real();
    v.s_.c.im = c.imag();
    return v;
  }
  /// A string that the value owns.
  static Value String(std::string s) {
    Value v(ValueKind::kString);
    if (s.size() <= kInlineSize) {
      v.inline_ = true;
      v.s_.small.len = static_cast<unsigned char>(s.size());
      s.copy(v.s_.small.data, s.size());
      return v;
    }
    v.shared_ = std::make_shared<const std::string>(std::move(s));
    v.s_.s.p = v.shared_->data();
    v.s_.s.n = v.shared_->size();
    return v;
  }
  /// A string that the value only views: `s` must outlive every copy of the value.
  static Value BorrowedString(std::string_view s) {
    Value v(ValueKind::kString);
    v.s_.s.p = s.data();
    v.s_.s.n = s.size();
    return v;
  }

  ValueKind kind() const noexcept { return kind_; }
  bool IsNil() const noexcept { return kind_ == ValueKind::kNil; }
  bool IsString() const noexcept { return kind_ == ValueKind::kString; }
  /// True for int and uint8.
  bool IsInteger() const noexcept { return kind_ == ValueKind::kInt || kind_ == ValueKind::kUint8; }

  // Accessors: valid only for the matching kind.
  bool AsBool() const noexcept { return s_.b; }
  std::int64_t AsInt() const noexcept { return s_.i; }
  std::uint8_t AsUint8() const noexcept { return s_.u; }
  double AsFloat() const noexcept { return s_.f; }
  std::complex<double> AsComplex() const noexcept { return {s_.c.re, s_.c.im}; }
  std::string_view AsString() const noexcept {
    return inline_ ? std::string_view(s_.small.data, s_.small.len)
                   : std::string_view(s_.s.p, s_.s.n);
  }
  /// The bytes [pos, pos+n) of a string value; a shared or borrowed string is not copied.
  Value Substring(std::size_t pos, std::size_t n) const {
    std::string_view sub = AsString().substr(pos, n);
    if (inline_) return String(std::string(sub));
    Value v = BorrowedString(sub);
    v.shared_ = shared_;
    return v;
  }
  /// The integer value of an int or uint8, widened.
  std::int64_t IntegerValue() const noexcept {
    return kind_ == ValueKind::kUint8 ? static_cast<std::int64_t>(s_.u) : s_.i;
  }

 private:
  static constexpr std::size_t kInlineSize = 22;

  explicit Value(ValueKind k) : kind_(k) {}

  ValueKind kind_ = ValueKind::kNil;
  bool inline_ = false;
  union Scalar {
    bool b;
    std::int64_t i;
    std::uint8_t u;
    double f;
    struct {
      double re, im;
    } c;
    struct {
      const char* p;  // into *shared_, or borrowed when shared_ is null
      std::size_t n;
    } s;
    struct {
      char data[kInlineSize];
      unsigned char len;
    } small;
  } s_{};
  std::shared_ptr<const std::string> shared_;
};

/// The type name that messages print: bool, int, uint8, float64, complex128, string,
/// main.Page, and <nil> for the absent value.
std::string_view TypeName(const Value& v);
std::string_view TypeName(ValueKind k);

/// Appends the value's ordinary textual form: strings unchanged, true/false, decimal
/// integers, shortest round-trip floats (exponent form below 1e-4 and from 1e+06 on),
/// complex numbers as (1+2i), the page record as {}, the absent value as <nil>.
void AppendText(std::string& out, const Value& v);
/// The textual form as a new string.
std::string Text(const Value& v);

/// Appends the values joined as the print function joins them: one blank between two
/// neighbours when neither is a string.
void AppendPrint(std::string& out, std::span<const Value> values);

/// The truth of a value in if, with, and, or, not: false, zero numbers, empty strings and
/// the absent value are false; everything else (the page record too) is true.
bool Truth(const Value& v);

/// Appends a float64 in its shortest round-trip form, as %v prints it.
void AppendFloat(std::string& out, double f);
/// Appends a complex128 as %v prints it: (re+imi).
void AppendComplex(std::string& out, std::complex<double> c);

}  // namespace vellum::pagetemplate
