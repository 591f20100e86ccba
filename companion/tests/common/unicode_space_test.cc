#include <gtest/gtest.h>

#include "common/unicode_space.h"

namespace vc {
namespace {

TEST(UnicodeSpace, TrimsWhiteSpaceCharactersOnly) {
    struct Case {
        std::string_view text, trimmed;
    };
    Case const cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\xC2\x85\xC2\xA0x\xE3\x80\x80\xE2\x80\xA8", "x"},          // U+0085, U+00A0, U+3000, U+2028
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
        {" a b ", "a b"},
        {" \xff ", "\xff"},              // an invalid byte stops the trimming
        {"\xA0 x \xA0", "\xA0 x \xA0"},  // a lone continuation byte is no U+00A0
        {"x \xE3\x80", "x \xE3\x80"},    // a cut-off sequence at the end
    };
    for (auto const& c : cases) EXPECT_EQ(trim_unicode_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(skip_unicode_space("a \xE3\x80\x80 b", 1), 6u);
    EXPECT_EQ(skip_unicode_space("a  ", 1), 3u);
    EXPECT_EQ(skip_unicode_space("a", 7), 1u);
}

}  // namespace
}  // namespace vc
