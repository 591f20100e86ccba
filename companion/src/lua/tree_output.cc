// The value-tree output of the grammar: parse_lua.

#include <algorithm>
#include <charconv>
#include <numeric>
#include <vector>

#include "common/utf8.h"
#include "lua/grammar.h"

namespace vc {
namespace lua {
namespace {

Json scalar_json(Scalar const& s) {
    switch (s.kind) {
        case Scalar::Kind::boolean: return s.boolean;
        case Scalar::Kind::integer: return s.integer;
        case Scalar::Kind::real: return s.real;
        case Scalar::Kind::string: {
            Json out(Json::value_t::string);
            auto& text = out.get_ref<std::string&>();
            text.reserve(s.bytes.size());
            append_utf8_lossy(text, s.bytes);
            return out;
        }
        case Scalar::Kind::null: break;
    }
    return nullptr;
}

// Builds the tree. The fields of every table open at the position sit in one buffer,
// innermost last; each table takes and removes its own tail when it closes.
class TreeOut {
public:
    Json& root() { return root_; }

    void scalar(Scalar const& s) { place(scalar_json(s)); }
    void open() { frames_.push_back(entries_.size()); }
    void key(std::string_view text) { entries_.push_back(Entry{std::string(text), 0, {}}); }
    void positional(std::int64_t counter) { entries_.push_back(Entry{{}, counter, {}}); }
    void close(bool array) {
        std::size_t const first = frames_.back();
        frames_.pop_back();
        place(build_table(first, array));
    }

private:
    // One field of a table being read. Positional fields keep their counter and get their key
    // text only when the table turns out to be an object.
    struct Entry {
        std::string key;
        std::int64_t positional = 0;  // 0 for named and bracketed fields
        Json value;
    };

    void place(Json&& value) {
        if (frames_.empty()) {
            root_ = std::move(value);
        } else {
            entries_.back().value = std::move(value);
        }
    }

    Json build_table(std::size_t first, bool array);

    Json root_;
    std::vector<Entry> entries_;
    std::vector<std::size_t> frames_;  // the first entry of each open table
    std::vector<std::size_t> order_;   // sorting scratch of build_table
};

// An array keeps source order. An object's map is built in key order with hinted inserts, so
// each member costs one node and no search; of equal keys the one read last wins.
Json TreeOut::build_table(std::size_t first, bool array) {
    std::size_t const n = entries_.size() - first;
    auto const begin = entries_.begin() + static_cast<std::ptrdiff_t>(first);
    Json out;
    if (array) {
        out = Json(Json::value_t::array);
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(n);
        for (auto it = begin; it != entries_.end(); ++it) items.push_back(std::move(it->value));
    } else {
        for (auto it = begin; it != entries_.end(); ++it) {
            if (it->positional == 0) continue;
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, it->positional);
            it->key.assign(buf, r.ptr);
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
    return out;
}

}  // namespace
}  // namespace lua

LuaResult<Json> parse_lua(LuaCursor& cursor) {
    lua::TreeOut out;
    if (auto failed = lua::read_value(cursor, out)) return *failed;
    return std::move(out.root());
}

}  // namespace vc
