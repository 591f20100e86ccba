/*
 * Checks that append_pretty_from_compact, which re-lays compact JSON text into the indented form,
 * gives byte for byte what append_pretty_json gives from the parsed tree, and that it still writes
 * something for text that is not valid JSON.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/json_reindent.h"
#include "support/json_oracle.h"

namespace vc {
namespace {

// The re-indenter must give exactly the tree writer's layout, whatever the value holds.
TEST(PrettyFromCompact, MatchesTheTreeWriter) {
    // Besides edge-of-range numbers, the strings hold braces, brackets, commas, colons, quotes,
    // backslashes and a NUL, which a re-indenter working on text must pass through as string
    // content and not treat as structure.
    std::vector<Json> values = {
        nullptr,
        true,
        Json(-5),
        Json(18446744073709551615ull),
        Json(2.0),
        Json(1.5e-300),
        "",
        "quote \" backslash \\ line\n tab\t nul" + std::string(1, '\0') + " \x1f end",
        "{[,:]} \"}\" \\\\\"",
        Json::object(),
        Json::array(),
        Json::parse(R"({"a":[1,{"b":{}},[],[[]]],"c":"x","d":{"e":{"f":null}}})"),
        Json::parse(R"([[{"k":"v, with: comma"}],{},"\\",[1,2.5,-3]])"),
        Json::parse(R"({"": "", "\\\"": {"\"": [{}]}})"),
    };
    for (auto const& value : values) {
        for (int level : {0, 3}) {
            std::string expected;
            append_pretty_json(expected, value, level);
            // The leading "prefix" shows the function appends to what out already holds.
            std::string got = "prefix";
            append_pretty_from_compact(got, compact_json(value), level);
            EXPECT_EQ(got, "prefix" + expected) << compact_json(value) << " at level " << level;
        }
    }
}

// Only non-empty output and no crash are asked for; the layout given to malformed text is left
// open.
TEST(PrettyFromCompact, MalformedTextDoesNotCrash) {
    for (std::string_view text : {"}}]]", "\"open", "\"ends in \\", "{\"a\":[", ",,::"}) {
        std::string out;
        append_pretty_from_compact(out, text, 0);
        EXPECT_FALSE(out.empty()) << text;
    }
}

}  // namespace
}  // namespace vc
