#pragma once

#include <string>
#include <string_view>

namespace vellum::http {

/// Decodes the percent-escapes of a request path into `out`. False when an escape is not
/// '%' followed by two hex digits.
bool DecodePath(std::string_view raw, std::string& out);

/// Whether `raw` (which decodes) is exactly the canonical encoding of its decoded form: the
/// bytes A-Z a-z 0-9 - _ . ~ $ & + , / : ; = @ as themselves, every other byte as '%' and two
/// upper-case hex digits.
bool IsCanonicalPath(std::string_view raw);

/// The count of leading bytes of `raw` that the canonical encoding keeps as themselves; a
/// path made only of them needs neither decoding nor its raw form kept.
std::size_t PlainPrefixLength(std::string_view raw);

/// Writes the canonical encoding of a decoded path.
std::string EncodePath(std::string_view decoded);

}  // namespace vellum::http
