#include "accesslog/client_address.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "text/ascii.hpp"
#include "text/fast_paths.hpp"
#include "text/vector_scans.hpp"

namespace vellum::accesslog {
namespace {

std::string_view StripBrackets(std::string_view s) {
  if (!s.empty() && s.front() == '[') s.remove_prefix(1);
  if (!s.empty() && s.back() == ']') s.remove_suffix(1);
  return s;
}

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

#if VELLUM_VECTOR_SCANS
// The bytes of `v` that equal `c`, one bit each.
unsigned BytesEqual(__m128i v, char c) {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}

// PeerHostBytes for a text of 8 to 32 bytes, looked at as its first and its last 8 or 16
// bytes, which may overlap.
std::string_view PeerHostVectors(std::string_view peer) {
  const std::size_t n = peer.size();
  std::size_t half = 8;
  unsigned brackets = 0, first_colons = 0, last_colons = 0;
  if (n <= 16) {
    // Both halves in one vector: the first in the low eight bytes.
    std::uint64_t first, last;
    std::memcpy(&first, peer.data(), 8);
    std::memcpy(&last, peer.data() + n - 8, 8);
    const __m128i v = _mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first));
    brackets = BytesEqual(v, '[') | BytesEqual(v, ']');
    const unsigned colons = BytesEqual(v, ':');
    first_colons = colons & 0xFF;
    last_colons = colons >> 8;
  } else {
    half = 16;
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(peer.data()));
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(peer.data() + n - 16));
    brackets = BytesEqual(first, '[') | BytesEqual(first, ']') | BytesEqual(last, '[') |
               BytesEqual(last, ']');
    first_colons = BytesEqual(first, ':');
    last_colons = BytesEqual(last, ':');
  }
  if (brackets != 0) return {};
  // A bit per byte of the text; the bytes of the last half that the first holds already are
  // dropped from it.
  const std::uint32_t colons = first_colons | (last_colons >> (2 * half - n) << half);
  if (colons == 0 || (colons & (colons - 1)) != 0) return {};
  return peer.substr(0, static_cast<std::size_t>(std::countr_zero(colons)));
}
#endif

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
  // be told from its port, and a bracket outside a bracketed host splits nothing.
#if VELLUM_VECTOR_SCANS
  if (peer.size() >= 8 && peer.size() <= 32 && text::FastPathsOn()) return PeerHostVectors(peer);
#endif
  return PeerHostBytes(peer);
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
