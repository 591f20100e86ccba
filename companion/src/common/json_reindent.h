#pragma once
// The pretty layout of the program's files, produced straight from compact JSON text without
// building a tree: the queue keeps its batches as compact text and writes them this way.
// Members stand on lines of their own, two spaces of indent per level, `"key": value`, empty
// containers as {} and [], no final line feed.

#include <string>
#include <string_view>

namespace vc {

// Appends `compact` (the output of append_compact_json) in the pretty layout at nesting level
// `level` (the nesting level of the value, 0 for a whole file). Text that is not such compact
// JSON is copied along without a crash, its layout then unspecified.
void append_pretty_from_compact(std::string& out, std::string_view compact, int level = 0);

}  // namespace vc
