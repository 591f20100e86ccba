// libFuzzer target for the Lua reader's text output against its value tree: the whole input
// read as one value from a fresh cursor, and the global VelmoraDB read as a group of batches
// while the text already passed is destroyed. Each must give what the tree gives: the same
// texts, or the same failure at the same byte.

#include <cstddef>
#include <cstdint>

#include "common/json.h"
#include "fuzz/fuzz_check.h"
#include "lua/group_outcome.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text = vc::fuzz::bytes_of(data, size);

    vc::LuaCursor tree_cursor{text, 0, 0};
    auto tree = vc::parse_lua(tree_cursor);
    vc::LuaCursor text_cursor{text, 0, 0};
    auto compact = vc::parse_lua_compact(text_cursor);
    VC_REQUIRE(tree.ok() == compact.ok());
    if (tree) {
        VC_REQUIRE(*compact == vc::compact_json(*tree));
        VC_REQUIRE(text_cursor.position == tree_cursor.position);
    } else {
        VC_REQUIRE(compact.failure().message == tree.failure().message);
        VC_REQUIRE(compact.failure().position == tree.failure().position);
    }

    VC_REQUIRE(vc::test::text_group_outcome(text, "VelmoraDB", "batches", true) ==
               vc::test::tree_group_outcome(text, "VelmoraDB", "batches"));
    return 0;
}
