#pragma once
// Reads the data subset of Lua that the game writes into saved-variables files
// (tables, strings, numbers, booleans, nil) into the JSON value tree. Never runs Lua.
// Every function here is pure: no file, no state between calls, no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vc {

// One failure of the reader: one of the seventeen fixed messages and a byte offset
// into the text given to the reader.
struct LuaError {
    std::string message;
    std::uint64_t position = 0;
};

// The reader's place in one text. The text is borrowed: the whole file, never a slice.
struct LuaCursor {
    std::string_view text;
    std::uint64_t position = 0;
    std::uint64_t depth = 0;  // tables open at the cursor
};

template <class T>
using LuaResult = Result<T, LuaError>;

// The value assigned to the global `name` by the first line that qualifies (the name at the
// start of a line, then optional TAB/space and a single '='), nullopt when no line does, or
// the failure of parsing that line's value. Later lines are never looked at.
LuaResult<std::optional<Json>> read_lua_global(std::string_view text, std::string_view name);

// Skips space and comments, reads one value and leaves the cursor just after it.
LuaResult<Json> parse_lua(LuaCursor& cursor);

// "Lua parse error at byte {position}: {message}"
std::string lua_error_display(LuaError const& error);

// The text as a double-quoted Lua string literal that reads back as the same text.
std::string lua_string_literal(std::string_view text);

// The failure `message` at byte `position`.
LuaError lua_error(std::string_view message, std::uint64_t position);

}  // namespace vc
