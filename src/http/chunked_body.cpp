#include "http/chunked_body.hpp"

#include <algorithm>

namespace vellum::http {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t ChunkedBodySkipper::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && state_ != State::kDone && state_ != State::kFailed) {
    const char c = bytes[i];
    switch (state_) {
      case State::kSizeStart:
      case State::kSizeDigits: {
        int d = HexDigit(c);
        if (d >= 0) {
          if (chunk_left_ > (UINT64_C(1) << 59)) {
            state_ = State::kFailed;
            break;
          }
          chunk_left_ = chunk_left_ * 16 + static_cast<std::uint64_t>(d);
          state_ = State::kSizeDigits;
          ++i;
          break;
        }
        if (state_ == State::kSizeStart) {
          state_ = State::kFailed;
          break;
        }
        line_bytes_ = 0;
        state_ = State::kSizeRest;
        break;
      }
      case State::kSizeRest:
        ++i;
        if (c == '\n') {
          state_ = chunk_left_ == 0 ? State::kTrailerStart : State::kData;
        } else if (++line_bytes_ > kMaxLineBytes) {
          state_ = State::kFailed;
        }
        break;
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
        ++i;
        if (c == '\r') {
          state_ = State::kDataLf;
        } else if (c == '\n') {
          state_ = State::kSizeStart;
        } else {
          state_ = State::kFailed;
        }
        break;
      case State::kDataLf:
        ++i;
        state_ = c == '\n' ? State::kSizeStart : State::kFailed;
        break;
      case State::kTrailerStart:
        ++i;
        line_bytes_ = 0;
        if (c == '\n') {
          state_ = State::kDone;
        } else if (c == '\r') {
          state_ = State::kTrailerEndLf;
        } else {
          state_ = State::kTrailerLine;
        }
        break;
      case State::kTrailerEndLf:
        ++i;
        state_ = c == '\n' ? State::kDone : State::kFailed;
        break;
      case State::kTrailerLine:
        ++i;
        if (c == '\n') {
          state_ = State::kTrailerStart;
        } else if (++line_bytes_ > kMaxLineBytes) {
          state_ = State::kFailed;
        }
        break;
      case State::kDone:
      case State::kFailed:
        break;
    }
  }
  return i;
}

}  // namespace vellum::http
