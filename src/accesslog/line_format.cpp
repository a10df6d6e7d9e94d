#include "accesslog/line_format.hpp"

#include "applog/timestamp.hpp"
#include "text/duration.hpp"
#include "text/json.hpp"

namespace vellum::accesslog {
namespace {

void AppendDecimal(std::string& out, std::int64_t v) {
  char digits[20];
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    out += '-';
    u = ~u + 1;
  }
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (len > 0) out += digits[--len];
}

}  // namespace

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
    const std::size_t close =
        open == std::string_view::npos ? std::string_view::npos : format.find('}', open + 2);
    if (close == std::string_view::npos) {
      literal += format;
      break;
    }
    literal += format.substr(0, open);
    if (!literal.empty()) {
      parsed.segments_.push_back({Field::kLiteral, std::move(literal)});
      literal.clear();
    }
    parsed.segments_.push_back({FieldNamed(format.substr(open + 2, close - open - 2)), {}});
    format.remove_prefix(close + 1);
  }
  if (!literal.empty()) parsed.segments_.push_back({Field::kLiteral, std::move(literal)});
  return parsed;
}

void LineFormat::Append(std::string& out, const AccessLineValues& v) const {
  for (const Segment& s : segments_) {
    switch (s.field) {
      case Field::kLiteral:
        out += s.literal;
        break;
      case Field::kTime:
        applog::AppendTimestamp(out, v.time);
        break;
      case Field::kId:
        text::AppendJsonEscaped(out, v.id);
        break;
      case Field::kRemoteIp:
        text::AppendJsonEscaped(out, v.remote_ip);
        break;
      case Field::kHost:
        text::AppendJsonEscaped(out, v.host);
        break;
      case Field::kMethod:
        text::AppendJsonEscaped(out, v.method);
        break;
      case Field::kUri:
        text::AppendJsonEscaped(out, v.uri);
        break;
      case Field::kUserAgent:
        text::AppendJsonEscaped(out, v.user_agent);
        break;
      case Field::kStatus:
        AppendDecimal(out, v.status);
        break;
      case Field::kError:
        text::AppendJsonEscaped(out, v.error);
        break;
      case Field::kLatency:
        AppendDecimal(out, v.latency_ns);
        break;
      case Field::kLatencyHuman:
        text::AppendDuration(out, v.latency_ns);
        break;
      // The declared length's value, never its text: "007" would not be a JSON number.
      case Field::kBytesIn:
        AppendDecimal(out, v.bytes_in);
        break;
      case Field::kBytesOut:
        AppendDecimal(out, v.bytes_out);
        break;
      case Field::kUnknown:
        break;
    }
  }
}

}  // namespace vellum::accesslog
