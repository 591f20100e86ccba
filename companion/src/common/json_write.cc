#include <charconv>
#include <cmath>

#include "common/json.h"

namespace vc {
namespace {

char const kHex[] = "0123456789abcdef";

// 0: unchanged; 1: two-byte escape; 2: six-byte \u00xx escape.
constexpr unsigned char escape_kind(unsigned char c) {
    if (c == '"' || c == '\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D) return 1;
    return c < 0x20 ? 2 : 0;
}

struct EscapeTable {
    unsigned char kind[256];
    constexpr EscapeTable() : kind() {
        for (int c = 0; c < 256; ++c) kind[c] = escape_kind(static_cast<unsigned char>(c));
    }
};
constexpr EscapeTable kEscapes;

template <class Int>
void append_integer(std::string& out, Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

template <class Int>
std::size_t integer_size(Int v) {
    char buf[24];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

std::size_t double_size(double v) {
    std::string s;
    append_json_double(s, v);
    return s.size();
}

void append_scalar(std::string& out, Json const& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: append_integer(out, v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: append_integer(out, v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: append_json_double(out, v.get<double>()); break;
        case Json::value_t::string: append_json_string(out, v.get_ref<std::string const&>()); break;
        case Json::value_t::binary:
        case Json::value_t::discarded:
        default: out += "null"; break;
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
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

std::size_t json_string_size(std::string_view text) {
    std::size_t n = text.size() + 2;
    for (unsigned char c : text) {
        unsigned char kind = kEscapes.kind[c];
        n += kind == 0 ? 0 : kind == 1 ? 1 : 5;
    }
    return n;
}

void append_json_double(std::string& out, double value) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    out.append(text);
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

std::size_t compact_json_size(Json const& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            auto const& obj = v.get_ref<Json::object_t const&>();
            std::size_t n = 2 + (obj.empty() ? 0 : obj.size() - 1);  // braces and commas
            for (auto const& [key, member] : obj) n += json_string_size(key) + 1 + compact_json_size(member);
            return n;
        }
        case Json::value_t::array: {
            auto const& arr = v.get_ref<Json::array_t const&>();
            std::size_t n = 2 + (arr.empty() ? 0 : arr.size() - 1);
            for (auto const& element : arr) n += compact_json_size(element);
            return n;
        }
        case Json::value_t::null: return 4;
        case Json::value_t::boolean: return v.get<bool>() ? 4 : 5;
        case Json::value_t::number_integer: return integer_size(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return integer_size(v.get<std::uint64_t>());
        case Json::value_t::number_float: return double_size(v.get<double>());
        case Json::value_t::string: return json_string_size(v.get_ref<std::string const&>());
        default: return 4;
    }
}

void append_pretty_newline(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void append_pretty_json(std::string& out, Json const& v, int level) {
    switch (v.type()) {
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                break;
            }
            out.push_back('{');
            bool first = true;
            for (auto const& [key, member] : v.get_ref<Json::object_t const&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_pretty_newline(out, level + 1);
                append_json_string(out, key);
                out += ": ";
                append_pretty_json(out, member, level + 1);
            }
            append_pretty_newline(out, level);
            out.push_back('}');
            break;
        }
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                break;
            }
            out.push_back('[');
            bool first = true;
            for (auto const& element : v) {
                if (!first) out.push_back(',');
                first = false;
                append_pretty_newline(out, level + 1);
                append_pretty_json(out, element, level + 1);
            }
            append_pretty_newline(out, level);
            out.push_back(']');
            break;
        }
        default: append_scalar(out, v);
    }
}

std::string pretty_json(Json const& value) {
    std::string out;
    append_pretty_json(out, value, 0);
    return out;
}

bool same_json(Json const& a, Json const& b) {
    auto ta = a.type(), tb = b.type();
    bool ia = ta == Json::value_t::number_integer || ta == Json::value_t::number_unsigned;
    bool ib = tb == Json::value_t::number_integer || tb == Json::value_t::number_unsigned;
    if (ia && ib) {
        if (ta == tb) return a == b;
        // One signed, one unsigned: equal only when the signed one is not negative.
        auto const& s = ta == Json::value_t::number_integer ? a : b;
        auto const& u = ta == Json::value_t::number_integer ? b : a;
        auto sv = s.get<std::int64_t>();
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    if (ta != tb) return false;
    switch (ta) {
        case Json::value_t::number_float: {
            double x = a.get<double>(), y = b.get<double>();
            return x == y && std::signbit(x) == std::signbit(y);
        }
        case Json::value_t::array: {
            auto const& x = a.get_ref<Json::array_t const&>();
            auto const& y = b.get_ref<Json::array_t const&>();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!same_json(x[i], y[i])) return false;
            return true;
        }
        case Json::value_t::object: {
            auto const& x = a.get_ref<Json::object_t const&>();
            auto const& y = b.get_ref<Json::object_t const&>();
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !same_json(i->second, j->second)) return false;
            return true;
        }
        default: return a == b;
    }
}

}  // namespace vc
