#include "pagetemplate/exec/verb_format.hpp"

#include <cstdint>

namespace vellum::pagetemplate {
namespace {

// Reads a decimal number at `i`; false when there is none. Stops growing past the limit.
bool ReadDecimal(std::string_view f, std::size_t& i, int& n, bool& too_large) {
  std::size_t start = i;
  n = 0;
  too_large = false;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    if (n > kMaxWidth) {
      too_large = true;
    } else {
      n = n * 10 + (f[i] - '0');
    }
    ++i;
  }
  if (n > kMaxWidth) too_large = true;
  return i > start;
}

// Takes an int argument for a '*'.
bool IntArg(std::span<const Value> args, std::size_t& arg, int& n) {
  if (arg >= args.size()) return false;
  const Value& v = args[arg++];
  if (!v.IsInteger()) return false;
  std::int64_t i = v.IntegerValue();
  if (i > kMaxWidth || i < -kMaxWidth) return false;
  n = static_cast<int>(i);
  return true;
}

// A width or a precision as written: "*" or digits.
struct Amount {
  bool given = false;  // digits, or a "*" whose argument fits
  bool bad = false;    // a "*" whose argument does not fit, or digits past the limit
  int n = 0;           // the amount; 0 when nothing is given
};

Amount ReadAmount(std::string_view f, std::size_t& i, std::span<const Value> args,
                  std::size_t& arg) {
  Amount a;
  if (i < f.size() && f[i] == '*') {
    ++i;
    a.given = IntArg(args, arg, a.n);
    a.bad = !a.given;
    return a;
  }
  bool too_large = false;
  const bool digits = ReadDecimal(f, i, a.n, too_large);
  a.given = digits && !too_large;
  a.bad = too_large;
  return a;
}

// Reads an argument index "[n]" at `i`, if there is one.
void ReadIndex(std::string_view f, std::size_t& i, std::span<const Value> args, std::size_t& arg,
               VerbFormat& vf) {
  if (i >= f.size() || f[i] != '[') return;
  vf.indexed = true;
  std::size_t close = f.find(']', i + 1);
  int n = 0;
  bool too_large = false;
  std::size_t j = i + 1;
  if (close == std::string_view::npos || !ReadDecimal(f, j, n, too_large) || j != close ||
      too_large || n < 1 || static_cast<std::size_t>(n) > args.size()) {
    vf.bad_index = true;
    i = close == std::string_view::npos ? f.size() : close + 1;
    return;
  }
  arg = static_cast<std::size_t>(n - 1);
  i = close + 1;
}

}  // namespace

VerbFormat ParseVerbFormat(std::string_view f, std::size_t& i, std::span<const Value> args,
                           std::size_t& arg) {
  VerbFormat vf;
  VerbOptions& opts = vf.opts;
  for (; i < f.size(); ++i) {
    char c = f[i];
    if (c == '#') {
      opts.sharp = true;
    } else if (c == '0') {
      opts.zero = !opts.minus;
    } else if (c == '+') {
      opts.plus = true;
    } else if (c == '-') {
      opts.minus = true;
      opts.zero = false;
    } else if (c == ' ') {
      opts.space = true;
    } else {
      break;
    }
  }

  ReadIndex(f, i, args, arg, vf);
  const Amount width = ReadAmount(f, i, args, arg);
  if (width.bad) {
    vf.bad_width = true;
  } else if (width.given) {
    opts.has_width = true;
    opts.width = width.n;
    if (width.n < 0) {
      opts.minus = true;
      opts.zero = false;
      opts.width = -width.n;
    }
  }

  if (i < f.size() && f[i] == '.') {
    ++i;
    ReadIndex(f, i, args, arg, vf);
    // A "." without digits is precision 0; a negative one from "*" is none.
    const Amount prec = ReadAmount(f, i, args, arg);
    if (prec.bad) {
      vf.bad_prec = true;
    } else if (prec.n >= 0) {
      opts.has_prec = true;
      opts.prec = prec.n;
    }
  }
  ReadIndex(f, i, args, arg, vf);
  return vf;
}

}  // namespace vellum::pagetemplate
