#include "text/bytes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vellum::text {
namespace {

using Word = std::array<unsigned char, 8>;

std::uint64_t Pack(const Word& bytes) {
  return LoadWord(reinterpret_cast<const char*>(bytes.data()));
}

struct Scan {
  std::string name;
  std::uint64_t (*marks)(std::uint64_t w, unsigned char c);
  unsigned char c;
  std::array<bool, 256> answers;  // the byte loop's question, for each byte value
  bool exact;                     // no borrow can mark a byte that does not answer
};

template <typename Question>
std::array<bool, 256> Answers(Question question) {
  std::array<bool, 256> answers{};
  for (int b = 0; b < 256; ++b) answers[b] = question(static_cast<unsigned char>(b));
  return answers;
}

std::vector<Scan> Scans() {
  std::vector<Scan> scans;
  for (const unsigned char limit : {0x01, 0x0E, 0x20, 0x7F}) {
    scans.push_back({"below " + std::to_string(limit),
                     [](std::uint64_t w, unsigned char c) { return BytesBelow(w, c); }, limit,
                     Answers([&](unsigned char b) { return b < limit; }), false});
  }
  for (const unsigned char c : {0x00, 0x01, 0x22, 0x26, 0x2F, 0x3E, 0x5C, 0x7F, 0x80, 0xFF}) {
    scans.push_back({"equal " + std::to_string(c),
                     [](std::uint64_t w, unsigned char c) { return BytesEqual(w, c); }, c,
                     Answers([&](unsigned char b) { return b == c; }), false});
  }
  scans.push_back({"non-ASCII", [](std::uint64_t w, unsigned char) { return BytesNonAscii(w); }, 0,
                   Answers([](unsigned char b) { return b >= 0x80; }), true});
  scans.push_back({"control", [](std::uint64_t w, unsigned char) { return BytesControl(w); }, 0,
                   Answers([](unsigned char b) { return b < 0x20 || b == 0x7F; }), false});
  return scans;
}

// Checks the marks of one word against the byte loop; false (and a failure) when they differ.
bool Agrees(const Scan& scan, const Word& bytes) {
  const std::uint64_t marks = scan.marks(Pack(bytes), scan.c);
  std::uint64_t answers = 0;
  std::size_t first = 8;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!scan.answers[bytes[i]]) continue;
    answers |= std::uint64_t{0x80} << (8 * i);
    if (first == 8) first = i;
  }
  const bool ok = (marks & ~kWordHighs) == 0 && (marks & answers) == answers &&
                  (first == 8 ? marks == 0 : FirstMarkedByte(marks) == first) &&
                  (!scan.exact || marks == answers);
  if (!ok) {
    ADD_FAILURE() << scan.name << ": marks " << std::hex << marks << " for the word " << Pack(bytes)
                  << ", whose answers are " << answers;
  }
  return ok;
}

TEST(WordScans, BytesAreNumberedFromTheLowEnd) {
  EXPECT_EQ(LoadWord("\x01\x02\x03\x04\x05\x06\x07\x08"), 0x0807060504030201u);
  EXPECT_EQ(FirstMarkedByte(0x80), 0u);
  EXPECT_EQ(FirstMarkedByte(0x8000800000000000), 5u);
}

// Every byte value at every place, among eight bytes of every other value; and every pair of
// neighbouring byte values, where a borrow from the lower one reaches the higher one, at the
// first, a middle and the last place.
TEST(WordScans, AgreeWithTheByteLoop) {
  for (const Scan& scan : Scans()) {
    for (int background = 0; background < 256; ++background) {
      for (std::size_t at = 0; at < 8; ++at) {
        for (int b = 0; b < 256; ++b) {
          Word bytes;
          bytes.fill(static_cast<unsigned char>(background));
          bytes[at] = static_cast<unsigned char>(b);
          if (!Agrees(scan, bytes)) return;
        }
      }
    }
    for (const unsigned char background : {0x00, 0xFF}) {
      for (const std::size_t at : {0, 3, 6}) {
        for (int low = 0; low < 256; ++low) {
          for (int high = 0; high < 256; ++high) {
            Word bytes;
            bytes.fill(background);
            bytes[at] = static_cast<unsigned char>(low);
            bytes[at + 1] = static_cast<unsigned char>(high);
            if (!Agrees(scan, bytes)) return;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vellum::text
