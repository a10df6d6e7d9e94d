/*
 * Checks how a media type from a table is validated and brought into the form that is served.
 * Invalid text gives nullopt. Valid non-text types keep their spelling apart from outer spaces,
 * while text types without a charset are rewritten and given UTF-8.
 */
#include "assets/media_type.hpp"

#include <gtest/gtest.h>

namespace vellum::assets {
namespace {

TEST(TableMediaType, ParsesAndAddsTheCharsetToText) {
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  };
  // Rewriting lowers the type and parameter names and puts "; " between parameters. A charset that
  // is already set leaves the text as it was, even CHARSET in capitals, but an empty one counts as
  // absent. Parameter names are compared without case, so a=1; A=2 is a duplicate and fails.
  const Case cases[] = {
      {"image/png", "image/png"},
      {"application/vnd.ms-fontobject", "application/vnd.ms-fontobject"},
      {"image/svg+xml", "image/svg+xml"},
      {"Image/PNG", "Image/PNG"},  // only text types are rewritten
      {"application/x-a; q=1", "application/x-a; q=1"},
      {" image/png ", "image/png"},
      {"text/plain", "text/plain; charset=utf-8"},
      {"text/X-Demo", "text/x-demo; charset=utf-8"},
      {"text/plain;format=flowed", "text/plain; format=flowed; charset=utf-8"},
      {"text/plain; Format=\"a b\"", "text/plain; format=\"a b\"; charset=utf-8"},
      {"text/plain; charset=latin1", "text/plain; charset=latin1"},
      {"text/plain; CHARSET=\"utf-16\"", "text/plain; CHARSET=\"utf-16\""},
      {"text/plain; charset=\"\"", "text/plain; charset=utf-8"},
      {"text/plain;", "text/plain; charset=utf-8"},
      {"", std::nullopt},
      {"text", std::nullopt},
      {"text/", std::nullopt},
      {"/plain", std::nullopt},
      {"text /plain", std::nullopt},
      {"text/pl ain", std::nullopt},
      {"te(x)t/plain", std::nullopt},
      {"text/plain; format", std::nullopt},
      {"text/plain; =x", std::nullopt},
      {"text/plain; a=", std::nullopt},
      {"text/plain; a=\"open", std::nullopt},
      {"text/plain; a=1; A=2", std::nullopt},
      {"text/plain;; a=1", std::nullopt},
      {"not a type", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TableMediaType(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vellum::assets
