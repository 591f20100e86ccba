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

std::string id_member(std::string const& id) {
    std::string out = "\"id\":";
    append_json_string(out, id);
    return out;
}

}  // namespace

void edit_batch(Json& batch, std::string const& id) {
    if (!batch.is_object()) return;
    if (!batch.contains("id")) batch["id"] = id;
    if (empty_auctions(batch)) batch.erase("realm");
}

BatchEdit plan_batch_edit(std::string const& id, Queued const& queued) {
    BatchEdit edit;
    std::string_view const text = queued.batch;
    edit.size = text.size();
    if (text.empty() || text.front() != '{') return edit;
    auto members = MemberScanner(text).members();
    if (!members) {
        edit.form = BatchEdit::Form::tree;
        edit.size = edited_as_tree(id, queued).size();
        return edit;
    }

    bool has_id = false;
    bool drop_realm = true;  // until a non-empty "auctions" is seen
    bool has_realm = false;
    for (auto const& m : *members) {
        if (m.key == "\"id\"") has_id = true;
        if (m.key == "\"realm\"") has_realm = true;
        if (m.key == "\"auctions\"") {
            std::string_view const value = m.text.substr(m.key.size() + 1);
            drop_realm = value == "null" || value == "[]" || value == "{}";
        }
    }
    if (has_id && !(drop_realm && has_realm)) return edit;

    // Runs of members kept side by side, split where "realm" goes and where "id" comes in.
    edit.form = BatchEdit::Form::pieces;
    std::size_t const id_size = has_id ? 0 : id_member(id).size();
    bool run_open = false;
    auto const close_run = [&] { run_open = false; };
    bool overflow = false;  // only a text with a repeated key splits into more pieces
    auto const add_piece = [&](BatchEdit::Piece piece) {
        if (edit.count == edit.pieces.size()) {
            overflow = true;
            return;
        }
        edit.pieces[edit.count++] = piece;
    };
    for (auto const& m : *members) {
        if (!has_id && key_after_id(m.key)) {
            close_run();
            add_piece(BatchEdit::Piece{BatchEdit::kIdMember, BatchEdit::kIdMember});
            has_id = true;
        }
        if (drop_realm && m.key == "\"realm\"") {
            close_run();
            continue;
        }
        std::size_t const from = static_cast<std::size_t>(m.text.data() - text.data());
        if (run_open && !overflow) {
            edit.pieces[edit.count - 1].to = from + m.text.size();
        } else {
            add_piece(BatchEdit::Piece{from, from + m.text.size()});
            run_open = true;
        }
    }
    if (!has_id) add_piece(BatchEdit::Piece{BatchEdit::kIdMember, BatchEdit::kIdMember});
    if (overflow) {
        edit = BatchEdit{BatchEdit::Form::tree, {}, 0, edited_as_tree(id, queued).size()};
        return edit;
    }

    edit.size = 2 + (edit.count > 0 ? edit.count - 1u : 0u);
    for (std::uint8_t p = 0; p < edit.count; ++p) {
        auto const& piece = edit.pieces[p];
        edit.size += piece.from == BatchEdit::kIdMember ? id_size : piece.to - piece.from;
    }
    return edit;
}

void append_edited_batch(std::string& out, std::string const& id, Queued const& queued, BatchEdit const& edit) {
    switch (edit.form) {
        case BatchEdit::Form::as_is: out += queued.batch; return;
        case BatchEdit::Form::tree: out += edited_as_tree(id, queued); return;
        case BatchEdit::Form::pieces: break;
    }
    std::string_view const text = queued.batch;
    out.push_back('{');
    for (std::uint8_t p = 0; p < edit.count; ++p) {
        if (p > 0) out.push_back(',');
        auto const& piece = edit.pieces[p];
        if (piece.from == BatchEdit::kIdMember) {
            out += id_member(id);
        } else {
            out += text.substr(piece.from, piece.to - piece.from);
        }
    }
    out.push_back('}');
}

std::string edited_batch_text(std::string const& id, Queued const& queued) {
    BatchEdit const edit = plan_batch_edit(id, queued);
    std::string out;
    out.reserve(edit.size);
    append_edited_batch(out, id, queued, edit);
    return out;
}

}  // namespace vc
