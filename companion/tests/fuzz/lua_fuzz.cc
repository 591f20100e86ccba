// libFuzzer target for the Lua data reader: finding and reading the global VelmoraDB, reading
// the whole input as one value from a fresh cursor, and reading back a Lua string literal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "lua/reader.h"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view text(reinterpret_cast<char const*>(data), size);
    auto global = vc::read_lua_global(text, "VelmoraDB");
    if (!global && global.failure().position > size) __builtin_trap();

    vc::LuaCursor cursor{text, 0, 0};
    auto value = vc::parse_lua(cursor);
    if (value) {
        if (cursor.position > size || cursor.depth != 0) __builtin_trap();
    } else {
        if (value.failure().position > size) __builtin_trap();
        (void)vc::lua_error_display(value.failure());
    }

    std::string as_text = vc::utf8_lossy(text);
    std::string literal = vc::lua_string_literal(as_text);
    vc::LuaCursor back{literal, 0, 0};
    auto read_back = vc::parse_lua(back);
    if (!read_back || !read_back->is_string() || read_back->get_ref<std::string const&>() != as_text) __builtin_trap();
    return 0;
}
