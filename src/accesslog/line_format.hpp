#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellum::accesslog {

/// Everything one access-log line can report. The views must outlive the formatting call.
struct AccessLineValues {
  std::chrono::system_clock::time_point time;
  std::string_view id;
  std::string_view remote_ip;
  std::string_view host;
  std::string_view method;
  std::string_view uri;
  std::string_view user_agent;
  int status = 200;
  std::string_view error;
  std::int64_t latency_ns = 0;
  /// The declared length of the request body in decimal digits without leading zeros, of
  /// any size: a request may declare more than 64 bits can count.
  std::string_view bytes_in = "0";
  std::int64_t bytes_out = 0;
};

/// The one-line JSON object that vellum writes per request, followed by a newline.
inline constexpr std::string_view kDefaultLineFormat =
    R"({"time":"${time_rfc3339_nano}","id":"${id}","remote_ip":"${remote_ip}",)"
    R"("host":"${host}","method":"${method}","uri":"${uri}","user_agent":"${user_agent}",)"
    R"("status":${status},"error":"${error}","latency":${latency},)"
    R"("latency_human":"${latency_human}","bytes_in":${bytes_in},"bytes_out":${bytes_out}})"
    "\n";

/// A line format parsed once: literal text with ${name} placeholders in between. Texts are
/// written JSON-escaped (the format supplies the quotes), numbers as plain digits; a name
/// the log does not know stands for nothing.
class LineFormat {
 public:
  /// What a placeholder stands for (kLiteral: nothing, after the format's last literal;
  /// kUnknown: a name the log does not know).
  enum class Field {
    kLiteral,
    kTime,
    kId,
    kRemoteIp,
    kHost,
    kMethod,
    kUri,
    kUserAgent,
    kStatus,
    kError,
    kLatency,
    kLatencyHuman,
    kBytesIn,
    kBytesOut,
    kUnknown,
  };

  static LineFormat Parse(std::string_view format);

  /// Appends the line for `values` to `out`.
  void Append(std::string& out, const AccessLineValues& values) const;

  /// The most bytes that the line for `values` can take.
  std::size_t MaxLength(const AccessLineValues& values) const;
  /// Writes the line for `values` at `at`, which has room for MaxLength(values) bytes;
  /// returns its end.
  char* Write(char* at, const AccessLineValues& values) const;

 private:
  // A literal this short is copied as one block of this size, which the compiler copies
  // inline; the line's bound leaves room for the block's tail.
  static constexpr std::size_t kBlock = 32;
  // A literal and the field after it (kLiteral: none, at the end of the format).
  struct Segment {
    Field field;
    std::string literal;
    std::array<char, kBlock> block{};  // the literal, when it fits
  };
  std::vector<Segment> segments_;
  // MaxLength's parts: the bytes of literals, numbers, time and duration together, and the
  // most times that any one text appears in the line.
  std::size_t fixed_bytes_ = 0;
  std::size_t text_repeats_ = 0;
  std::size_t bytes_in_repeats_ = 0;
  // The default format, whose line is written by straight-line code made at compile time.
  bool default_layout_ = false;
};

}  // namespace vellum::accesslog
