#pragma once
// The compact-JSON output of the grammar: the text compact_json would give for the value
// tree, written as the Lua text is read, without the tree. Internal to src/lua/.
//
// Each table is held until its '}', when it is known to be an array or an object: its fields
// are written one after the other as they come, followed by a comma, behind one byte kept for
// the bracket. An array, and an object whose keys came in strictly increasing byte order, are
// then finished where they stand; any other object is written again with its members in key
// order, of equal keys the last one read. So a table's text is copied once for each object
// around it that was not already in order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "lua/grammar.h"

namespace vc::lua {

class CompactOut {
public:
    // The text of the outermost value, once it has been read.
    std::string const& text() const { return out_; }
    // Forgets the value read last; the buffers keep their room for the next one.
    void clear();

    void scalar(Scalar const& s) {
        switch (s.kind) {
            case Scalar::Kind::null: out_ += "null"; break;
            case Scalar::Kind::boolean: out_ += s.boolean ? "true" : "false"; break;
            case Scalar::Kind::integer: append_json_integer(out_, s.integer); break;
            case Scalar::Kind::real: append_json_double(out_, s.real); break;
            case Scalar::Kind::string: append_json_string_lossy(out_, s.bytes); break;
        }
        end_value();
    }

    void open() {
        tables_.push_back(Table{out_.size(), fields_.size(), keys_.size(), true});
        out_.push_back('[');
    }

    void key(std::string_view text) {
        Table& table = tables_.back();
        if (table.in_order && fields_.size() > table.first_field) {
            Field const& last = fields_.back();
            if (last.positional != 0 || std::string_view(keys_).substr(last.key_at, last.key_size) >= text) {
                table.in_order = false;
            }
        }
        std::size_t const key_at = keys_.size();
        keys_.append(text);
        std::size_t const field_at = out_.size();
        append_json_string(out_, text);
        out_.push_back(':');
        fields_.push_back(Field{key_at, text.size(), 0, field_at, out_.size(), 0});
    }

    void positional(std::int64_t counter) {
        tables_.back().in_order = false;
        fields_.push_back(Field{0, 0, counter, out_.size(), out_.size(), 0});
    }

    void close(bool array);

private:
    // One field of an open table: its key's bytes in keys_, and where its text stands in out_
    // (`"key":` from field_at, the value from value_at to value_end, then a comma).
    struct Field {
        std::size_t key_at, key_size;
        std::int64_t positional;  // the counter of a positional field, else 0
        std::size_t field_at, value_at, value_end;
    };
    struct Table {
        std::size_t bracket_at;  // the byte kept for '[' or '{'
        std::size_t first_field;
        std::size_t first_key_byte;
        bool in_order;  // keyed fields only, in strictly increasing key order
    };

    static void append_json_integer(std::string& out, std::int64_t value);

    // A value has ended: inside a table it is its current field's, and a comma follows it.
    void end_value() {
        if (tables_.empty()) return;
        fields_.back().value_end = out_.size();
        out_.push_back(',');
    }

    void write_sorted(Table const& table);

    std::string out_;
    std::vector<Table> tables_;       // the open tables, innermost last
    std::vector<Field> fields_;       // the fields of every open table, innermost last
    std::string keys_;                // their keys' bytes
    std::vector<std::size_t> order_;  // scratch of write_sorted
    std::string sorted_;              // scratch of write_sorted
};

}  // namespace vc::lua
