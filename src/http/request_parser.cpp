#include "http/request_parser.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "http/field_syntax.hpp"
#include "http/target_path.hpp"
#include "text/ascii.hpp"
#include "text/bytes.hpp"
#include "text/fast_paths.hpp"

namespace vellum::http {
namespace {

// Bytes allowed in a host, with port and IPv6 brackets, indexed by unsigned byte value. Bytes from
// 0x80 up stay false.
constexpr auto kHostChar = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("-._~!$&'()*+,;=:[]%")) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  // Sets both cases at once: for 'c' (99), 99 - 97 + 65 is 67, which is 'C'.
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  return t;
}();
static_assert(kHostChar['['] && !kHostChar['/'] && !kHostChar['@'] && !kHostChar[' ']);

// Bytes allowed anywhere in a URI scheme. The table accepts digits and signs in first place too,
// so ParseTarget checks the first letter by itself.
constexpr auto kSchemeChar = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("+-.")) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  return t;
}();

// The marks of the control bytes among the eight at `p` (text/bytes.hpp).
std::uint64_t ControlMarks(const char* p) { return text::BytesControl(text::LoadWord(p)); }

bool IsValidFieldValue(std::string_view v) {
  // Eight bytes at a time: only a word that holds a byte below 0x20 or a DEL is looked at
  // byte by byte (tabs land there too, and are fine).
  std::size_t i = 0;
  for (; i + 8 <= v.size(); i += 8) {
    if (ControlMarks(v.data() + i) == 0) continue;
    for (std::size_t j = i; j < i + 8; ++j) {
      if (text::IsAsciiControl(v[j]) && v[j] != '\t') return false;
    }
  }
  for (; i < v.size(); ++i) {
    if (text::IsAsciiControl(v[i]) && v[i] != '\t') return false;
  }
  return true;
}

// The offset of the first control byte of `s` (tabs included) from `from` on, or its size.
// Eight bytes at a time, as in IsValidFieldValue; the lowest flagged byte of a word is exact.
std::size_t NextControl(std::string_view s, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    if (const std::uint64_t marks = ControlMarks(s.data() + i); marks != 0) {
      return i + text::FirstMarkedByte(marks);
    }
  }
  while (i < s.size() && !text::IsAsciiControl(s[i])) ++i;
  return i;
}

// The offset just past the line end (LF or CRLF) that starts at `at`, or 0 when none does.
std::size_t LineEndAt(std::string_view bytes, std::size_t at) {
  if (at < bytes.size() && bytes[at] == '\n') return at + 1;
  if (at + 1 < bytes.size() && bytes[at] == '\r' && bytes[at + 1] == '\n') return at + 2;
  return 0;
}

// The next line from `pos`, without its LF or CRLF; false when no line end has arrived.
bool NextLine(std::string_view bytes, std::size_t& pos, std::string_view& line) {
  const void* nl = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
  // Here pos and line are still unchanged.
  if (nl == nullptr) return false;
  std::size_t end = static_cast<const char*>(nl) - bytes.data();
  line = bytes.substr(pos, end - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = end + 1;
  return true;
}

bool ParseVersion(std::string_view proto, int& major, int& minor) {
  if (proto.size() != 8 || proto.substr(0, 5) != "HTTP/" || proto[6] != '.') return false;
  if (proto[5] < '0' || proto[5] > '9' || proto[7] < '0' || proto[7] > '9') return false;
  major = proto[5] - '0';
  minor = proto[7] - '0';
  return true;
}

// Sets path, raw_path and raw_query from the path-and-query part of a target.
bool SetPathAndQuery(std::string_view part, Request& head) {
  std::string_view raw = part;
  // The first '?' splits, and later ones belong to the query: "/a?x=1?y" gives path "/a" and query
  // "x=1?y".
  if (std::size_t q = part.find('?'); q != std::string_view::npos) {
    raw = part.substr(0, q);
    head.raw_query = part.substr(q + 1);
  }
  if (raw.find('%') == std::string_view::npos) {
    head.path = raw;
  } else {
    if (!DecodePath(raw, head.decoded_path_storage)) return false;
    // The path now views a string inside the Request itself, so moving the Request could leave
    // this view dangling.
    head.path = head.decoded_path_storage;
  }
  if (!IsCanonicalPath(raw)) head.raw_path = raw;
  return true;
}

// The host of an authority, without any user information.
std::string_view AuthorityHost(std::string_view authority) {
  // The last '@' counts, so "a@b@host" yields "host".
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    return authority.substr(at + 1);
  }
  return authority;
}

