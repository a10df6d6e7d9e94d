/*
 * Steps through a chunked body with a state machine that finds where the body ends and counts its
 * data bytes without storing them. Size line, data and closing CR LF repeat until a chunk of size
 * zero leads to the trailer lines, and an empty line there ends the body. The state and counters
 * are members, so input may be split at any byte between calls. A syntax error leads to kFailed,
 * which is final, as kDone is.
 */
#include "http/chunked_body.hpp"

#include <algorithm>

#include "http/field_syntax.hpp"
#include "text/ascii.hpp"

namespace vellum::http {

// Returns how many bytes it took. For "5\r\nhello\r\n0\r\n\r\n" followed by other bytes that is
// 15, with data_bytes_ up by 5; what follows the body is left to the caller. On failure the
// offending byte is included.
std::size_t ChunkedBodySkipper::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && state_ != State::kDone && state_ != State::kFailed) {
    const char c = bytes[i];
    // Every state but the chunk data takes one byte.
    if (state_ != State::kData) {
      ++i;
      // Counts the line's CR LF too and starts again at each line feed; chunk data is not counted.
      if (++line_bytes_ > kMaxLineBytes) {
        state_ = State::kFailed;
        break;
      }
    }
    switch (state_) {
      case State::kSizeStart:
      case State::kSizeDigits: {
        const int d = text::HexDigitValue(c);
        if (d >= 0) {
          // The largest value let through, 2^59, becomes at most 2^63 + 15, which still fits in 64
          // bits. For "1A" the size goes from 1 to 1 * 16 + 10 = 26.
          if (chunk_left_ > (UINT64_C(1) << 59)) {
            state_ = State::kFailed;
          } else {
            chunk_left_ = chunk_left_ * 16 + static_cast<std::uint64_t>(d);
            state_ = State::kSizeDigits;
          }
        } else if (state_ == State::kSizeStart) {
          state_ = State::kFailed;
        } else if (c == '\r') {
          state_ = State::kSizeLf;
        } else if (c == ';') {
          state_ = State::kExtension;
        } else if (c == ' ' || c == '\t') {
          state_ = State::kSizeBlanks;
        } else {
          state_ = State::kFailed;
        }
        break;
      }
      // Blanks after the size are accepted only before an extension: "5 ;x" passes, "5 " followed
      // by CR fails.
      case State::kSizeBlanks:
        if (c == ';') {
          state_ = State::kExtension;
        } else if (c != ' ' && c != '\t') {
          state_ = State::kFailed;
        }
        break;
      case State::kExtension:
        // Extensions are ignored, but a line end inside one is still a CR LF.
        if (c == '\r') {
          state_ = State::kSizeLf;
        } else if (text::IsAsciiControl(c) && c != '\t') {
          state_ = State::kFailed;
        }
        break;
      case State::kSizeLf:
        line_bytes_ = 0;
        if (c != '\n') {
          state_ = State::kFailed;
        } else {
          state_ = chunk_left_ == 0 ? State::kTrailerStart : State::kData;
        }
        break;
      // A chunk may go on into the next call: with 26 bytes left and 10 at hand, 16 remain. The
      // count is back at 0 when the chunk ends, ready for the next size's digits.
      case State::kData: {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_left_, bytes.size() - i));
        chunk_left_ -= n;
        data_bytes_ += n;
        i += n;
        if (chunk_left_ == 0) state_ = State::kDataEnd;
        break;
      }
      case State::kDataEnd:
        state_ = c == '\r' ? State::kDataLf : State::kFailed;
        break;
      case State::kDataLf:
        line_bytes_ = 0;
        state_ = c == '\n' ? State::kSizeStart : State::kFailed;
        break;
      // A line must start with a name byte, so an empty name fails.
      case State::kTrailerStart:
        if (c == '\r') {
          state_ = State::kTrailerEndLf;
        } else {
          state_ = kTokenChar[static_cast<unsigned char>(c)] ? State::kTrailerName : State::kFailed;
        }
        break;
      case State::kTrailerName:
        if (c == ':') {
          state_ = State::kTrailerValue;
        } else if (!kTokenChar[static_cast<unsigned char>(c)]) {
          state_ = State::kFailed;
        }
        break;
      case State::kTrailerValue:
        if (c == '\r') {
          state_ = State::kTrailerLf;
        } else if (text::IsAsciiControl(c) && c != '\t') {
          state_ = State::kFailed;
        }
        break;
      case State::kTrailerLf:
        line_bytes_ = 0;
        state_ = c == '\n' ? State::kTrailerStart : State::kFailed;
        break;
      case State::kTrailerEndLf:
        state_ = c == '\n' ? State::kDone : State::kFailed;
        break;
      case State::kDone:
      case State::kFailed:
        break;
    }
  }
  return i;
}

}  // namespace vellum::http
