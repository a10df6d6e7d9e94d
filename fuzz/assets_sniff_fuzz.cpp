// Feeds arbitrary bytes to content sniffing, extension folding and media-type parsing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets/extension_type_table.hpp"
#include "assets/media_type.hpp"
#include "assets/sniff_content_type.hpp"

// Checks two promises on arbitrary bytes and traps when one is broken: sniffing must name a type
// for any input, even an empty one, and folding must keep the length of ASCII text. The media-type
// lookup is run only to see that it returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (vellum::assets::SniffContentType(bytes).empty()) __builtin_trap();
  std::string folded = vellum::assets::FoldExtension(bytes);
  // npos means that no byte lies outside the listed set; NUL is not in it, so input holding one
  // skips the length check.
  if (bytes.find_first_not_of("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"
                              "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"
                              " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                              "abcdefghijklmnopqrstuvwxyz{|}~\x7f") == std::string_view::npos &&
      folded.size() != bytes.size()) {
    __builtin_trap();  // ASCII folding keeps the length
  }
  (void)vellum::assets::TableMediaType(bytes);
  return 0;
}
