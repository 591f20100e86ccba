#pragma once
// The byte-level scanning shared by the Lua reader's parser and its inner operations:
// character classes, space and comments, names and long brackets. Internal to src/lua/.

#include <cstdint>
#include <string_view>

#include "lua/reader.h"

namespace vc::lua {

enum : unsigned char {
    kSpace = 1,      // TAB, LF, FF, CR, space (not vertical tab)
    kNameStart = 2,  // A-Z, a-z, '_'
    kNameChar = 4,   // A-Z, a-z, '_', 0-9
    kDigit = 8,      // 0-9
    kHexDigit = 16,  // 0-9, a-f, A-F
};

struct CharClasses {
    unsigned char bits[256];
    constexpr CharClasses() : bits() {
        for (int c : {9, 10, 12, 13, 32}) bits[c] |= kSpace;
        for (int c = 0; c < 256; ++c) {
            bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
            bool digit = c >= '0' && c <= '9';
            if (lower || upper || c == '_') bits[c] |= kNameStart | kNameChar;
            if (digit) bits[c] |= kNameChar | kDigit | kHexDigit;
            if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits[c] |= kHexDigit;
        }
    }
};
inline constexpr CharClasses kClasses;

inline bool has_class(char c, unsigned char mask) {
    return (kClasses.bits[static_cast<unsigned char>(c)] & mask) != 0;
}

// The value of a hexadecimal digit (the caller checked kHexDigit).
inline unsigned hex_value(char c) {
    return c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// A position in one text plus the first failure met. The fixed messages are string
// literals, so a failure is kept as a pointer until the reader hands it out.
class Scanner {
public:
    explicit Scanner(std::string_view text, std::uint64_t position = 0)
        : data_(text.data()), size_(text.size()), pos_(position) {}

    std::uint64_t position() const { return pos_; }
    bool at_end() const { return pos_ >= size_; }
    LuaError error() const { return lua_error(message_ ? message_ : "", error_pos_); }

    // Records a failure; always false so that callers can `return fail(...)`.
    bool fail(char const* message, std::uint64_t position) {
        message_ = message;
        error_pos_ = position;
        return false;
    }

    // Skips space, line comments and long comments; false on an unclosed long comment.
    // Called before and after every token, so the common case of nothing to skip is inline.
    bool skip_space() {
        if (pos_ < size_ && !has_class(data_[pos_], kSpace) && data_[pos_] != '-') return true;
        return skip_space_and_comments();
    }

    // The name at the position (moving past it), or an empty view when none starts there.
    std::string_view identifier();

    // The level of a long-bracket opener ('[', '=' * level, '[') at `at`, or -1 when the
    // bytes there do not open one.
    std::int64_t opener_level(std::uint64_t at) const;

    // With the position just after an opener of `level`: drops one leading line break, finds
    // the closer, moves past it and gives the body. False on a missing closer.
    bool long_body(std::uint64_t level, std::string_view& body);

protected:
    bool skip_space_and_comments();

    char const* data_;
    std::uint64_t size_;
    std::uint64_t pos_;
    char const* message_ = nullptr;
    std::uint64_t error_pos_ = 0;
};

}  // namespace vc::lua
