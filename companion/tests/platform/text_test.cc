/*
 * Tests unicode_lower on ASCII, accented letters, a mapping from one letter to two code points,
 * final sigma chosen by position, an embedded NUL kept as is, and an invalid byte replaced by
 * U+FFFD.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace vc {
namespace {

using namespace std::string_literals;

TEST(UnicodeLower, UsesFullLocaleIndependentCaseMapping) {
    struct Case {
        std::string in, out;
    };
    Case const cases[] = {
        {"CLASSIC_Beta", "classic_beta"},
        {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                                // ÉTÉ
        {"\xC4\xB0", "i\xCC\x87"},                                                 // İ becomes i and a dot
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
        {"A\0B"s, "a\0b"s},
        {"A\xFF"
         "B",
         "a\xEF\xBF\xBD"
         "b"},
        {"", ""},
    };
    for (auto const& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vc
