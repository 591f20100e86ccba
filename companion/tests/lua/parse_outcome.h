#pragma once
// Test helpers: the outcome of reading one Lua text as one comparable line, and tables of them.
// Every outcome is taken from both outputs of the reader, which must agree.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.h"
#include "lua/reader.h"
#include "lua/text_reader.h"

namespace vc::test {

// The value in Compact JSON (which keeps 2 and 2.0 apart), or "error <position>: <message>".
inline std::string outcome(LuaResult<Json> const& result) {
    if (!result) return "error " + std::to_string(result.failure().position) + ": " + result.failure().message;
    return compact_json(*result);
}

inline std::string outcome(LuaResult<std::string> const& result) {
    if (!result) return "error " + std::to_string(result.failure().position) + ": " + result.failure().message;
    return *result;
}

// Reads the text with both outputs, each from a fresh cursor: the compact text must equal
// the tree's compact JSON and stop at the same byte, or both must fail alike.
inline std::string parse_outcome(std::string_view text) {
    LuaCursor cursor{text, 0, 0};
    std::string const tree = outcome(parse_lua(cursor));
    LuaCursor text_cursor{text, 0, 0};
    std::string const compact = outcome(parse_lua_compact(text_cursor));
    EXPECT_EQ(compact, tree) << "text output of: " << text;
    if (tree.rfind("error ", 0) != 0) {
        EXPECT_EQ(text_cursor.position, cursor.position) << "text output of: " << text;
    }
    return tree;
}

struct Case {
    std::string_view lua;
    std::string_view expected;
};

// Reads each case's text from a fresh cursor; a failing case names its text.
inline void expect_parse_cases(std::initializer_list<Case> cases) {
    for (auto const& c : cases) {
        EXPECT_EQ(parse_outcome(c.lua), c.expected) << "Lua text: " << c.lua;
    }
}

}  // namespace vc::test
