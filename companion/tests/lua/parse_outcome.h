#pragma once
// Test helpers: the outcome of reading one Lua text as one comparable line, and tables of them.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.h"
#include "lua/reader.h"

namespace vc::test {

// The value in Compact JSON (which keeps 2 and 2.0 apart), or "error <position>: <message>".
inline std::string outcome(LuaResult<Json> const& result) {
    if (!result) return "error " + std::to_string(result.failure().position) + ": " + result.failure().message;
    return compact_json(*result);
}

inline std::string parse_outcome(std::string_view text) {
    LuaCursor cursor{text, 0, 0};
    return outcome(parse_lua(cursor));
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
