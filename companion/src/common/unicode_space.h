#pragma once
// Unicode white space (the White_Space property), for the places outside the Lua reader that
// trim text.

#include <string_view>

namespace vc {

bool is_unicode_space(char32_t code_point);

// `text` (UTF-8) without the white-space characters at both ends. An invalid sequence is not
// white space, so trimming stops at one.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace vc
