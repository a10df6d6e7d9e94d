/*
 * Writes the framing around the parts of a multipart/byteranges body and works out its length in
 * advance. Each layout function is a template run over a sink that either collects the text or
 * adds up its size, so a change to the layout reaches both. The boundary is made separately from
 * random bytes and has to be the same for the parts and the trailer.
 */
#include "assets/multipart_layout.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace vellum::assets {

namespace {

// Receives the pieces of the framing: either appends them or only counts their bytes, so
// that the announced length and the bytes sent come from one layout.
class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}
  void Put(std::string_view s) { out_ += s; }
  void PutNumber(std::int64_t v) { out_ += std::to_string(v); }

 private:
  // Held by reference, so the string must outlive the sink.
  std::string& out_;
};

class CountSink {
 public:
  void Put(std::string_view s) { n_ += static_cast<std::int64_t>(s.size()); }
  void PutNumber(std::int64_t v) {
    std::int64_t digits = v < 0 ? 2 : 1;
    // Counts one digit per division by ten: 206 goes to 20 and then 2, giving 3. The magnitude is
    // unsigned because the smallest int64 has no positive counterpart; a negative number starts at
    // 2 for its sign.
    for (std::uint64_t u = v < 0 ? 0 - static_cast<std::uint64_t>(v) : v; u >= 10; u /= 10) {
      ++digits;
    }
    n_ += digits;
  }
  std::int64_t count() const { return n_; }

 private:
  std::int64_t n_ = 0;
};

template <class Sink>
void LayPartHeader(Sink& sink, std::string_view boundary, std::size_t index, const ByteRange& range,
                   std::int64_t size, std::string_view type) {
  // This line end closes the bytes of the previous part, so the first part goes without it.
  if (index > 0) sink.Put("\r\n");
  sink.Put("--");
  sink.Put(boundary);
  sink.Put("\r\nContent-Range: bytes ");
  sink.PutNumber(range.start);
  sink.Put("-");
  // Content-Range names the last byte inclusively: start 100 and length 50 give "100-149". A range
  // must therefore hold at least one byte.
  sink.PutNumber(range.start + range.length - 1);
  sink.Put("/");
  sink.PutNumber(size);
  sink.Put("\r\nContent-Type: ");
  sink.Put(type);
  sink.Put("\r\n\r\n");
}

template <class Sink>
void LayTrailer(Sink& sink, std::string_view boundary) {
  sink.Put("\r\n--");
  sink.Put(boundary);
  sink.Put("--\r\n");
}

void FillRandom(unsigned char* buf, std::size_t len) {
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // carries on from what it has.
  while (got < len) {
    const ssize_t n = ::getrandom(buf + got, len - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string MakeBoundary() {
  std::array<unsigned char, kBoundaryLength / 2> bytes;
  FillRandom(bytes.data(), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(kBoundaryLength);
  for (unsigned char b : bytes) {
    // High half first, so the byte 0xA7 becomes "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

std::string PartHeader(std::string_view boundary, std::size_t index, const ByteRange& range,
                       std::int64_t size, std::string_view type) {
  std::string out;
  TextSink sink(out);
  LayPartHeader(sink, boundary, index, range, size, type);
  return out;
}

std::string MultipartTrailer(std::string_view boundary) {
  std::string out;
  TextSink sink(out);
  LayTrailer(sink, boundary);
  return out;
}

std::int64_t PartHeaderLength(std::string_view boundary, std::size_t index, const ByteRange& range,
                              std::int64_t size, std::string_view type) {
  CountSink sink;
  LayPartHeader(sink, boundary, index, range, size, type);
  return sink.count();
}

std::int64_t MultipartTrailerLength(std::string_view boundary) {
  CountSink sink;
  LayTrailer(sink, boundary);
  return sink.count();
}

}  // namespace vellum::assets