bool HasControl(std::string_view s) {
  for (char c : s) {
    if (text::IsAsciiControl(c)) return true;
  }
  return false;
}

bool ParseTarget(std::string_view target, Request& head) {
  if (target.front() == '/') {
    // Most targets are a plain path, perhaps with a query: bytes kept as themselves by the
    // canonical encoding (no controls among them) need no decoding and no raw form.
    const std::size_t plain = PlainPrefixLength(target);
    if (plain == target.size() || target[plain] == '?') {
      const std::string_view query = target.substr(std::min(plain + 1, target.size()));
      if (HasControl(query)) return false;
      head.path = target.substr(0, plain);
      if (plain < target.size()) head.raw_query = query;
      return true;
    }
  }
  if (HasControl(target)) return false;
  if (head.method == "CONNECT" && target.front() != '/') {
    // Authority form: the target names the host and the path stays empty.
    if (!IsValidHost(target) || target.find('@') != std::string_view::npos) return false;
    head.host = target;
    return true;
  }
  if (target == "*") {
    head.path = target;
    head.options_asterisk = head.method == "OPTIONS";
    return true;
  }
  if (target.front() == '/') return SetPathAndQuery(target, head);
  // Absolute form: scheme "://" authority, then the path (possibly empty) and query.
  std::size_t colon = target.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!((target[0] | 0x20) >= 'a' && (target[0] | 0x20) <= 'z')) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!kSchemeChar[static_cast<unsigned char>(target[i])]) return false;
  }
  std::string_view rest = target.substr(colon + 3);
  std::size_t end = rest.find_first_of("/?");
  if (end == std::string_view::npos) end = rest.size();
  std::string_view host = AuthorityHost(rest.substr(0, end));
  // An absolute target names the host it is for, so that name cannot be empty.
  const std::size_t name_end = HostNameEnd(host);
  if (name_end == std::string_view::npos || name_end == 0) return false;
  head.host = host;
  return SetPathAndQuery(rest.substr(end), head);
}

// Reads a request line of the common shape from `pos`: a token, a blank, a path made only of
// bytes that need no decoding, a blank, "HTTP/" digit "." digit and the line end. The general
// reading gives such a line the very same result; any other line is left to it, untouched.
bool ReadPlainRequestLine(std::string_view bytes, std::size_t& pos, Request& head) {
  const std::size_t sp1 = SpanOf(kTokenChar, bytes, pos);
  if (sp1 == pos || sp1 + 1 >= bytes.size() || bytes[sp1] != ' ' || bytes[sp1 + 1] != '/') {
    return false;
  }
  const std::size_t sp2 = sp1 + 1 + PlainPrefixLength(bytes.substr(sp1 + 1));
  if (sp2 + 9 >= bytes.size() || bytes[sp2] != ' ') return false;
  const std::string_view proto = bytes.substr(sp2 + 1, 8);
  const std::size_t end = LineEndAt(bytes, sp2 + 9);
  if (end == 0) return false;
  if (!ParseVersion(proto, head.major, head.minor)) return false;
  head.method = bytes.substr(pos, sp1 - pos);
  head.target = bytes.substr(sp1 + 1, sp2 - sp1 - 1);
  head.path = head.target;
  head.proto = proto;
  pos = end;
  return true;
}

