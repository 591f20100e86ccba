#pragma once
// UTF-8 checks and the lossy decoding shared by every reader of the game's files.

#include <cstddef>
#include <string>
#include <string_view>

namespace vc {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD
// (the Unicode standard's recommended practice).
void append_utf8_lossy(std::string& out, std::string_view bytes);

inline std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    append_utf8_lossy(out, bytes);
    return out;
}

// Appends the UTF-8 form of a code point (the caller checks the range).
void append_utf8(std::string& out, char32_t code_point);

// The first `count` characters (code points) of valid UTF-8 text, all of it when shorter.
std::string_view first_characters(std::string_view text, std::size_t count);

}  // namespace vc
