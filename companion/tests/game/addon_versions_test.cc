/*
 * Tests for reading the add-on version from toc text and the pack version from Pack.lua text. Each
 * table pairs a text with the version expected, or nullopt when none is found.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "game/addon_versions.h"

namespace vc {
namespace {

struct Case {
    std::string text;
    std::optional<std::string> version;
};

TEST(TocVersion, TakesTheFirstVersionLineTrimmed) {
    // Only a line that starts with "## Version:", after any spaces (Unicode ones too), counts. The
    // value is trimmed, and the first such line ends the search, even when it is empty.
    Case const cases[] = {
        {"## Title: Velmora\n## Version: 1.4.2\n", "1.4.2"},
        {"## Title: Velmora\r\n   ## Version:  1.4.2 \t\r\n", "1.4.2"},
        {"\xE2\x80\x83## Version:\xC2\xA0"
         "2.0\xE3\x80\x80",
         "2.0"},                               // Unicode spaces, no LF
        {"## Version:\n## Version: 9\n", ""},  // an empty one ends the search
        {"## Version:1\r\r\n", "1"},
        {"## Version : 1\n## version: 2\n# Version: 3\n##Version: 4\n", std::nullopt},
        {"x ## Version: 1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) EXPECT_EQ(toc_version(c.text), c.version) << c.text;
}

TEST(PackVersion, TakesTheFirstQuotedAssignment) {
    // The key is bare "version", or quoted in brackets with either quote. Values that are not
    // strings are passed over, while a missing closing quote or the end of the text gives nullopt.
    // Backslashes are kept as they are.
    Case const cases[] = {
        {"Pack = { version = \"2024.05\" }", "2024.05"},
        {"Pack = { [\"version\"] = '2024.05' }", "2024.05"},
        {"Pack = { ['version' ] =\n\t\"b\" }", "b"},
        {"Pack.version='1'", "1"},
        {"version = ''", ""},
        {"version = 3, other = { version = \"4\" }", "4"},  // a number is passed over
        {"pack_version = \"x\", myversion = \"y\", version = \"z\"", "z"},
        {"\"version\" = \"quoted key without brackets\"", std::nullopt},
        {"versions = \"1\"", std::nullopt},
        {"version == \"1\"", std::nullopt},
        {"version = 'unclosed, version = \"2\"", std::nullopt},  // a missing quote ends it
        {"version =   ", std::nullopt},                          // so does the end of the text
        {"version = 'don\\'t'", "don\\"},                        // no escapes
        {"", std::nullopt},
    };
    for (auto const& c : cases) EXPECT_EQ(pack_version(c.text), c.version) << c.text;
}

}  // namespace
}  // namespace vc
