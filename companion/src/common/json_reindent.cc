/*
 * Turns compact JSON text into the pretty layout in one pass over its bytes, without parsing it
 * into a tree. Strings are copied whole, so braces, commas and colons inside them never count as
 * structure. Every other byte moves a depth counter, and append_pretty_newline turns that depth,
 * added to the caller's level, into a line break and indent.
 */
#include "common/json_reindent.h"

#include "common/json.h"

namespace vc {
namespace {

bool is_structural(char c) {
    return c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':' || c == '"';
}

// The end of the string literal that starts at `open` (one past its closing quote).
std::size_t string_end(std::string_view text, std::size_t open) {
    std::size_t i = open + 1;
    for (;;) {
        // After a backslash the index jumps two bytes, so an escaped quote never ends the literal.
        // An unterminated literal runs to the end of the text.
        i = text.find_first_of("\"\\", i);
        if (i == std::string_view::npos) return text.size();
        if (text[i] == '"') return i + 1;
        i += 2;  // an escape: the next byte never ends the string
        if (i >= text.size()) return text.size();
    }
}

}  // namespace

void append_pretty_from_compact(std::string& out, std::string_view compact, int level) {
    int depth = 0;  // containers opened by this text and not yet closed
    std::size_t i = 0;
    while (i < compact.size()) {
        char c = compact[i];
        switch (c) {
            case '"': {
                std::size_t end = string_end(compact, i);
                out.append(compact, i, end - i);
                i = end;
                break;
            }
            case '{':
            case '[': {
                char close = c == '{' ? '}' : ']';
                out.push_back(c);
                // An empty container stays as {} or [] on one line, and the depth is not raised,
                // so no indented blank line is written between the brackets.
                if (i + 1 < compact.size() && compact[i + 1] == close) {
                    out.push_back(close);
                    i += 2;
                } else {
                    ++depth;
                    append_pretty_newline(out, level + depth);
                    ++i;
                }
                break;
            }
            case '}':
            case ']':
                // The guard keeps a stray closer from driving the depth below zero. For {"a":1} at
                // level 0, the closer ends at depth 0, on a line of its own with no indent.
                if (depth > 0) --depth;
                append_pretty_newline(out, level + depth);
                out.push_back(c);
                ++i;
                break;
            case ',':
                out.push_back(',');
                append_pretty_newline(out, level + depth);
                ++i;
                break;
            case ':':
                out += ": ";
                ++i;
                break;
            default: {
                std::size_t end = i;
                while (end < compact.size() && !is_structural(compact[end])) ++end;
                out.append(compact, i, end - i);
                i = end;
            }
        }
    }
}

}  // namespace vc
