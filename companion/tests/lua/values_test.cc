// Scalar values: words, numbers, quoted and long strings, space and comments.

#include <gtest/gtest.h>

#include "lua/parse_outcome.h"

namespace vc {
namespace {

using test::expect_parse_cases;
using test::parse_outcome;

// Texts and the position at which the cursor must stop.
using Ends = std::initializer_list<std::pair<std::string_view, std::uint64_t>>;

// Only the lowercase words nil, true, false, inf and nan are values, and inf and nan give null.
// Space is space, tab, CR, LF and form feed, but not vertical tab. A line comment ends only at LF:
// after a lone CR the rest stays in the comment, and the end at 30 is reached. An unfinished long
// comment fails right after its opening bracket, or after the one line break that follows it, as
// at 6 in --[[\r\nopen.
TEST(LuaValues, WordsSpaceAndComments) {
    expect_parse_cases({
        {"nil", "null"},
        {"true", "true"},
        {"false", "false"},
        {"inf", "null"},
        {"nan", "null"},
        {"Inf", "error 0: expected a value"},
        {"True", "error 0: expected a value"},
        {"nilx", "error 0: expected a value"},
        {"", "error 0: expected a value, found the end"},
        {" \t\r\n\f", "error 5: expected a value, found the end"},
        {"\v5", "error 0: expected a value"},
        {"\xC3\xA9", "error 0: expected a value"},
        {"}", "error 0: expected a value"},
        {"-- note\n5", "5"},
        {"--[[ a\n b ]] 5", "5"},
        {"--[==[ ]] ]=] ]==]5", "5"},
        {"--[= not long\n5", "5"},
        {"-- a\n--b\n  --[[c]]--[[d]] 5", "5"},
        {"-- a lone CR does not end it\r5", "error 30: expected a value, found the end"},
        {"--", "error 2: expected a value, found the end"},
        {"--[[ open", "error 4: unfinished long bracket"},
        {"--[[\r\nopen", "error 6: unfinished long bracket"},
    });
}

// Decimal text past the signed 64-bit range becomes a double, shown with .0 or an exponent. Hex
// text past it is refused at the end of its digits, as at 18 for 0x8000000000000000. Leading zeros
// in hex do not count against its length.
TEST(LuaValues, Integers) {
    expect_parse_cases({
        {"0", "0"},
        {"007", "7"},
        {"-0", "0"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775808", "9223372036854775808.0"},
        {"-9223372036854775809", "-9223372036854775808.0"},
        {"99999999999999999999999", "1e+23"},
        {"0x7FFFFFFFFFFFFFFF", "9223372036854775807"},
        {"0x00000000000000000ff", "255"},
        {"0XaB", "171"},
        {"-0x10", "-16"},
        {"-0x7fffffffffffffff", "-9223372036854775807"},
        {"0x8000000000000000", "error 18: bad hex number"},
        {"-0x8000000000000000", "error 19: bad hex number"},
        {"0x10000000000000000", "error 19: bad hex number"},
        {"0x", "error 2: bad hex number"},
        {"0xg", "error 2: bad hex number"},
        {"-0x", "error 3: bad hex number"},
        {"0", "0"},
    });

    // Integers are signed 64-bit values of the tree, never unsigned or doubles.
    for (std::string_view text : {"1", "9223372036854775807", "0x10", "-5"}) {
        // The tree's type tag is checked, since printed text reads the same for an unsigned value.
        LuaCursor cursor{text};
        auto v = parse_lua(cursor);
        ASSERT_TRUE(v.ok()) << text;
        EXPECT_EQ(v->type(), Json::value_t::number_integer) << text;
    }
}

// A value that overflows a double becomes null; one that underflows becomes zero and keeps its
// sign. A sign must touch its number. After -, a word is read whole, so -inf and -nan give null,
// while -nope fails at its end, byte 5.
TEST(LuaValues, DoublesAndSigns) {
    expect_parse_cases({
        {"1.0", "1.0"},
        {"5.", "5.0"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"1e5", "1e+05"},
        {"1E+2", "100.0"},
        {"2.5e-1", "0.25"},
        {"1.e1", "10.0"},
        {"0.1", "0.1"},
        {"1e400", "null"},
        {"-1e400", "null"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"0.000000000000000000000000000001e-300", "0.0"},
        {"4e-320", "4e-320"},
        // Subnormals round to the nearest double, zero included.
        {"3e-324", "5e-324"},
        {"2e-324", "0.0"},
        {"+1", "error 0: expected a value"},
        {"-", "error 0: expected a value"},
        {".", "error 0: expected a value"},
        {"-.", "error 0: expected a value"},
        {".e5", "error 0: expected a value"},
        {"- 1", "error 0: expected a value"},
        {"-inf", "null"},
        {"-nan", "null"},
        {"-infinity", "error 9: expected a number"},
        {"-nope", "error 5: expected a number"},
        {"-Inf", "error 0: expected a value"},
    });

    // Out of a double's range, the place of the first non-zero digit decides between infinite
    // (null) and zero, not the sign of the exponent, and an integer text may overflow too.
    std::string const nines(400, '9'), zeros(330, '0');
    // 1 followed by 330 zeros and e-5 is 1e325, so it gives null. 0. followed by 330 zeros, 1 and
    // e5 is about 1e-326, so it gives zero.
    expect_parse_cases({
        {nines, "null"},
        {"-" + nines, "null"},
        {"1" + zeros + "e-5", "null"},
        {"0." + zeros + "1e5", "0.0"},
        {"-0." + zeros + "1", "-0.0"},
    });

    // A number ends at the first byte that cannot continue it; an 'e' without digits is not
    // part of it.
    for (auto [text, end] : Ends{{"1e", 1}, {"1e+", 1}, {"2.5E-x", 3}, {"0x1fg", 4}, {"12 ", 2}, {"1..2", 2}}) {
        // The parse succeeds and leaves the rest unread. 1e+ stops at 1 because e+ has no digits,
        // and 1..2 stops at 2, the second dot.
        LuaCursor cursor{text};
        EXPECT_TRUE(parse_lua(cursor).ok()) << text;
        EXPECT_EQ(cursor.position, end) << text;
    }
}

TEST(LuaValues, QuotedStrings) {
    expect_parse_cases({
        {R"("plain")", R"("plain")"},
        {R"('it"s')", R"("it\"s")"},
        {R"("it's")", R"("it's")"},
        {"\"two\nlines\"", R"("two\nlines")"},
        {R"("\a\b\f\n\r\t\v")", R"("\u0007\b\f\n\r\t\u000b")"},
        {R"("\q\\\"\'")", R"("q\\\"'")"},
        {"\"a\\\nb\"", R"("a\nb")"},
        {"\"a\\\r\nb\"", R"("a\nb")"},
        {"\"a\\\rb\"", R"("a\nb")"},
        {"\"a\\\n\rb\"", "\"a\\n\\rb\""},
        {R"("\65\066\0")", R"("AB\u0000")"},
        {R"("\1234")", R"("{4")"},
        {R"("\255")", "\"\xEF\xBF\xBD\""},
        {R"("\256")", "error 5: decimal escape too large"},
        {R"("\999")", "error 5: decimal escape too large"},
        {R"("\195\169")", "\"\xC3\xA9\""},
        {R"("\x41\x6a")", R"("Aj")"},
        {R"("\x4")", "error 3: bad \\x escape"},
        {R"("\x4)", "error 3: bad \\x escape"},
        {R"("\xg1")", "error 3: bad \\x escape"},
        {R"("\u{41}\u{00000e9}\u{10FFFF}")", "\"A\xC3\xA9\xF4\x8F\xBF\xBF\""},
        {R"("\u{D800}")", "error 3: bad \\u escape"},
        {R"("\u{DFFF}")", "error 3: bad \\u escape"},
        {R"("\u{110000}")", "error 3: bad \\u escape"},
        {R"("\u{ffffffffffffffffffff}")", "error 3: bad \\u escape"},
        {R"("\u{}")", "error 3: bad \\u escape"},
        {R"("\u41")", "error 3: bad \\u escape"},
        {R"("\u{41")", "error 3: bad \\u escape"},
        {R"("\u{4)", "error 3: bad \\u escape"},
        {R"("\u)", "error 3: bad \\u escape"},
        {"\"a\\z \t\r\n\f b\"", R"("ab")"},
        {"\"a\\z  -- not a comment\"", R"("a-- not a comment")"},
        {"\"a\\z  ", "error 6: unfinished string"},
        {R"("abc)", "error 4: unfinished string"},
        {R"("abc\")", "error 6: unfinished string"},
        {R"("ab\)", "error 4: unfinished escape"},
        // Invalid UTF-8 becomes U+FFFD, one per maximal invalid subsequence.
        {"\"\xFF\"", "\"\xEF\xBF\xBD\""},
        {"\"a\xE2\x82z\"", "\"a\xEF\xBF\xBDz\""},
        {"\"\xC0\xAF\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\"\\n\xFF\"", "\"\\n\xEF\xBF\xBD\""},
    });
}

// One line break right after the opening bracket is dropped: CR LF, LF or a lone CR count as one,
// but LF CR does not, so [[\n\rx]] keeps the CR. The closing bracket needs as many = as the
// opening one. A [ or [= not followed by a second [ is no value.
TEST(LuaValues, LongStrings) {
    expect_parse_cases({
        {"[[abc]]", R"("abc")"},
        {"[[a\\n'\"]]", R"("a\\n'\"")"},
        {"[==[a]]b]=]c]==]", R"("a]]b]=]c")"},
        {"[=[]]]=]", R"("]]")"},
        {"[[\r\nx]]", R"("x")"},
        {"[[\rx]]", R"("x")"},
        {"[[\nx]]", R"("x")"},
        {"[[\n\rx]]", R"("\rx")"},
        {"[[\n\nx]]", R"("\nx")"},
        {"[[\xFF]]", "\"\xEF\xBF\xBD\""},
        {"[[x", "error 2: unfinished long bracket"},
        {"[==[\r\nx]=]", "error 6: unfinished long bracket"},
        {"[=x", "error 0: expected a value"},
        {"[", "error 0: expected a value"},
    });
}

// The cursor stops on the byte after the value. It passes leading space and comments but not
// trailing ones, so --c\ntrue-- ends at 8, right after true.
TEST(LuaValues, CursorStopsRightAfterTheValue) {
    for (auto [text, end] : Ends{{"  5 ,", 3}, {"{} x", 2}, {"'a'b", 3}, {"[[a]]]", 5}, {"--c\ntrue--", 8}}) {
        LuaCursor cursor{text};
        EXPECT_TRUE(parse_lua(cursor).ok()) << text;
        EXPECT_EQ(cursor.position, end) << text;
    }
}

}  // namespace
}  // namespace vc