// Reads a header line of the common shape from `pos`: a token, ':', a value without controls
// but tabs, and the line end. As with the request line, any other line is left untouched.
bool ReadPlainField(std::string_view bytes, std::size_t& pos, std::string_view& name,
                    std::string_view& value) {
  const std::size_t colon = SpanOf(kTokenChar, bytes, pos);
  if (colon == pos || colon >= bytes.size() || bytes[colon] != ':') return false;
  std::size_t stop = NextControl(bytes, colon + 1);
  while (stop < bytes.size() && bytes[stop] == '\t') stop = NextControl(bytes, stop + 1);
  const std::size_t end = LineEndAt(bytes, stop);
  if (end == 0) return false;
  name = bytes.substr(pos, colon - pos);
  value = TrimOws(bytes.substr(colon + 1, stop - colon - 1));
  pos = end;
  return true;
}

enum class LineOutcome { kRead, kBlank, kNeedMore, kFailed };

// Reads the request line from `pos`, whatever its shape: method SP target SP version.
LineOutcome ReadRequestLine(std::string_view bytes, std::size_t& pos, Request& head) {
  std::string_view line;
  if (!NextLine(bytes, pos, line)) return LineOutcome::kNeedMore;
  std::size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return LineOutcome::kFailed;
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return LineOutcome::kFailed;
  head.method = line.substr(0, sp1);
  head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  head.proto = line.substr(sp2 + 1);
  if (!IsToken(head.method) || head.target.empty()) return LineOutcome::kFailed;
  if (!ParseVersion(head.proto, head.major, head.minor)) return LineOutcome::kFailed;
  if (!ParseTarget(head.target, head)) return LineOutcome::kFailed;
  return LineOutcome::kRead;
}

// Reads the header line from `pos`, whatever its shape; kFailed sets `error` to the rule it
// breaks.
LineOutcome ReadFieldLine(std::string_view bytes, std::size_t& pos, std::string_view& name,
                          std::string_view& value, HeadError& error) {
  std::string_view line;
  if (!NextLine(bytes, pos, line)) return LineOutcome::kNeedMore;
  if (line.empty()) return LineOutcome::kBlank;
  error = HeadError::kMalformed;
  // Folded continuation lines are obsolete and refused.
  if (line.front() == ' ' || line.front() == '\t') return LineOutcome::kFailed;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return LineOutcome::kFailed;
  // A blank before ':' is never trimmed: it makes the field name invalid.
  name = line.substr(0, colon);
  error = HeadError::kBadHeaderName;
  if (!IsToken(name)) return LineOutcome::kFailed;
  value = TrimOws(line.substr(colon + 1));
  error = HeadError::kBadHeaderValue;
  if (!IsValidFieldValue(value)) return LineOutcome::kFailed;
  return LineOutcome::kRead;
}

ParseResult Fail(HeadError e) { return {ParseStatus::Invalid, 0, e}; }

}  // namespace

bool IsValidHost(std::string_view host) { return HostNameEnd(host) != std::string_view::npos; }

std::size_t HostNameEnd(std::string_view host) {
  if (SpanOf(kHostChar, host) != host.size()) return std::string_view::npos;
  // The name is an IP literal in brackets, or a registered name or IPv4 address without any
  // bracket or colon; then may come a colon and the port, digits only.
  std::size_t name_end = 0;
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || host.find('[', 1) < close) {
      return std::string_view::npos;
    }
    name_end = close + 1;
  } else {
    name_end = std::min(host.find(':'), host.size());
    if (host.substr(0, name_end).find_first_of("[]") != std::string_view::npos) {
      return std::string_view::npos;
    }
  }
  std::string_view port = host.substr(name_end);
  if (port.empty()) return name_end;
  if (port.front() != ':') return std::string_view::npos;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return std::string_view::npos;
  }
  return name_end;
}

