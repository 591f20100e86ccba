#pragma once
// Unicode text operations that need the Unicode character database.

#include <string>
#include <string_view>

namespace vc {

// Full Unicode lower-casing (special casings included, so one character may become several).
// Takes UTF-8; invalid sequences become U+FFFD first. NUL characters are kept.
std::string unicode_lower(std::string_view utf8);

}  // namespace vc
