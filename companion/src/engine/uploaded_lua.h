#pragma once
// Uploaded.lua in the add-on's Data folder of every flavor with the add-on: tells the add-on
// which of its batches the site already holds.

#include <filesystem>
#include <vector>

namespace vc {

struct Engine;

// Prunes the state's uploaded and bad maps (30 days, ids the add-on still holds are kept),
// saves state.json, then writes Uploaded.lua in each flavor with the add-on unless the file
// there already lists the same ids, was written by this version and is under 12 hours old.
// Returns the paths written, in flavor order; a failed write is left out silently.
std::vector<std::filesystem::path> write_uploaded_lua(Engine& engine);

}  // namespace vc
