/*
 * Writes Json values and raw text as JSON: strings with minimal escapes, numbers through
 * std::to_chars, and whole trees in compact form with no white space. A byte table built at
 * compile time is read by both append_json_string and json_string_size, so the predicted size
 * matches the bytes written. append_pretty_newline gives the line break and two-space indent that
 * the pretty writers share.
 */
#include <charconv>

#include "common/json.h"
#include "common/utf8.h"

namespace vc {
namespace {

char const kHex[] = "0123456789abcdef";

// 0: unchanged; 1: two-byte escape; 2: six-byte \u00xx escape.
constexpr unsigned char escape_kind(unsigned char c) {
    if (c == '"' || c == '\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D) return 1;
    return c < 0x20 ? 2 : 0;
}

// The table is filled in a constant expression, so the string loop classifies each byte with a
// single array read.
struct EscapeTable {
    unsigned char kind[256];
    constexpr EscapeTable() : kind() {
        for (int c = 0; c < 256; ++c) kind[c] = escape_kind(static_cast<unsigned char>(c));
    }
};
constexpr EscapeTable kEscapes;

template <class Int>
void append_integer(std::string& out, Int v) {
    // 24 bytes hold any 64-bit integer in decimal, which is at most 20 digits plus a minus sign.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_scalar(std::string& out, Json const& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: append_integer(out, v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: append_integer(out, v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: append_json_double(out, v.get<double>()); break;
        case Json::value_t::string: append_json_string(out, v.get_ref<std::string const&>()); break;
        // Kinds with no JSON text form are written as null.
        case Json::value_t::binary:
        case Json::value_t::discarded:
        default: out += "null"; break;
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    // run marks the first byte not yet copied. Plain bytes are appended in one block when an
    // escape or the end of the text is reached, rather than byte by byte.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned char kind = kEscapes.kind[c];
        if (kind == 0) continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        out.push_back('\\');
        switch (c) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case 0x08: out.push_back('b'); break;
            case 0x09: out.push_back('t'); break;
            case 0x0A: out.push_back('n'); break;
            case 0x0C: out.push_back('f'); break;
            case 0x0D: out.push_back('r'); break;
            default:
                out += "u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 15]);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

void append_json_string_lossy(std::string& out, std::string_view bytes) {
    // Invalid input has each bad stretch replaced by U+FFFD before escaping, so the output is
    // always UTF-8.
    if (is_valid_utf8(bytes)) {
        append_json_string(out, bytes);
    } else {
        append_json_string(out, utf8_lossy(bytes));
    }
}

std::size_t json_string_size(std::string_view text) {
    // The count starts with two bytes for the quotes. A two-byte escape adds one more byte and a
    // six-byte escape adds five. Example: a"b has 3 bytes, plus 2 for the quotes, plus 1 for the
    // escape, giving 6.
    std::size_t n = text.size() + 2;
    for (char c : text) {
        unsigned char kind = kEscapes.kind[static_cast<unsigned char>(c)];
        n += kind == 0 ? 0 : kind == 1 ? 1 : 5;
    }
    return n;
}

void append_json_double(std::string& out, double value) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(text);
    // to_chars writes the shortest text that reads back as the same double, and for a whole number
    // that text has no point: 3.0 prints as 3. Appending .0 keeps such a value a float when it is
    // read back.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_compact_json(std::string& out, Json const& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto const& [key, member] : v.get_ref<Json::object_t const&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_json_string(out, key);
                out.push_back(':');
                append_compact_json(out, member);
            }
            out.push_back('}');
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (auto const& element : v) {
                if (!first) out.push_back(',');
                first = false;
                append_compact_json(out, element);
            }
            out.push_back(']');
            break;
        }
        default: append_scalar(out, v);
    }
}

std::string compact_json(Json const& value) {
    std::string out;
    append_compact_json(out, value);
    return out;
}

void append_pretty_newline(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

}  // namespace vc
