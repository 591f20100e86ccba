#pragma once
// Unicode white space (the White_Space property), for the places outside the Lua reader that
// trim text.

#include <cstddef>
#include <string_view>

namespace vc {

bool is_unicode_space(char32_t code_point);

// `text` (UTF-8) without the white-space characters at both ends. An invalid sequence is not
// white space, so trimming stops at one.
std::string_view trim_unicode_space(std::string_view text);

// The offset of the first character at or after `pos` that is not white space (text.size()
// when none is).
std::size_t skip_unicode_space(std::string_view text, std::size_t pos);

}  // namespace vc
