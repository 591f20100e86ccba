/*
 * Checks that first_characters keeps the first given number of code points of a UTF-8 text, never
 * cutting inside a multi-byte sequence. It gives the whole text when the count is larger than the
 * text, and the empty text for a count of zero.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "common/utf8.h"

namespace vc {
namespace {

TEST(FirstCharacters, CountsCodePointsNotBytes) {
    struct Case {
        std::string_view text;
        std::size_t count;
        std::string_view first;
    };
    Case const cases[] = {
        {"", 3, ""},
        {"abc", 0, ""},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 300, "abc"},
        {"h\xC3\xA9llo", 2, "h\xC3\xA9"},                 // é: two bytes
        {"\xE6\x97\xA5\xE6\x9C\xAC", 1, "\xE6\x97\xA5"},  // 日本: three bytes each
        {"\xF0\x9F\x98\x80!", 1, "\xF0\x9F\x98\x80"},     // an emoji: four bytes
        {"\xF0\x9F\x98\x80!", 2, "\xF0\x9F\x98\x80!"},
    };
    for (auto const& c : cases) EXPECT_EQ(first_characters(c.text, c.count), c.first) << c.text << " " << c.count;
}

}  // namespace
}  // namespace vc
