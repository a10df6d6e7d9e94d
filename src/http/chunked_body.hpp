#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellum::http {

/// Walks over a chunked request body without keeping it: chunk-size lines (extensions
/// ignored), chunk data, the last chunk and the trailer section. Bytes may arrive split
/// anywhere; nothing is buffered between calls.
///
/// The framing is read strictly, since a peer in front that reads the same bytes another way
/// would see another request boundary: a chunk size is hex digits alone, blanks may follow
/// only before a ";" extension, every line (chunk size, the end of chunk data, trailer fields
/// and the final empty line) ends in CR LF, and a trailer line is a field. Anything else
/// fails the body.
class ChunkedBodySkipper {
 public:
  /// Consumes bytes of the body from the start of `bytes`; stops at the body's end (or at
  /// a framing error) and returns how many bytes belonged to the body.
  std::size_t Feed(std::string_view bytes);

  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kFailed; }
  /// Chunk-data bytes seen so far.
  std::uint64_t data_bytes() const { return data_bytes_; }

 private:
  enum class State {
    kSizeStart,
    kSizeDigits,
    kSizeBlanks,  // blanks after the digits, which only an extension may follow
    kExtension,
    kSizeLf,
    kData,
    kDataEnd,
    kDataLf,
    kTrailerStart,
    kTrailerName,
    kTrailerValue,
    kTrailerLf,
    kTrailerEndLf,
    kDone,
    kFailed,
  };
  // A chunk-size or trailer line longer than this is refused.
  static constexpr std::size_t kMaxLineBytes = 4096;

  State state_ = State::kSizeStart;
  std::uint64_t chunk_left_ = 0;
  std::uint64_t data_bytes_ = 0;
  std::size_t line_bytes_ = 0;
};

}  // namespace vellum::http
