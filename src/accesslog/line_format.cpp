/*
 * Turns a template with ${name} placeholders into a list of segments once, then renders one
 * access-log line per call without searching the template again. Parse also adds up the two
 * numbers from which MaxLength bounds a line. Write checks no bounds and relies on its caller
 * having made that much room; Append does this for a string. The const methods leave the segments
 * untouched, so one parsed format can serve several threads.
 */
#include "accesslog/line_format.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "applog/timestamp.hpp"
#include "text/decimal.hpp"
#include "text/duration.hpp"
#include "text/json.hpp"

namespace vellum::accesslog {
namespace {

char* WriteSigned(char* at, std::int64_t v) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *at++ = '-';
    // Negated in unsigned arithmetic because the lowest int64 value has no positive counterpart:
    // -v would overflow, while its magnitude 2^63 fits in u.
    u = ~u + 1;
  }
  return text::WriteDecimal(at, u);
}

constexpr std::size_t kMaxNumber = 1 + text::kMaxDecimalDigits;

}  // namespace

// Matches the exact, case-sensitive name. The linear scan runs only while a format is parsed, not
// per line.
LineFormat::Field LineFormat::FieldNamed(std::string_view name) {
  struct Entry {
    std::string_view name;
    Field field;
  };
  static constexpr Entry kFields[] = {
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

LineFormat LineFormat::Parse(std::string_view format) {
  LineFormat parsed;
  std::string literal;
  while (!format.empty()) {
    const std::size_t open = format.find("${");
    // The search starts behind the "${", so an earlier '}' stays literal text. Without a closing
    // brace the whole remainder, "${" included, becomes literal.
    const std::size_t close =
        open == std::string_view::npos ? std::string_view::npos : format.find('}', open + 2);
    if (close == std::string_view::npos) {
      literal += format;
      break;
    }
    literal += format.substr(0, open);
    // For "id=${id}," open is 3 and close is 7: the name is the 2 characters from 5, the segment
    // is kId with literal "id=", and "," remains for the next round.
    parsed.segments_.push_back(
        {FieldNamed(format.substr(open + 2, close - open - 2)), std::move(literal)});
    // A moved-from string has no specified content, so it is emptied before collecting again.
    literal.clear();
    format.remove_prefix(close + 1);
  }
  if (!literal.empty()) parsed.segments_.push_back({Field::kLiteral, std::move(literal)});
  std::array<std::size_t, static_cast<std::size_t>(Field::kUnknown) + 1> uses{};
  // Write copies a full block even for a shorter literal. This spare block keeps that copy inside
  // the buffer when little or nothing follows the literal.
  parsed.fixed_bytes_ = kBlock;
  for (Segment& s : parsed.segments_) {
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
      case Field::kBytesIn:
      case Field::kBytesOut:
        parsed.fixed_bytes_ += kMaxNumber;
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
        // Keeps the highest count of a single text, not the sum. With ${id} twice and ${uri} once
        // it is 2, and MaxLength then allows for every text twice.
        parsed.text_repeats_ =
            std::max(parsed.text_repeats_, uses[static_cast<std::size_t>(s.field)]);
        break;
      case Field::kUnknown:
        break;
    }
  }
  return parsed;
}

void LineFormat::Append(std::string& out, const AccessLineValues& values) const {
  const std::size_t at = out.size();
  // Grows to the worst case first, since Write needs the room, then cuts back to the end that
  // Write returns.
  out.resize(at + MaxLength(values));
  char* end = Write(out.data() + at, values);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::size_t LineFormat::MaxLength(const AccessLineValues& v) const {
  const std::size_t texts = v.id.size() + v.remote_ip.size() + v.host.size() + v.method.size() +
                            v.uri.size() + v.user_agent.size() + v.error.size();
  return fixed_bytes_ + text_repeats_ * text::MaxJsonEscapedLength(texts);
}

char* LineFormat::Write(char* at, const AccessLineValues& v) const {
  for (const Segment& s : segments_) {
    if (s.literal.size() <= kBlock) {
      // The fixed size is copied whatever the literal's length, but the position advances only by
      // the real length, so the next piece overwrites the padding.
      std::memcpy(at, s.block.data(), kBlock);
      at += s.literal.size();
    } else {
      at += s.literal.copy(at, s.literal.size());
    }
    switch (s.field) {
      case Field::kLiteral:
        break;
      case Field::kTime:
        at = applog::WriteTimestamp(at, v.time);
        break;
      case Field::kId:
        at = text::WriteJsonEscaped(at, v.id);
        break;
      case Field::kRemoteIp:
        at = text::WriteJsonEscaped(at, v.remote_ip);
        break;
      case Field::kHost:
        at = text::WriteJsonEscaped(at, v.host);
        break;
      case Field::kMethod:
        at = text::WriteJsonEscaped(at, v.method);
        break;
      case Field::kUri:
        at = text::WriteJsonEscaped(at, v.uri);
        break;
      case Field::kUserAgent:
        at = text::WriteJsonEscaped(at, v.user_agent);
        break;
      case Field::kStatus:
        at = WriteSigned(at, v.status);
        break;
      case Field::kError:
        at = text::WriteJsonEscaped(at, v.error);
        break;
      case Field::kLatency:
        at = WriteSigned(at, v.latency_ns);
        break;
      case Field::kLatencyHuman:
        at = text::WriteDuration(at, v.latency_ns);
        break;
      // The declared length's value, never its text: "007" would not be a JSON number.
      case Field::kBytesIn:
        at = WriteSigned(at, v.bytes_in);
        break;
      case Field::kBytesOut:
        at = WriteSigned(at, v.bytes_out);
        break;
      // Only the placeholder vanishes; the literal before it has been written already.
      case Field::kUnknown:
        break;
    }
  }
  return at;
}

}  // namespace vellum::accesslog
