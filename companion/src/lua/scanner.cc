/*
 * Moves `pos_` across the text for the readers built on Scanner: past space and comments, over a
 * name, or through a long-bracket body, recording a failure through fail. opener_level only
 * inspects and leaves the position alone. long_body expects the position just after a complete
 * opener, and skip_space_and_comments uses both for long comments.
 */
#include "lua/scanner.h"

#include <cstring>

namespace vc {
namespace lua {

bool Scanner::skip_space_and_comments() {
    for (;;) {
        while (pos_ < size_ && has_class(data_[pos_], kSpace)) ++pos_;
        // With fewer than two bytes left, or no "--" here, there is nothing more to skip.
        if (pos_ + 1 >= size_ || data_[pos_] != '-' || data_[pos_ + 1] != '-') return true;
        pos_ += 2;
        // For "--[==[" the level is 2, and the opener is level + 2 = 4 bytes long.
        if (std::int64_t level = opener_level(pos_); level >= 0) {
            pos_ += static_cast<std::uint64_t>(level) + 2;
            std::string_view ignored;
            // An unclosed long comment fails at its body's start.
            if (!long_body(static_cast<std::uint64_t>(level), ignored)) return false;
            continue;
        }
        // A line comment ends at the next LF, which the loop then skips as space; a lone CR
        // does not end it.
        auto const* lf = static_cast<char const*>(std::memchr(data_ + pos_, '\n', size_ - pos_));
        // Without an LF the comment runs to the end of the text.
        pos_ = lf ? static_cast<std::uint64_t>(lf - data_) : size_;
    }
}

std::string_view Scanner::identifier() {
    std::uint64_t start = pos_;
    // A byte that cannot start a name gives an empty view and leaves the position unmoved.
    if (pos_ >= size_ || !has_class(data_[pos_], kNameStart)) return {};
    ++pos_;
    while (pos_ < size_ && has_class(data_[pos_], kNameChar)) ++pos_;
    return {data_ + start, pos_ - start};
}

std::int64_t Scanner::opener_level(std::uint64_t at) const {
    // "[[" gives 0 and "[==[" gives 2; "[" followed by anything other than '=' or '[', or "[="
    // followed by anything other than '[', gives -1.
    if (at >= size_ || data_[at] != '[') return -1;
    std::uint64_t k = at + 1;
    while (k < size_ && data_[k] == '=') ++k;
    if (k >= size_ || data_[k] != '[') return -1;
    return static_cast<std::int64_t>(k - at - 1);
}

bool Scanner::long_body(std::uint64_t level, std::string_view& body) {
    // One leading newline is dropped: "\r\n", "\n" or a lone "\r".
    if (pos_ < size_ && data_[pos_] == '\r') ++pos_;
    if (pos_ < size_ && data_[pos_] == '\n') ++pos_;
    std::uint64_t start = pos_;
    // The first ']' followed by `level` '=' and another ']' closes the body.
    std::uint64_t k = start;
    while (k < size_) {
        auto const* close = static_cast<char const*>(std::memchr(data_ + k, ']', size_ - k));
        if (!close) break;
        std::uint64_t at = static_cast<std::uint64_t>(close - data_);
        std::uint64_t j = at + 1;
        while (j < size_ && j - at - 1 < level && data_[j] == '=') ++j;
        if (j - at - 1 == level && j < size_ && data_[j] == ']') {
            body = {data_ + start, at - start};
            pos_ = j + 1;
            return true;
        }
        // Searching resumes one past this ']', so in "]]=]" the second ']' can still close a
        // level-1 body.
        k = at + 1;
    }
    return fail("unfinished long bracket", start);
}

}  // namespace lua

LuaError lua_error(std::string_view message, std::uint64_t position) {
    return LuaError{std::string(message), position};
}

std::string lua_error_display(LuaError const& error) {
    return "Lua parse error at byte " + std::to_string(error.position) + ": " + error.message;
}

}  // namespace vc