std::size_t LeadingBlankLines(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes[pos] == '\n') {
      // A CR without its LF is not skipped, since the LF may still be on its way. "\r\n\nGET"
      // returns 3.
      pos += 1;
    } else if (bytes[pos] == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') {
      pos += 2;
    } else {
      break;
    }
  }
  return pos;
}

// Returns the index just past the blank line, or npos. The look-back may reach bytes before
// `from`, so a search can resume where the bytes ended last time. In "A\n\r\n" the LF at 3 follows
// "\n\r", which gives 4.
std::size_t FindHeadEnd(std::string_view bytes, std::size_t from) {
  std::size_t pos = from;
  while (pos < bytes.size()) {
    const void* nl = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    if (nl == nullptr) return std::string_view::npos;
    std::size_t end = static_cast<const char*>(nl) - bytes.data();
    // A blank line is an LF right after another LF, or after "\n\r".
    if (end >= 1 && bytes[end - 1] == '\n') return end + 1;
    if (end >= 2 && bytes[end - 1] == '\r' && bytes[end - 2] == '\n') return end + 1;
    pos = end + 1;
  }
  return std::string_view::npos;
}

ParseResult ParseRequestHead(std::string_view bytes, Request& head) {
  head.Clear();
  const ParseResult need_more =
      bytes.size() >= kMaxHeadBytes ? Fail(HeadError::kTooLarge) : ParseResult{};

  // The readers for the common shapes of lines run first, unless switched off for a test.
  const bool plain_readers = text::FastPathsOn();
  std::size_t pos = LeadingBlankLines(bytes);
  if (!plain_readers || !ReadPlainRequestLine(bytes, pos, head)) {
    switch (ReadRequestLine(bytes, pos, head)) {
      case LineOutcome::kRead:
        break;
      case LineOutcome::kNeedMore:
        return need_more;
      default:
        return Fail(HeadError::kMalformed);
    }
  }

  std::size_t host_count = 0;
  std::string_view host_header;
  std::size_t te_count = 0;
  std::string_view te_value;
  bool length_conflict = false;
  std::string_view expect;
  const std::size_t fields_begin = pos;
  for (;;) {
    const std::size_t line_begin = pos;
    std::string_view name;
    std::string_view value;
    if (!plain_readers || !ReadPlainField(bytes, pos, name, value)) {
      // A field line begins with a token byte, so the blank line is looked for only here.
      if (const std::size_t end = plain_readers ? LineEndAt(bytes, pos) : 0; end != 0) {
        head.fields_ = bytes.substr(fields_begin, line_begin - fields_begin);
        pos = end;
        break;
      }
      HeadError error = HeadError::kMalformed;
      const LineOutcome outcome = ReadFieldLine(bytes, pos, name, value, error);
      if (outcome == LineOutcome::kNeedMore) return need_more;
      if (outcome == LineOutcome::kFailed) return Fail(error);
      if (outcome == LineOutcome::kBlank) {
        head.fields_ = bytes.substr(fields_begin, line_begin - fields_begin);
        break;
      }
    }
    head.NoteField(name, value);
    switch (name.size()) {
      case 4:
        if (EqualsIgnoreCase(name, "Host") && host_count++ == 0) host_header = value;
        break;
      case 6:
        if (EqualsIgnoreCase(name, "Expect") && expect.empty()) expect = value;
        break;
      case 10:
        if (EqualsIgnoreCase(name, "Connection")) {
          if (HasListToken(value, "close")) head.close_requested = true;
          if (HasListToken(value, "keep-alive")) head.keep_alive_requested = true;
        }
        break;
      case 14:
        if (EqualsIgnoreCase(name, "Content-Length")) {
          if (head.content_length.data() == nullptr) {
            head.content_length = value;
          } else if (head.content_length != value) {
            length_conflict = true;
          }
        }
        break;
      case 17:
        if (EqualsIgnoreCase(name, "Transfer-Encoding") && te_count++ == 0) te_value = value;
        break;
      default:
        break;
    }
  }
  if (pos > kMaxHeadBytes) return Fail(HeadError::kTooLarge);

  if (host_count > 1) return Fail(HeadError::kMalformed);
  const bool preface =
      head.major == 2 && head.minor == 0 && head.method == "PRI" && head.target == "*";
  if (head.major != 1 && !preface) return Fail(HeadError::kUnsupportedVersion);
  const bool http11 = head.major == 1 && head.minor >= 1;
  if (host_count == 0 && http11 && head.method != "CONNECT") return Fail(HeadError::kMissingHost);
  if (host_count == 1 && !IsValidHost(host_header)) return Fail(HeadError::kMalformedHost);
  if (head.host.empty()) head.host = host_header;

  if (length_conflict) return Fail(HeadError::kMalformed);
  if (te_count > 0) {
    if (te_count > 1 || !EqualsIgnoreCase(te_value, "chunked")) {
      return Fail(HeadError::kUnsupportedTransferEncoding);
    }
    head.body_framing = BodyFraming::kChunked;
    // A length beside chunked framing, or chunked framing from HTTP/1.0, could be read
    // differently by a peer in between: the connection ends after this exchange.
    if (head.content_length.data() != nullptr || !http11) head.close_requested = true;
    head.content_length = {};
  } else if (head.content_length.data() != nullptr) {
    if (!ParseRequestContentLength(head.content_length, head.body_length)) {
      return Fail(HeadError::kMalformed);
    }
    if (head.body_length > 0) head.body_framing = BodyFraming::kLength;
  }

  if (!expect.empty()) {
    if (EqualsIgnoreCase(expect, "100-continue")) {
      head.expect_continue = head.body_framing != BodyFraming::kNone;
    } else {
      head.expect_unsupported = true;
    }
  }
  return {ParseStatus::Complete, pos, HeadError::kMalformed};
}

