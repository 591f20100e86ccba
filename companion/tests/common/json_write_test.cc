/*
 * Tests the JSON writers and the UTF-8 helpers they rely on. compact_json and compact_json_size
 * must agree with each other and with fixed texts, and the lossy string writer escapes the same
 * way while replacing invalid UTF-8. Doubles written compactly must parse back to the same value
 * and stay floats. pretty_json follows a fixed two-space layout with keys sorted, same_json keeps
 * number kinds apart, and utf8_lossy and is_valid_utf8 must agree on which inputs are already
 * valid.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/utf8.h"
#include "support/json_oracle.h"

namespace vc {
namespace {

TEST(CompactJson, WritesScalarsAndContainers) {
    struct Case {
        Json value;
        char const* text;
    };
    Case const cases[] = {
        {Json(nullptr), "null"},
        {Json(true), "true"},
        {Json(std::int64_t{-9223372036854775807 - 1}), "-9223372036854775808"},
        {Json(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
        {Json(2.0), "2.0"},
        {Json(-0.0), "-0.0"},
        {Json(0.1), "0.1"},
        {Json(4.1752050594835e+78), "4.1752050594835e+78"},
        {Json(1e21), "1e+21"},
        {Json(5e-324), "5e-324"},
        {Json::array(), "[]"},
        {Json::object(), "{}"},
        {Json::parse(R"({"b":[1,2.5,"x"],"a":{"c":null}})"), R"({"a":{"c":null},"b":[1,2.5,"x"]})"},
        {Json("q\"b\\s/\x08\t\n\x0c\r\x01\x1f\x7f\xc3\xa9"),
         "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\""},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compact_json(c.value), c.text) << c.text;
        // Each case also checks compact_json_size against the real length, so the size count must
        // follow every escaping and number-format rule above.
        EXPECT_EQ(compact_json_size(c.value), std::string(c.text).size()) << c.text;
    }
}

TEST(JsonString, LossyEscapesLikeTheWriterAndReplacesBadBytes) {
    struct Case {
        std::string_view bytes;
        char const* text;
    };
    // A lead byte with nothing after it becomes one replacement sequence, as does a lone invalid
    // byte; valid escapes and multi-byte characters around them are kept.
    Case const cases[] = {
        {"", "\"\""},
        {"a\"\n\xc3\xa9", "\"a\\\"\\n\xc3\xa9\""},
        {"a\xff\tb", "\"a\xef\xbf\xbd\\tb\""},
        {"\xc3", "\"\xef\xbf\xbd\""},
    };
    for (auto const& c : cases) {
        // The "[" already in out shows that the function appends and leaves earlier contents
        // alone.
        std::string out = "[";
        append_json_string_lossy(out, c.bytes);
        EXPECT_EQ(out, std::string("[") + c.text) << c.text;
    }
}

TEST(CompactJson, DoublesReadBackExactly) {
    for (double d : {0.1, 1.0 / 3.0, 123456789.125, 1e300, 2.2250738585072014e-308, 4.1752050594835e+78}) {
        std::string text = compact_json(Json(d));
        // Equality shows the text written still rounds to the same double. is_number_float shows
        // that a value such as 1e300 was not written in an integer form.
        EXPECT_EQ(Json::parse(text).get<double>(), d) << text;
        EXPECT_TRUE(Json::parse(text).is_number_float()) << text;
    }
}

TEST(PrettyJson, Layout) {
    Json v = Json::parse(R"({"b":{},"a":[1,{"x":[]}],"c":"s"})");
    EXPECT_EQ(pretty_json(v),
              "{\n  \"a\": [\n    1,\n    {\n      \"x\": []\n    }\n  ],\n  \"b\": {},\n  \"c\": \"s\"\n}");
    EXPECT_EQ(pretty_json(Json::object()), "{}");
    std::string nested;
    // At level 2 the inner lines start at 6 spaces and the closing brace at 4; the opening brace
    // gets no indent, since it continues the caller's line.
    append_pretty_json(nested, Json::parse(R"({"k":1})"), 2);
    EXPECT_EQ(nested, "{\n      \"k\": 1\n    }");
}

TEST(SameJson, KeepsNumberKindsApart) {
    // Integer 1 and double 1.0 differ, and so do 0.0 and -0.0. Signed and unsigned integers of
    // equal value match, but -1 and the largest unsigned value, which share a bit pattern, must
    // not.
    EXPECT_FALSE(same_json(Json(1), Json(1.0)));
    EXPECT_TRUE(same_json(Json(std::int64_t{5}), Json(std::uint64_t{5})));
    EXPECT_FALSE(same_json(Json(std::int64_t{-1}), Json(std::uint64_t{18446744073709551615u})));
    EXPECT_FALSE(same_json(Json(0.0), Json(-0.0)));
    EXPECT_TRUE(same_json(Json::parse(R"({"a":[1,2.5]})"), Json::parse(R"({"a":[1,2.5]})")));
    EXPECT_FALSE(same_json(Json::parse(R"({"a":[1,2]})"), Json::parse(R"({"a":[1,2.0]})")));
    EXPECT_FALSE(same_json(Json::parse(R"({"a":1})"), Json::parse(R"({"b":1})")));
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubsequence) {
    struct Case {
        std::string in, out;
    };
    std::string const R = "\xEF\xBF\xBD";
    Case const cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\x80"
         "b",
         "a" + R + "b"},
        {"\xE2\x82", R},  // truncated three-byte sequence: one replacement
        {"\xE2\x82"
         "x",
         R + "x"},
        {"\xF0\x9F\x98", R},          // truncated four-byte sequence
        {"\xC0\xAF", R + R},          // overlong: each byte on its own
        {"\xED\xA0\x80", R + R + R},  // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\xFF", R},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        // is_valid_utf8 must be true exactly for the inputs that utf8_lossy leaves unchanged.
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

}  // namespace
}  // namespace vc
