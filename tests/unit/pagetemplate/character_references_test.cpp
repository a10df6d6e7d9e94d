/*
 * Feeds short texts to DecodeHTMLReferences and compares the decoded bytes, covering missing
 * semicolons, unknown names and invalid numbers.
 */
#include "pagetemplate/html/character_references.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vellum::pagetemplate {
namespace {

struct RewriteCase {
  std::string_view input;
  std::string_view want;
};

TEST(CharacterReferencesTest, DecodesCharacterReferences) {
  // Zero, a surrogate and a number above 0x10FFFF each become U+FFFD, while references without
  // digits stay text.
  const RewriteCase kCases[] = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#60;&#x3c;&#X3C;&#60", "<<<<"},
      {"&ampx &amp;&unknown; &", "&x &&unknown; &"},
      {"&#0;&#xD800;&#x110000;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&grave;&sol;&#8232;", "`/\xE2\x80\xA8"},
      {"&#;&#x;", "&#;&#x;"},
  };
  for (const auto& c : kCases) {
    std::string out;
    DecodeHTMLReferences(c.input, out);
    EXPECT_EQ(out, c.want) << c.input;
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