namespace {

std::string MakeRawReply(int code, std::string_view text, std::string_view reason,
                         std::string_view body) {
  // The status text serves twice, in the status line and as the body when none is given: 400 with
  // a reason gives "400 Bad Request: malformed Host header".
  std::string status = std::to_string(code) + " " + std::string(text);
  if (!reason.empty()) status += ": " + std::string(reason);
  // No length is sent, so the body ends where the connection closes.
  std::string reply = "HTTP/1.1 " + status +
                      "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  reply += body.empty() ? status : std::string(body);
  return reply;
}

}  // namespace

std::string_view RawReply(HeadError error) {
  // Built once, on the first call, so the returned views outlive it. The order must match the
  // indexes in the switch.
  static const std::string kReplies[] = {
      MakeRawReply(431, "Request Header Fields Too Large", "", ""),
      MakeRawReply(501, "Not Implemented", "", "Unsupported transfer encoding"),
      MakeRawReply(505, "HTTP Version Not Supported", "unsupported protocol version", ""),
      MakeRawReply(400, "Bad Request", "missing required Host header", ""),
      MakeRawReply(400, "Bad Request", "malformed Host header", ""),
      MakeRawReply(400, "Bad Request", "invalid header name", ""),
      MakeRawReply(400, "Bad Request", "invalid header value", ""),
      MakeRawReply(400, "Bad Request", "", ""),
  };
  switch (error) {
    case HeadError::kTooLarge:
      return kReplies[0];
    case HeadError::kUnsupportedTransferEncoding:
      return kReplies[1];
    case HeadError::kUnsupportedVersion:
      return kReplies[2];
    case HeadError::kMissingHost:
      return kReplies[3];
    case HeadError::kMalformedHost:
      return kReplies[4];
    case HeadError::kBadHeaderName:
      return kReplies[5];
    case HeadError::kBadHeaderValue:
      return kReplies[6];
    case HeadError::kMalformed:
      return kReplies[7];
  }
  // Reached only with a value that is none of the cases above.
  return kReplies[7];
}

}  // namespace vellum::http
