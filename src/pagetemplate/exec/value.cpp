/*
 * Turns template values into text, type names and truth values by switching on their kind.
 * AppendText is the base: Text wraps it and AppendPrint calls it for each value. Floats and the
 * parts of complex numbers go to AppendFloatVerb, so they match a plain %v, and the printf code in
 * turn calls TypeName and AppendText for its misuse messages.
 */
#include "pagetemplate/exec/value.hpp"

#include <charconv>

#include "pagetemplate/exec/printf.hpp"

namespace vellum::pagetemplate {

std::string_view TypeName(ValueKind k) {
  switch (k) {
    case ValueKind::kNil:
      return "<nil>";
    case ValueKind::kPage:
      return "main.Page";
    case ValueKind::kBool:
      return "bool";
    case ValueKind::kInt:
      return "int";
    case ValueKind::kUint8:
      return "uint8";
    case ValueKind::kFloat:
      return "float64";
    case ValueKind::kComplex:
      return "complex128";
    case ValueKind::kString:
      return "string";
  }
  return "<nil>";
}

std::string_view TypeName(const Value& v) { return TypeName(v.kind()); }

namespace {

void AppendInt(std::string& out, std::int64_t i) {
  // The longest result, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

}  // namespace

void AppendFloat(std::string& out, double f) { AppendFloatVerb(out, f, 'g', -1, false); }

void AppendComplex(std::string& out, std::complex<double> c) {
  out += '(';
  AppendFloatVerb(out, c.real(), 'g', -1, false);
  // The imaginary part always carries its sign, as in (1+2i) and (1-2i).
  AppendFloatVerb(out, c.imag(), 'g', -1, true);
  out += "i)";
}

void AppendText(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::kNil:
      out += "<nil>";
      return;
    case ValueKind::kPage:
      out += "{}";
      return;
    case ValueKind::kBool:
      out += v.AsBool() ? "true" : "false";
      return;
    case ValueKind::kInt:
      AppendInt(out, v.AsInt());
      return;
    case ValueKind::kUint8:
      AppendInt(out, v.AsUint8());
      return;
    case ValueKind::kFloat:
      AppendFloat(out, v.AsFloat());
      return;
    case ValueKind::kComplex:
      AppendComplex(out, v.AsComplex());
      return;
    case ValueKind::kString:
      out += v.AsString();
      return;
  }
}

std::string Text(const Value& v) {
  std::string s;
  AppendText(s, v);
  return s;
}

void AppendPrint(std::string& out, std::span<const Value> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Both neighbours must be non-strings for a blank: 1, 2, "a", 3 prints as 1 2a3.
    if (i > 0 && !values[i].IsString() && !values[i - 1].IsString()) out += ' ';
    AppendText(out, values[i]);
  }
}

bool Truth(const Value& v) {
  switch (v.kind()) {
    case ValueKind::kNil:
      return false;
    case ValueKind::kPage:
      return true;
    case ValueKind::kBool:
      return v.AsBool();
    case ValueKind::kInt:
      return v.AsInt() != 0;
    case ValueKind::kUint8:
      return v.AsUint8() != 0;
    case ValueKind::kFloat:
      // Negative zero equals 0 and is false; NaN differs from every number, so it is true.
      return v.AsFloat() != 0;
    case ValueKind::kComplex:
      // One non-zero part is enough to make the value true, as in 0+1i.
      return v.AsComplex() != std::complex<double>(0, 0);
    case ValueKind::kString:
      return !v.AsString().empty();
  }
  return false;
}

}  // namespace vellum::pagetemplate
