// Parses arbitrary bytes as template text. Parsing must never crash, leak or slow down
// beyond linear time; every tree it returns must rebuild and deep-copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pagetemplate/syntax/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vellum::pagetemplate::ParseResult r = vellum::pagetemplate::Parse("fuzz.html", text);
  if (r.error) {
    if (r.error.Text().rfind("template: fuzz.html:", 0) != 0) __builtin_trap();
    return 0;
  }
  for (const auto& [name, tree] : r.trees) {
    std::string once = tree.root->String();
    vellum::pagetemplate::Tree copy = tree.CloneAs(name + "$copy");
    if (copy.root->String() != once) __builtin_trap();
    for (const auto& n : tree.root->nodes) {
      if (n->pos > size) __builtin_trap();
      (void)tree.LocationOf(n->pos);
    }
  }
  return 0;
}
