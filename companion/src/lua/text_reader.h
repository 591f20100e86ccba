#pragma once
// The Lua data reader's text output: compact JSON written straight from the Lua text, with
// no value tree in between. It gives what compact_json gives for the tree of parse_lua (the
// same texts, the same failures at the same positions); only the memory and the time differ.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lua/reader.h"

namespace vc {

// parse_lua, giving compact_json of the value.
LuaResult<std::string> parse_lua_compact(LuaCursor& cursor);

// What read_lua_group meets while it reads, in source order. Nothing it hands out is final
// until the read has succeeded: a later field may replace an earlier one, and a failure
// voids everything.
class LuaGroupSink {
public:
    virtual ~LuaGroupSink() = default;
    // A field of the root table has been read: its key (a positional field's counter in
    // decimal) and, when its value is a string, that text; nullptr for any other value.
    virtual void root_field(std::string_view key, std::string const* string) = 0;
    // A root field named as the group whose value is a table begins: what an earlier such
    // field gave is void.
    virtual void group_opened() = 0;
    // A field of the group table begins, with this key (a positional one's counter in
    // decimal): whether its value's compact text is wanted.
    virtual bool wants_text(std::string_view key) = 0;
    // That field has been read. `object`: its value is a table with keys (never the empty
    // table). `text`: its compact JSON when wanted and an object, else empty.
    virtual void member(std::string_view key, bool object, std::string text) = 0;
    // The reader will not look at the text before `position` again.
    virtual void passed(std::uint64_t /*position*/) {}
};

struct LuaGroupShape {
    bool root_object = false;   // the global's value is a table with keys
    bool group_object = false;  // its last field named as the group is a table with keys
};

// Reads the global `name` as read_lua_global does, handing the members of its root field
// `group` to `sink` as compact texts; every other value is read and checked, not kept.
// nullopt when no line assigns the global.
LuaResult<std::optional<LuaGroupShape>> read_lua_group(std::string_view text, std::string_view name,
                                                       std::string_view group, LuaGroupSink& sink);

}  // namespace vc
