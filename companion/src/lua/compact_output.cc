// The compact-JSON output of the grammar, and parse_lua_compact.

#include "lua/compact_output.h"

#include <algorithm>
#include <charconv>
#include <numeric>

#include "common/utf8.h"
#include "lua/text_reader.h"

namespace vc {
namespace lua {

void CompactOut::append_json_integer(std::string& out, std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void CompactOut::clear() {
    out_.clear();
    tables_.clear();
    fields_.clear();
    keys_.clear();
}

void CompactOut::close(bool array) {
    Table const table = tables_.back();
    tables_.pop_back();
    bool const empty = fields_.size() == table.first_field;
    if (array || table.in_order) {
        // Every field is followed by a comma: the last one becomes the closing bracket.
        out_[table.bracket_at] = array ? '[' : '{';
        if (empty) {
            out_.push_back(']');
        } else {
            out_.back() = array ? ']' : '}';
        }
    } else {
        write_sorted(table);
    }
    fields_.resize(table.first_field);
    keys_.resize(table.first_key_byte);
    end_value();
}

// Writes the table's members again in key order, over its text. Positional fields of a mixed
// table get the decimal text of their counter as their key first.
void CompactOut::write_sorted(Table const& table) {
    auto* const first = fields_.data() + table.first_field;
    std::size_t const n = fields_.size() - table.first_field;
    for (std::size_t i = 0; i < n; ++i) {
        Field& field = first[i];
        if (field.positional == 0) continue;
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, field.positional);
        field.key_at = keys_.size();
        field.key_size = static_cast<std::size_t>(r.ptr - buf);
        keys_.append(buf, r.ptr);
    }
    std::string_view const keys = keys_;
    auto const key_of = [&](std::size_t i) { return keys.substr(first[i].key_at, first[i].key_size); };
    order_.resize(n);
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        int c = key_of(a).compare(key_of(b));
        return c < 0 || (c == 0 && a < b);
    });

    sorted_.clear();
    sorted_.push_back('{');
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t const at = order_[i];
        if (i + 1 < n && key_of(order_[i + 1]) == key_of(at)) continue;  // a later field has this key
        Field const& field = first[at];
        if (field.positional != 0) {
            sorted_.push_back('"');
            sorted_.append(key_of(at));
            sorted_.append("\":");
        }
        sorted_.append(out_, field.field_at, field.value_end - field.field_at);
        sorted_.push_back(',');
    }
    sorted_.back() = '}';
    if (table.bracket_at == 0) {
        out_.swap(sorted_);
    } else {
        out_.resize(table.bracket_at);
        out_.append(sorted_);
    }
}

}  // namespace lua

LuaResult<std::string> parse_lua_compact(LuaCursor& cursor) {
    lua::CompactOut out;
    if (auto failed = lua::read_value(cursor, out)) return *failed;
    return out.text();
}

}  // namespace vc
