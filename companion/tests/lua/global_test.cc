// Finding a global, the error display, Lua string literals and the inner operations.

#include <gtest/gtest.h>

#include "lua/parse_outcome.h"

namespace vc {
namespace {

using test::Case;

// Turns read_lua_global's three outcomes into one comparable line: a failure as its byte position
// and message, "absent" when no line qualifies, otherwise the value as compact JSON.
std::string global_outcome(std::string_view text, std::string_view name) {
    auto result = read_lua_global(text, name);
    if (!result) return "error " + std::to_string(result.failure().position) + ": " + result.failure().message;
    if (!result->has_value()) return "absent";
    return compact_json(**result);
}

// The cases pin the rule: the name must start a line (after \n or \r, or at the text's start),
// with no indent, "local", prefix or BOM. It must be whole, not part of a longer name. It is
// followed by spaces or tabs, one "=", then a value. Comments may come before the value and any
// text after it is ignored.
TEST(LuaGlobal, SearchRules) {
    for (auto const& c : std::initializer_list<Case>{
             {"DB = 1", "1"},
             {"DB=1", "1"},
             {"DB \t = \t1", "1"},
             {"DB = --[[ note ]] -- note\n 5", "5"},
             {"DB = 1 and more text", "1"},
             {"x = 2\nDB = {1}", "[1]"},
             {"x = 2\rDB = 3", "3"},
             {" DB = 1", "absent"},
             {"\tDB = 1", "absent"},
             {"local DB = 1", "absent"},
             {"DBx = 1", "absent"},
             {"DB_ = 1", "absent"},
             {"DB1 = 1", "absent"},
             {"xDB = 1", "absent"},
             {"DB == 1", "absent"},
             {"DB\n= 1", "absent"},
             {"DB : 1", "absent"},
             {"DB  ", "absent"},
             {"DB", "absent"},
             {"x = 1\nDB", "absent"},
             {"", "absent"},
             {"DB =", "error 4: expected a value, found the end"},
             {"DB=", "error 3: expected a value, found the end"},
             {"local DB = 1\nDB = 2", "2"},
             {"DB == 1\nDB = 2", "2"},
             {"DBDB = 1\nDB = 2", "2"},
             {"\xEF\xBB\xBF"
              "DB = 1",
              "absent"},
             {"\xEF\xBB\xBF"
              "DB = 1\nDB = 2",
              "2"},
             // The first qualifying line decides, even when it fails and a later one would not.
             {"DB = +1\nDB = 2", "error 5: expected a value"},
             {"DB = 1\nDB = 2", "1"},
             // Positions count from the start of the whole text.
             {"x = 1\nDB = {1 2}", "error 14: expected , or }"},
         }) {
        // Every case looks for the global named "DB", so names such as "DBx" or "xDB" test the
        // whole-name match.
        EXPECT_EQ(global_outcome(c.lua, "DB"), c.expected) << "Lua text: " << c.lua;
    }
}

TEST(LuaGlobal, ErrorDisplay) {
    // The display puts the byte position before the message, so position 14 and "expected , or }"
    // read "at byte 14: expected , or }".
    EXPECT_EQ(lua_error_display(lua_error("expected , or }", 14)), "Lua parse error at byte 14: expected , or }");
}

// Quotes and backslashes get a backslash, and tab, newline and carriage return their letter
// escapes. Other control bytes and 127 become three-digit decimals such as \001. Apostrophes and
// bytes from 128 up stay as they are.
TEST(LuaStringLiteral, EscapesAndReadsBack) {
    EXPECT_EQ(lua_string_literal("a\"b\\c\td\x01"
                                 "e"),
              R"("a\"b\\c\td\001e")");
    EXPECT_EQ(lua_string_literal("\n\r\x1f\x7f'"), R"("\n\r\031\127'")");
    EXPECT_EQ(lua_string_literal("1700000000-1"), R"("1700000000-1")");
    EXPECT_EQ(lua_string_literal("\xC3\xA9\xE2\x82\xAC"), "\"\xC3\xA9\xE2\x82\xAC\"");
    EXPECT_EQ(lua_string_literal(""), R"("")");

    std::string every_ascii;
    // Bytes 0 to 127, so every escape form and every plain ASCII character go through the round
    // trip below.
    for (int c = 0; c < 128; ++c) every_ascii.push_back(static_cast<char>(c));
    // A digit right after a decimal escape must not join it.
    for (std::string const& text : {every_ascii,
                                    std::string("\x01"
                                                "23"),
                                    std::string("\xF0\x9F\x98\x80 ok")}) {
        std::string literal = lua_string_literal(text);
        LuaCursor cursor{literal};
        auto back = parse_lua(cursor);
        ASSERT_TRUE(back.ok()) << literal;
        EXPECT_EQ(back->get<std::string>(), text) << literal;
        // The cursor must stop right after the closing quote, so the whole literal is one value
        // with nothing left over.
        EXPECT_EQ(cursor.position, literal.size());
    }
}

}  // namespace
}  // namespace vc
