#pragma once
// Reference forms the tests compare the program's fast paths against: written over the value
// tree, plainly, one case at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/json.h"

namespace vc {

// The length of compact_json(value), counted over the tree.
std::size_t compact_json_size(Json const& value);

// The pretty layout of the program's files built from the tree: what append_pretty_from_compact
// must give for the value's compact text. `level` is the nesting level of the value.
void append_pretty_json(std::string& out, Json const& value, int level = 0);
std::string pretty_json(Json const& value);

// Equality of representation: like ==, but an integer never equals a double (1 and 1.0
// differ), while a signed and an unsigned integer of the same value are equal.
bool same_json(Json const& a, Json const& b);

// Records per kind of one batch read from its tree: for each kind a present, non-null member
// counts its elements (an array or an object) or 1; only counts above 0.
std::map<std::string, std::uint64_t> count_categories(Json const& batch);

}  // namespace vc
