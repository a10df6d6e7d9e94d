#pragma once

// Scans that look at eight bytes at a time, as one 64-bit word. Each function gives the
// "marks" of a word: the high bit of every byte that answers the question. A mark may also
// land on a byte above (after) one that truly answers it, where a subtraction's borrow runs
// on; so whether a word has any mark, and which byte holds its lowest mark, are exact, while
// a caller that walks the other marks judges each of those bytes by its value. The same
// holds for marks of several questions joined with |. (tests/unit/text/bytes_test.cpp checks
// each against the byte loop it stands for.)

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vellum::text {

// Byte i of a text is byte i of its word from the low end, which FirstMarkedByte counts on.
static_assert(std::endian::native == std::endian::little, "the word scans assume little-endian");

inline constexpr std::uint64_t kWordOnes = 0x0101010101010101;
inline constexpr std::uint64_t kWordHighs = 0x8080808080808080;

/// The eight bytes at `p` as one word; `p` needs no alignment.
inline std::uint64_t LoadWord(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

/// Marks the bytes of `w` below `limit`, which is at most 0x7F: from 0x80 on, a borrow could
/// take the mark off a byte that answers.
constexpr std::uint64_t BytesBelow(std::uint64_t w, unsigned char limit) noexcept {
  return (w - kWordOnes * limit) & ~w & kWordHighs;
}

/// Marks the bytes of `w` equal to `c`.
constexpr std::uint64_t BytesEqual(std::uint64_t w, unsigned char c) noexcept {
  const std::uint64_t x = w ^ (kWordOnes * c);
  return (x - kWordOnes) & ~x & kWordHighs;
}

/// Marks the bytes of `w` from 0x80 on (exact: no borrow is involved).
constexpr std::uint64_t BytesNonAscii(std::uint64_t w) noexcept { return w & kWordHighs; }

/// Marks the ASCII control bytes of `w`: below 0x20, and DEL.
constexpr std::uint64_t BytesControl(std::uint64_t w) noexcept {
  return BytesBelow(w, 0x20) | BytesEqual(w, 0x7F);
}

/// The index (0 to 7) of the byte that holds the lowest mark; `marks` is not 0.
constexpr std::size_t FirstMarkedByte(std::uint64_t marks) noexcept {
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

}  // namespace vellum::text
