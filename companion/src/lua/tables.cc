// Tables: fields, bracketed keys, and the array or object a table becomes.

#include <algorithm>
#include <charconv>
#include <numeric>

#include "lua/parser.h"

namespace vc::lua {
namespace {

void append_integer(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

bool Parser::table(Json& out) {
    std::uint64_t const open = pos_;
    if (++depth_ > kMaxDepth) return fail("tables nested too deep", open);
    ++pos_;
    std::size_t const first = entries_.size();
    bool array = true;
    std::int64_t counter = 1;
    for (;;) {
        if (!skip_space()) return false;
        if (pos_ >= size_) return fail("unfinished table", size_);
        char const c = data_[pos_];
        if (c == '}') {
            ++pos_;
            --depth_;
            build_table(out, first, array);
            return true;
        }

        std::size_t const index = entries_.size();
        entries_.emplace_back();
        bool positional = true;
        if (c == '[' && opener_level(pos_) < 0) {
            ++pos_;
            if (!bracketed_key(index)) return false;
            positional = false;
        } else if (has_class(c, kNameStart)) {
            // A name followed by '=' (not "==") names the field; anything else is read again
            // from the field's start as a positional value.
            std::uint64_t const field = pos_;
            std::string_view name = identifier();
            if (name != "nil" && name != "true" && name != "false" && skip_space() && pos_ < size_ &&
                data_[pos_] == '=' && (pos_ + 1 >= size_ || data_[pos_ + 1] != '=')) {
                ++pos_;
                entries_[index].key.assign(name);
                positional = false;
            } else {
                pos_ = field;
            }
        }
        if (positional) {
            entries_[index].positional = counter++;
        } else {
            array = false;
        }

        // The entries may move while the value is read (its own tables add to them).
        Json v;
        if (!value(v)) return false;
        entries_[index].value = std::move(v);

        if (!skip_space()) return false;
        if (pos_ >= size_) return fail("expected , or }", size_);
        char const sep = data_[pos_];
        if (sep == ',' || sep == ';') {
            ++pos_;
        } else if (sep != '}') {
            return fail("expected , or }", pos_);
        }
    }
}

// After the '[': the key's value, ']' and '='; the key's text goes to entry `index`.
bool Parser::bracketed_key(std::size_t index) {
    if (!skip_space()) return false;
    if (pos_ < size_ && (data_[pos_] == '"' || data_[pos_] == '\'')) {
        // A quoted key needs no value of its own, and reading it adds no entries.
        if (!quoted(entries_[index].key)) return false;
    } else {
        Json k;
        if (!value(k)) return false;  // may add entries and move them
        std::string& key = entries_[index].key;
        switch (k.type()) {
            case Json::value_t::string: key = std::move(k.get_ref<std::string&>()); break;
            case Json::value_t::number_integer: append_integer(key, k.get<std::int64_t>()); break;
            case Json::value_t::number_float: append_json_double(key, k.get<double>()); break;
            case Json::value_t::boolean: key = k.get<bool>() ? "true" : "false"; break;
            default: return fail("unsupported table key", pos_);
        }
    }
    if (!skip_space()) return false;
    if (pos_ >= size_ || data_[pos_] != ']') return fail("expected ]", pos_);
    ++pos_;
    if (!skip_space()) return false;
    if (pos_ >= size_ || data_[pos_] != '=') return fail("expected =", pos_);
    ++pos_;
    return true;
}

// Turns the entries from `first` on into the table's value and drops them. An array keeps
// source order. An object's map is built in key order with hinted inserts, so each member
// costs one node and no search; of equal keys the one read last wins.
void Parser::build_table(Json& out, std::size_t first, bool array) {
    std::size_t const n = entries_.size() - first;
    auto const begin = entries_.begin() + static_cast<std::ptrdiff_t>(first);
    if (array) {
        out = Json(Json::value_t::array);
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(n);
        for (auto it = begin; it != entries_.end(); ++it) items.push_back(std::move(it->value));
    } else {
        for (auto it = begin; it != entries_.end(); ++it) {
            if (it->positional != 0) append_integer(it->key, it->positional);
        }
        order_.resize(n);
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        Entry const* e = &*begin;
        std::sort(order_.begin(), order_.end(), [e](std::size_t a, std::size_t b) {
            int c = e[a].key.compare(e[b].key);
            return c < 0 || (c == 0 && a < b);
        });
        out = Json(Json::value_t::object);
        auto& members = out.get_ref<Json::object_t&>();
        for (std::size_t i = 0; i < n; ++i) {
            Entry& entry = begin[static_cast<std::ptrdiff_t>(order_[i])];
            if (i + 1 < n && begin[static_cast<std::ptrdiff_t>(order_[i + 1])].key == entry.key) continue;
            members.emplace_hint(members.end(), std::move(entry.key), std::move(entry.value));
        }
    }
    entries_.erase(begin, entries_.end());
}

}  // namespace vc::lua
