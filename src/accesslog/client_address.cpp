#include "accesslog/client_address.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "text/ascii.hpp"

namespace vellum::accesslog {
namespace {

std::string_view StripBrackets(std::string_view s) {
  if (!s.empty() && s.front() == '[') s.remove_prefix(1);
  if (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return s;
}

// The high bit of each byte of `w` that equals `c`, and no other bit.
constexpr std::uint64_t BytesEqual(std::uint64_t w, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F'7F7F'7F7F'7F7F;
  const std::uint64_t x = w ^ (0x0101'0101'0101'0101 * static_cast<unsigned char>(c));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}
static_assert(BytesEqual(0x3A00'3A41'0000'003A, ':') == 0x8000'8000'0000'0080);

// PeerHost's rule for an unbracketed text, a byte at a time.
std::string_view PeerHostBytes(std::string_view peer) {
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < peer.size(); ++i) {
    const char c = peer[i];
    if (c == ':') {
      if (colon != std::string_view::npos) return {};
      colon = i;
    } else if (c == '[' || c == ']') {
      return {};
    }
  }
  if (colon == std::string_view::npos) return {};
  return peer.substr(0, colon);
}

// The host of "host:port" or "[host]:port"; empty when the text does not split that way.
std::string_view PeerHost(std::string_view peer) {
  if (!peer.empty() && peer.front() == '[') {
    const std::size_t close = peer.find(']');
    if (close == std::string_view::npos || close + 1 >= peer.size() || peer[close + 1] != ':') {
      return {};
    }
    const std::string_view host = peer.substr(1, close - 1);
    if (host.find_first_of("[]") != std::string_view::npos) return {};
    if (peer.find_first_of("[]", close + 1) != std::string_view::npos) return {};
    return host;
  }
  // One pass, since every request asks: an unbracketed IPv6 address (a second colon) cannot
  // be told from its port, and a bracket outside a bracketed host splits nothing. Eight bytes
  // are looked at together; the last word ends the text and may overlap the one before.
  if (std::endian::native != std::endian::little || peer.size() < 8) return PeerHostBytes(peer);
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < peer.size(); i += 8) {
    const std::size_t base = std::min(i, peer.size() - 8);
    std::uint64_t w = 0;
    std::memcpy(&w, peer.data() + base, 8);
    if ((BytesEqual(w, '[') | BytesEqual(w, ']')) != 0) return {};
    // Colons in the overlap were counted with the word before.
    const std::uint64_t colons = BytesEqual(w, ':') >> (8 * (i - base)) << (8 * (i - base));
    if (colons == 0) continue;
    if (colon != std::string_view::npos || (colons & (colons - 1)) != 0) return {};
    colon = base + static_cast<std::size_t>(std::countr_zero(colons)) / 8;
  }
  if (colon == std::string_view::npos) return {};
  return peer.substr(0, colon);
}

}  // namespace

std::string_view ClientAddress(std::string_view forwarded_for, std::string_view real_ip,
                               std::string_view peer) {
  if (!forwarded_for.empty()) {
    const std::size_t comma = forwarded_for.find(',');
    if (comma == std::string_view::npos || comma == 0) return forwarded_for;
    return StripBrackets(text::TrimChars(forwarded_for.substr(0, comma), text::kAsciiSpaces));
  }
  if (!real_ip.empty()) return StripBrackets(real_ip);
  return PeerHost(peer);
}

std::string_view ClientAddress(const http::Request& request) {
  return ClientAddress(request.Header("X-Forwarded-For"), request.Header("X-Real-Ip"),
                       request.remote_addr);
}

}  // namespace vellum::accesslog
