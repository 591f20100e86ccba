#pragma once
// The pretty layout of append_pretty_json, produced straight from compact JSON text without
// building a tree: the queue keeps its batches as compact text and writes them this way.

#include <string>
#include <string_view>

namespace vc {

// Appends `compact` (the output of append_compact_json) in the pretty layout at nesting level
// `level`; byte for byte what append_pretty_json gives for the same value. Text that is not
// such compact JSON is copied along without a crash, its layout then unspecified.
void append_pretty_from_compact(std::string& out, std::string_view compact, int level = 0);

}  // namespace vc
