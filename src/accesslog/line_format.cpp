/*
 * Turns a format text with ${name} placeholders into access-log lines. Parsing splits the text
 * into pieces, each a literal and the field after it, and adds up the parts of a size bound as it
 * goes. Writing then runs through the pieces with a bare pointer and no bounds checks, so the
 * caller must first provide as many bytes as MaxLength gives for the same values. The default
 * format takes a separate route, with its pieces split at compile time by the same function that
 * parsing uses. Both routes share the per-field writers, which keeps their output alike.
 */
#include "accesslog/line_format.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "applog/timestamp.hpp"
#include "text/decimal.hpp"
#include "text/duration.hpp"
#include "text/json.hpp"

namespace vellum::accesslog {
namespace {

using Field = LineFormat::Field;

// The magnitude is formed in unsigned arithmetic, because negating the smallest int64 as a signed
// value would overflow. For -5, u is 2^64 - 5, ~u is 4 and adding 1 gives 5.
inline char* WriteSigned(char* at, std::int64_t v) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *at++ = '-';
    u = ~u + 1;
  }
  return text::WriteDecimal(at, u);
}

// One byte for the minus sign, then the longest run of digits.
constexpr std::size_t kMaxNumber = 1 + text::kMaxDecimalDigits;

// Names must match exactly, case included. It is constexpr so that the default format's fields can
// serve as template arguments.
constexpr Field FieldNamed(std::string_view name) {
  struct Entry {
    std::string_view name;
    Field field;
  };
  constexpr Entry kFields[] = {
      {"time_rfc3339_nano", Field::kTime},
      {"id", Field::kId},
      {"remote_ip", Field::kRemoteIp},
      {"host", Field::kHost},
      {"method", Field::kMethod},
      {"uri", Field::kUri},
      {"user_agent", Field::kUserAgent},
      {"status", Field::kStatus},
      {"error", Field::kError},
      {"latency", Field::kLatency},
      {"latency_human", Field::kLatencyHuman},
      {"bytes_in", Field::kBytesIn},
      {"bytes_out", Field::kBytesOut},
  };
  for (const auto& e : kFields) {
    if (e.name == name) return e.field;
  }
  return Field::kUnknown;
}

// A literal of a format and the field after it, viewing into the format's text.
struct Piece {
  Field field = Field::kLiteral;
  std::string_view literal;
};

// Takes the next piece off the front of `format`, which is not empty. Text without a
// closed placeholder after it is the last literal.
constexpr Piece NextPiece(std::string_view& format) {
  const std::size_t open = format.find("${");
  const std::size_t close =
      open == std::string_view::npos ? std::string_view::npos : format.find('}', open + 2);
  // An unclosed "${" stays in the line as plain text, and emptying `format` ends the caller's
  // loop.
  if (close == std::string_view::npos) {
    const Piece last{Field::kLiteral, format};
    format = {};
    return last;
  }
  // For "a${id}b", open is 1 and close is 5, so the name is the 2 characters from 3, the literal
  // is "a", and "b" remains for the next call.
  const Piece piece{FieldNamed(format.substr(open + 2, close - open - 2)), format.substr(0, open)};
  format.remove_prefix(close + 1);
  return piece;
}

// Writes one field at `at` and returns the position after it. The field is a template argument, so
// only the chosen branch is compiled in. A field that can write more needs a matching change in
// Parse's size bound.
template <Field F>
char* WriteField(char* at, const AccessLineValues& v) {
  if constexpr (F == Field::kTime) {
    return applog::WriteTimestamp(at, v.time);
  } else if constexpr (F == Field::kId) {
    return text::WriteJsonEscaped(at, v.id);
  } else if constexpr (F == Field::kRemoteIp) {
    return text::WriteJsonEscaped(at, v.remote_ip);
  } else if constexpr (F == Field::kHost) {
    return text::WriteJsonEscaped(at, v.host);
  } else if constexpr (F == Field::kMethod) {
    return text::WriteJsonEscaped(at, v.method);
  } else if constexpr (F == Field::kUri) {
    return text::WriteJsonEscaped(at, v.uri);
  } else if constexpr (F == Field::kUserAgent) {
    return text::WriteJsonEscaped(at, v.user_agent);
  } else if constexpr (F == Field::kStatus) {
    // Nearly every status has three digits, which need no count.
    if (v.status >= 100 && v.status <= 999) {
      return text::WriteFixedDigits<3>(at, static_cast<std::uint32_t>(v.status));
    }
    return WriteSigned(at, v.status);
  } else if constexpr (F == Field::kError) {
    return text::WriteJsonEscaped(at, v.error);
  } else if constexpr (F == Field::kLatency) {
    return WriteSigned(at, v.latency_ns);
  } else if constexpr (F == Field::kLatencyHuman) {
    return text::WriteDuration(at, v.latency_ns);
  } else if constexpr (F == Field::kBytesIn) {
    // Copied without escaping, so the value must already be valid as a bare JSON number.
    std::memcpy(at, v.bytes_in.data(), v.bytes_in.size());
    return at + v.bytes_in.size();
  } else if constexpr (F == Field::kBytesOut) {
    return WriteSigned(at, v.bytes_out);
  } else {
    return at;
  }
}

// The default format's pieces, known at compile time: its line is written without a loop,
// each literal stored as constant bytes and each field by its own writer.
constexpr std::size_t CountPieces(std::string_view format) {
  // Works on its own copy of the view, so the caller's format is not consumed.
  std::size_t n = 0;
  for (; !format.empty(); ++n) NextPiece(format);
  return n;
}
constexpr auto kDefaultPieces = [] {
  std::array<Piece, CountPieces(kDefaultLineFormat)> pieces{};
  std::string_view format = kDefaultLineFormat;
  for (Piece& p : pieces) p = NextPiece(format);
  return pieces;
}();

