/*
 * Finds where saved-variables text assigns a global and reads that value, and quotes text back as
 * a Lua string literal. find_global tries each occurrence of the name until one starts a line, is
 * a whole name and is followed by optional blanks and a single '='. read_lua_global then reads the
 * value from just after that '=' at depth 0.
 */
#include "lua/reader.h"

#include "lua/grammar.h"

namespace vc {

std::optional<std::uint64_t> lua::find_global(std::string_view text, std::string_view name) {
    auto const is_blank = [](char c) { return c == ' ' || c == '\t'; };
    for (std::size_t from = 0;;) {
        std::size_t const at = text.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        // Searching again from one past the match also tries occurrences that overlap this one.
        from = at + 1;
        // A match must start the text or follow LF or CR.
        if (at > 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;
        std::size_t p = at + name.size();
        // "foobar =" does not match the name "foo", and neither does a name at the very end of the
        // text.
        if (p >= text.size() || has_class(text[p], kNameChar)) continue;
        while (p < text.size() && is_blank(text[p])) ++p;
        if (p >= text.size() || text[p] != '=') continue;
        // "x == 1" is a comparison, not an assignment.
        if (p + 1 < text.size() && text[p + 1] == '=') continue;
        return p + 1;
    }
}

LuaResult<std::optional<Json>> read_lua_global(std::string_view text, std::string_view name) {
    auto const start = lua::find_global(text, name);
    if (!start) return std::optional<Json>();
    // The first line that qualifies is the answer, whether or not its value reads.
    LuaCursor cursor{text, *start, 0};
    auto value = parse_lua(cursor);
    if (!value) return value.failure();
    return std::optional<Json>(std::move(*value));
}

std::string lua_string_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        auto const b = static_cast<unsigned char>(c);
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                // Control bytes and DEL become fixed three-digit decimal escapes (byte 1 is
                // "\001"), so a digit after them cannot join the escape; bytes from 128 up are
                // copied unchanged.
                if (b < 32 || b == 127) {
                    out.push_back('\\');
                    out.push_back(static_cast<char>('0' + b / 100));
                    out.push_back(static_cast<char>('0' + b / 10 % 10));
                    out.push_back(static_cast<char>('0' + b % 10));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace vc
