#pragma once
// The grammar of the Lua data reader, written once for all of its outputs. Internal to src/lua/.
//
// Grammar reads values and tables and hands what it meets to an output: the value tree
// (tree_output.cc), compact JSON text (compact_output.h) or the group reader's routing
// (group_reader.cc). Every failure message and position, the number forms, the key texts and
// the depth limit are decided here; an output only writes down what it is given. An output is
// any class with these members:
//
//   void scalar(Scalar const&)     a value that is not a table
//   void open()                    a table begins (the depth limit already checked)
//   void key(std::string_view)     the next field has this key text (named or bracketed);
//                                  the view lasts only for the call
//   void positional(std::int64_t)  the next field is positional, with this counter
//   void close(bool array)         the table ends; `array`: none of its fields had a key
//
// After key() or positional() comes exactly one value: one scalar(), or open() ... close().
// Values are read by recursion, one level per open table; the frames on that path keep few
// locals, so 256 levels fit well inside a 512 KiB thread stack.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lua/scanner.h"

namespace vc::lua {

inline constexpr std::uint64_t kMaxDepth = 256;

// A value that is not a table.
struct Scalar {
    enum class Kind : unsigned char { null, boolean, integer, real, string };
    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    double real = 0;  // always finite
    // A string's bytes before invalid UTF-8 is replaced (the output does that); they point into
    // the text or into the grammar's scratch and last until the next string is read.
    std::string_view bytes;
};

// The output a bracketed key is read into: its scalar, or the note that it was a table (whose
// own fields are read, and dropped, like any other).
struct KeyValue {
    Scalar scalar_value;
    bool table = false;
    int open_tables = 0;

    void scalar(Scalar const& s) {
        if (open_tables == 0) scalar_value = s;
    }
    void open() {
        table = true;
        ++open_tables;
    }
    void key(std::string_view) {}
    void positional(std::int64_t) {}
    void close(bool) { --open_tables; }
};

class Grammar : public Scanner {
public:
    Grammar(std::string_view text, std::uint64_t position, std::uint64_t depth)
        : Scanner(text, position), depth_(depth) {}

    std::uint64_t depth() const { return depth_; }

    // Skips space and comments and reads one value into `out`; false on failure, with the
    // failure in error(). The position then stands just after the value.
    template <class Out>
    bool value(Out& out) {
        if (!skip_space()) return false;
        if (pos_ >= size_) return fail("expected a value, found the end", size_);
        if (data_[pos_] == '{') return table(out);
        Scalar s;
        if (!scalar(s)) return false;
        out.scalar(s);
        return true;
    }

private:
    template <class Out>
    bool table(Out& out);

    // A name followed by '=' (not "==") at a field's start: the name, the position after the
    // '='. Otherwise an empty view and the position unmoved.
    std::string_view field_name();
    // After a bracketed key's '[': its value, ']' and '='; the key's text goes to key_.
    bool bracketed_key();

    // The leaf readers; each starts at the value's first byte.
    bool scalar(Scalar& out);
    bool quoted(std::string_view& bytes);
    bool long_string(std::string_view& bytes);
    bool number(Scalar& out);
    bool word(Scalar& out);
    bool escaped(std::uint64_t& at);

    std::uint64_t depth_;
    std::string bytes_;  // raw bytes of a string with escapes
    std::string key_;    // the text of the bracketed key read last
};

template <class Out>
bool Grammar::table(Out& out) {
    std::uint64_t const open = pos_;
    if (++depth_ > kMaxDepth) return fail("tables nested too deep", open);
    ++pos_;
    out.open();
    bool array = true;
    std::int64_t counter = 1;
    for (;;) {
        if (!skip_space()) return false;
        if (pos_ >= size_) return fail("unfinished table", size_);
        char const c = data_[pos_];
        if (c == '}') {
            ++pos_;
            --depth_;
            out.close(array);
            return true;
        }

        if (c == '[' && opener_level(pos_) < 0) {
            ++pos_;
            if (!bracketed_key()) return false;
            out.key(key_);
            array = false;
        } else if (std::string_view name = field_name(); !name.empty()) {
            out.key(name);
            array = false;
        } else {
            // Anything else is a positional value, read from the field's start.
            out.positional(counter++);
        }
        if (!value(out)) return false;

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

// Reads one value at the cursor into `out` and moves the cursor as parse_lua does; the
// failure, if any.
template <class Out>
std::optional<LuaError> read_value(LuaCursor& cursor, Out& out) {
    Grammar grammar(cursor.text, cursor.position, cursor.depth);
    bool const ok = grammar.value(out);
    cursor.position = grammar.position();
    cursor.depth = grammar.depth();
    if (ok) return std::nullopt;
    return grammar.error();
}

// The position just after the '=' of the first line that assigns the global `name` (where its
// value is read from), or nullopt when no line qualifies.
std::optional<std::uint64_t> find_global(std::string_view text, std::string_view name);

}  // namespace vc::lua
