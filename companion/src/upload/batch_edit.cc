#include "upload/batch_edit.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace vc {
namespace {

bool empty_auctions(Json const& batch) {
    auto auctions = batch.find("auctions");
    if (auctions == batch.end() || auctions->is_null()) return true;
    return (auctions->is_array() || auctions->is_object()) && auctions->empty();
}

// One top-level member of a compact object: its key as written (quotes included) and the
// whole member text `"key":value`.
struct Member {
    std::string_view key;
    std::string_view text;
};

// Splits the compact text of an object into its top-level members, or nullopt when the text
// is not one well-nested object. Only the structure is checked (strings, brackets, commas);
// scalars are taken as they stand.
class MemberScanner {
public:
    explicit MemberScanner(std::string_view text) : text_(text) {}

    std::optional<std::vector<Member>> members() {
        std::vector<Member> out;
        if (text_.size() < 2 || text_.front() != '{' || text_.back() != '}') return std::nullopt;
        pos_ = 1;
        if (text_.size() == 2) return out;
        while (true) {
            std::size_t const begin = pos_;
            if (!skip_string()) return std::nullopt;
            std::size_t const key_end = pos_;
            if (at() != ':') return std::nullopt;
            ++pos_;
            if (!skip_value()) return std::nullopt;
            out.push_back(Member{text_.substr(begin, key_end - begin), text_.substr(begin, pos_ - begin)});
            if (at() == ',') {
                ++pos_;
                continue;
            }
            if (at() == '}' && pos_ + 1 == text_.size()) return out;
            return std::nullopt;
        }
    }

private:
    char at() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

    bool skip_string() {
        if (at() != '"') return false;
        for (++pos_; pos_ < text_.size(); ++pos_) {
            if (text_[pos_] == '\\') {
                ++pos_;
            } else if (text_[pos_] == '"') {
                ++pos_;
                return true;
            }
        }
        return false;
    }

    bool skip_value() {
        char const first = at();
        if (first == '"') return skip_string();
        if (first != '{' && first != '[') {
            std::size_t const begin = pos_;
            while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}') ++pos_;
            return pos_ > begin;
        }
        std::vector<char> closers;
        while (pos_ < text_.size()) {
            char const c = text_[pos_];
            if (c == '"') {
                if (!skip_string()) return false;
                continue;
            }
            if (c == '{' || c == '[') {
                closers.push_back(c == '{' ? '}' : ']');
            } else if (c == '}' || c == ']') {
                if (closers.empty() || closers.back() != c) return false;
                closers.pop_back();
                if (closers.empty()) {
                    ++pos_;
                    return true;
                }
            }
            ++pos_;
        }
        return false;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The key written as compact JSON sorts after "id". Every escape in a key stands for a byte
// below 0x5D, and its backslash (0x5C) is itself below 'd' and 'i', so comparing the written
// bytes with "id" orders the key exactly as its text would be ordered.
bool key_after_id(std::string_view key) {
    std::string_view const inner = key.substr(1, key.size() - 2);
    return std::string_view::traits_type::compare(inner.data(), "id", std::min<std::size_t>(inner.size(), 2)) > 0 ||
           (inner.size() > 2 && inner.starts_with("id"));
}

std::string edited_as_tree(std::string const& id, Queued const& queued) {
    auto value = queued_batch_value(queued);
    if (!value) return queued.batch;  // not JSON at all: nothing to edit
    edit_batch(*value, id);
    return compact_json(*value);
}

// Gives the edited text of a queued batch to `put` piece by piece, in order.
template <class Put>
void put_edited_batch(std::string const& id, Queued const& queued, Put&& put) {
    std::string_view const text = queued.batch;
    if (text.empty() || text.front() != '{') return put(text);
    auto members = MemberScanner(text).members();
    if (!members) {
        std::string const edited = edited_as_tree(id, queued);
        return put(std::string_view(edited));
    }

    bool has_id = false;
    bool drop_realm = true;  // until a non-empty "auctions" is seen
    for (auto const& m : *members) {
        if (m.key == "\"id\"") has_id = true;
        if (m.key == "\"auctions\"") {
            std::string_view const value = m.text.substr(m.key.size() + 1);
            drop_realm = value == "null" || value == "[]" || value == "{}";
        }
    }
    bool const has_realm = std::any_of(members->begin(), members->end(), [](Member const& m) { return m.key == "\"realm\""; });
    if (has_id && !(drop_realm && has_realm)) return put(text);

    std::string id_member;
    if (!has_id) {
        id_member = "\"id\":";
        append_json_string(id_member, id);
    }
    put(std::string_view("{"));
    bool first = true;
    auto const append = [&](std::string_view piece) {
        if (!first) put(std::string_view(","));
        put(piece);
        first = false;
    };
    for (auto const& m : *members) {
        if (!has_id && key_after_id(m.key)) {
            append(id_member);
            has_id = true;
        }
        if (drop_realm && m.key == "\"realm\"") continue;
        append(m.text);
    }
    if (!has_id) append(id_member);
    put(std::string_view("}"));
}

}  // namespace

void edit_batch(Json& batch, std::string const& id) {
    if (!batch.is_object()) return;
    if (!batch.contains("id")) batch["id"] = id;
    if (empty_auctions(batch)) batch.erase("realm");
}

std::string edited_batch_text(std::string const& id, Queued const& queued) {
    std::string out;
    out.reserve(queued.batch.size() + id.size() + 8);
    append_edited_batch(out, id, queued);
    return out;
}

void append_edited_batch(std::string& out, std::string const& id, Queued const& queued) {
    put_edited_batch(id, queued, [&out](std::string_view piece) { out += piece; });
}

std::size_t edited_batch_size(std::string const& id, Queued const& queued) {
    std::size_t size = 0;
    put_edited_batch(id, queued, [&size](std::string_view piece) { size += piece.size(); });
    return size;
}

}  // namespace vc
