#pragma once
// The JSON value tree (nlohmann::json: null, boolean, signed and unsigned 64-bit integers,
// finite doubles, strings, arrays, objects with keys in byte order) and the program's own
// writer for it. Every JSON text the program writes goes through these functions; nlohmann's
// dump() is not used, since its doubles are not always the shortest form that reads back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vc {

using Json = nlohmann::json;

// A JSON string literal: `"` and `\` escaped; U+0008, U+0009, U+000A, U+000C, U+000D as
// \b \t \n \f \r; other bytes below 0x20 as \u00xx (lower-case hex); everything else unchanged.
void append_json_string(std::string& out, std::string_view text);
std::size_t json_string_size(std::string_view text);
// The same over raw bytes, each sequence that is not valid UTF-8 written as U+FFFD.
void append_json_string_lossy(std::string& out, std::string_view bytes);

// A double in the shortest form that reads back the same, always with a point or an
// exponent (2.0 stays "2.0"). The value must be finite.
void append_json_double(std::string& out, double value);

// Compact JSON: no white space, object members in the tree's key order.
void append_compact_json(std::string& out, Json const& value);
std::string compact_json(Json const& value);

// A line feed followed by the indent of `level` in the pretty layout of the program's files
// (see json_reindent.h).
void append_pretty_newline(std::string& out, int level);

}  // namespace vc
