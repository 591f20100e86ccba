#pragma once
// The value reader behind parse_lua. Internal to src/lua/.
//
// Values are read by recursion, one level per open table. The frames on that path
// (value, table) keep few locals, so 256 levels fit well inside a 512 KiB thread stack;
// strings and numbers are read by separate leaf functions.

#include <cstdint>
#include <string>
#include <vector>

#include "lua/scanner.h"

namespace vc::lua {

inline constexpr std::uint64_t kMaxDepth = 256;

class Parser : public Scanner {
public:
    explicit Parser(LuaCursor const& cursor) : Scanner(cursor.text, cursor.position), depth_(cursor.depth) {}

    // Skips space and comments and reads one value into `out`; false on failure, with the
    // failure in error(). The position then stands just after the value.
    bool value(Json& out);

    std::uint64_t depth() const { return depth_; }

private:
    // One field of a table being read. Positional fields keep their counter and get their
    // key text only when the table turns out to be an object.
    struct Entry {
        std::string key;
        std::int64_t positional = 0;  // 0 for named and bracketed fields
        Json value;
    };

    bool table(Json& out);
    bool bracketed_key(std::size_t index);
    void build_table(Json& out, std::size_t first, bool array);

    // The leaf readers; each starts at the value's first byte.
    bool quoted(std::string& out);
    bool long_string(Json& out);
    bool number(Json& out);
    bool word(Json& out);
    bool escaped(std::string& bytes, std::uint64_t& at);

    std::uint64_t depth_;
    // Fields of every table open at the position, innermost last; each table reads and
    // removes its own tail when it closes, so one buffer serves the whole read.
    std::vector<Entry> entries_;
    std::vector<std::size_t> order_;  // sorting scratch of build_table
    std::string bytes_;               // raw bytes of a string with escapes
};

}  // namespace vc::lua
