/*
 * Gives the tests an independent view of JSON text to check the product's serializer against.
 * compact_json_size predicts the length of the compact form without building it, using the string
 * and double helpers for leaves. pretty_json writes the indented form, one member or element per
 * line, and hands scalars to the compact writer. same_json compares values more strictly than
 * Json's ==, and count_categories counts a batch's entries in a fixed set of data kinds.
 */
#include "support/json_oracle.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace vc {
namespace {

// to_chars writes the digits and any minus sign into a 24-byte buffer, which holds the 20
// characters of the longest int64 or uint64. The result is the number of characters written, so
// -42 gives 3.
template <class Int>
std::size_t integer_size(Int v) {
    char buf[24];
    return static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
}

// The double is formatted by the same routine the writer uses, so its length matches whatever form
// that routine chooses.
std::size_t double_size(double v) {
    std::string s;
    append_json_double(s, v);
    return s.size();
}

}  // namespace

std::size_t compact_json_size(Json const& v) {
    switch (v.type()) {
        case Json::value_t::object: {
            auto const& obj = v.get_ref<Json::object_t const&>();
            // An object starts at 2 for its braces plus one comma between each pair of members.
            // Each member then adds its key's string size, 1 for the colon, and its value's size.
            std::size_t n = 2 + (obj.empty() ? 0 : obj.size() - 1);  // braces and commas
            for (auto const& [key, member] : obj) n += json_string_size(key) + 1 + compact_json_size(member);
            return n;
        }
        case Json::value_t::array: {
            auto const& arr = v.get_ref<Json::array_t const&>();
            // Taking [1,22] as an example: 2 brackets plus 1 comma plus 1 plus 2 digits gives 6.
            std::size_t n = 2 + (arr.empty() ? 0 : arr.size() - 1);
            for (auto const& element : arr) n += compact_json_size(element);
            return n;
        }
        case Json::value_t::null: return 4;
        // The lengths of the words null, true and false.
        case Json::value_t::boolean: return v.get<bool>() ? 4 : 5;
        case Json::value_t::number_integer: return integer_size(v.get<std::int64_t>());
        case Json::value_t::number_unsigned: return integer_size(v.get<std::uint64_t>());
        case Json::value_t::number_float: return double_size(v.get<double>());
        case Json::value_t::string: return json_string_size(v.get_ref<std::string const&>());
        default: return 4;
    }
}

// Empty containers stay on one line as {} or []. Otherwise each member or element goes on its own
// line one level deeper, keys are followed by ": ", and the closing bracket returns to the
// container's own level.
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
        default: append_compact_json(out, v);
    }
}

std::string pretty_json(Json const& value) {
    std::string out;
    append_pretty_json(out, value, 0);
    return out;
}

// Integers compare by value across signed and unsigned storage, so 1 equals 1u, but -1 never
// equals any unsigned value. An integer never equals a float, so 1 differs from 1.0. Floats must
// also agree in sign, which makes 0.0 and -0.0 differ, and NaN never equals itself.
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
    // Past the integer case, values of different types are never equal, even when Json's own ==
    // would find them equal.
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
            // Equal-sized objects are walked side by side in iteration order, which for a sorted
            // object map pairs up the same keys.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !same_json(i->second, j->second)) return false;
            return true;
        }
        default: return a == b;
    }
}

// A batch that is not an object gives an empty map. For each of the 11 kinds, a missing or null
// entry is skipped. An array or object counts its elements, and any other value counts as 1. A
// count of zero is left out, so {"loot":[1,2],"kills":{},"npcs":"x"} gives loot 2 and npcs 1.
std::map<std::string, std::uint64_t> count_categories(Json const& batch) {
    static constexpr std::array<std::string_view, 11> kinds = {
        "loot",   "kills",    "npcs",     "vendors",   "trainers",    "quests",
        "givers", "auctions", "tooltips", "character", "auctionator",
    };
    std::map<std::string, std::uint64_t> counts;
    if (!batch.is_object()) return counts;
    for (std::string_view kind : kinds) {
        auto found = batch.find(kind);
        if (found == batch.end() || found->is_null()) continue;
        std::uint64_t n = found->is_structured() ? found->size() : 1;
        if (n > 0) counts.emplace(kind, n);
    }
    return counts;
}

}  // namespace vc