template <std::size_t I>
char* WriteDefaultPiece(char* at, const AccessLineValues& v) {
  constexpr Piece kPiece = kDefaultPieces[I];
  std::memcpy(at, kPiece.literal.data(), kPiece.literal.size());
  return WriteField<kPiece.field>(at + kPiece.literal.size(), v);
}

// The comma fold runs strictly left to right, so each piece starts where the one before it ended.
template <std::size_t... I>
char* WriteDefaultLine(char* at, const AccessLineValues& v, std::index_sequence<I...>) {
  ((at = WriteDefaultPiece<I>(at, v)), ...);
  return at;
}

}  // namespace

LineFormat LineFormat::Parse(std::string_view format) {
  LineFormat parsed;
  parsed.default_layout_ = format == kDefaultLineFormat;
  while (!format.empty()) {
    const Piece piece = NextPiece(format);
    // The literal is copied, so the parsed format does not depend on the lifetime of the text it
    // came from.
    parsed.segments_.push_back({piece.field, std::string(piece.literal)});
  }
  std::array<std::size_t, static_cast<std::size_t>(Field::kUnknown) + 1> uses{};
  // Starts with one spare block, since Write copies kBlock bytes even for a shorter or empty
  // literal at the very end of the line.
  parsed.fixed_bytes_ = kBlock;
  for (Segment& s : parsed.segments_) {
    // Done once here so that Write can copy a block of constant size; a longer literal leaves the
    // block unused.
    if (s.literal.size() <= kBlock) s.literal.copy(s.block.data(), s.literal.size());
    parsed.fixed_bytes_ += s.literal.size();
    ++uses[static_cast<std::size_t>(s.field)];
    switch (s.field) {
      case Field::kLiteral:
        break;
      case Field::kTime:
        parsed.fixed_bytes_ += applog::kMaxTimestampLength;
        break;
      case Field::kStatus:
      case Field::kLatency:
      case Field::kBytesOut:
        parsed.fixed_bytes_ += kMaxNumber;
        break;
      case Field::kBytesIn:
        ++parsed.bytes_in_repeats_;
        break;
      case Field::kLatencyHuman:
        parsed.fixed_bytes_ += text::kMaxDurationLength;
        break;
      case Field::kId:
      case Field::kRemoteIp:
      case Field::kHost:
      case Field::kMethod:
      case Field::kUri:
      case Field::kUserAgent:
      case Field::kError:
        // Keeps the highest count of any one text field, not the sum. With id twice and host once
        // it is 2, and MaxLength then allows for both texts twice.
        parsed.text_repeats_ =
            std::max(parsed.text_repeats_, uses[static_cast<std::size_t>(s.field)]);
        break;
      case Field::kUnknown:
        break;
    }
  }
  return parsed;
}

// Grows `out` to the upper bound, writes in place and cuts it back to the real end. The values
// must not view into `out`, because the resize may move its storage.
void LineFormat::Append(std::string& out, const AccessLineValues& values) const {
  const std::size_t at = out.size();
  out.resize(at + MaxLength(values));
  char* end = Write(out.data() + at, values);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::size_t LineFormat::MaxLength(const AccessLineValues& v) const {
  // All the texts count, even those the format never uses, so the bound may be generous but needs
  // no walk over the segments.
  const std::size_t texts = v.id.size() + v.remote_ip.size() + v.host.size() + v.method.size() +
                            v.uri.size() + v.user_agent.size() + v.error.size();
  return fixed_bytes_ + text_repeats_ * text::MaxJsonEscapedLength(texts) +
         bytes_in_repeats_ * v.bytes_in.size();
}

char* LineFormat::Write(char* at, const AccessLineValues& v) const {
  if (default_layout_) {
    return WriteDefaultLine(at, v, std::make_index_sequence<kDefaultPieces.size()>());
  }
  for (const Segment& s : segments_) {
    if (s.literal.size() <= kBlock) {
      // For a 3-byte literal this writes 32 bytes but advances by 3; the next piece overwrites the
      // padding, or it lies past the returned end.
      std::memcpy(at, s.block.data(), kBlock);
      at += s.literal.size();
    } else {
      at += s.literal.copy(at, s.literal.size());
    }
    // Maps the field known only at run time to its compile-time writer. A new field needs a case
    // here as well as in Parse.
    switch (s.field) {
      case Field::kLiteral:
        break;
      case Field::kTime:
        at = WriteField<Field::kTime>(at, v);
        break;
      case Field::kId:
        at = WriteField<Field::kId>(at, v);
        break;
      case Field::kRemoteIp:
        at = WriteField<Field::kRemoteIp>(at, v);
        break;
      case Field::kHost:
        at = WriteField<Field::kHost>(at, v);
        break;
      case Field::kMethod:
        at = WriteField<Field::kMethod>(at, v);
        break;
      case Field::kUri:
        at = WriteField<Field::kUri>(at, v);
        break;
      case Field::kUserAgent:
        at = WriteField<Field::kUserAgent>(at, v);
        break;
      case Field::kStatus:
        at = WriteField<Field::kStatus>(at, v);
        break;
      case Field::kError:
        at = WriteField<Field::kError>(at, v);
        break;
      case Field::kLatency:
        at = WriteField<Field::kLatency>(at, v);
        break;
      case Field::kLatencyHuman:
        at = WriteField<Field::kLatencyHuman>(at, v);
        break;
      case Field::kBytesIn:
        at = WriteField<Field::kBytesIn>(at, v);
        break;
      case Field::kBytesOut:
        at = WriteField<Field::kBytesOut>(at, v);
        break;
      case Field::kUnknown:
        break;
    }
  }
  return at;
}

}  // namespace vellum::accesslog
