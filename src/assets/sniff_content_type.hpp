#pragma once

#include <cstddef>
#include <string_view>

namespace vellum::assets {

/// At most this many leading bytes of content decide its sniffed type.
inline constexpr std::size_t kSniffLength = 512;

/// The media type of content from its first bytes (at most 512 are looked at), following the
/// WHATWG MIME Sniffing Standard's pattern matching over vellum's signature list. Never
/// empty: "application/octet-stream" when nothing matches. The view is to a static string.
std::string_view SniffContentType(std::string_view data);

}  // namespace vellum::assets
