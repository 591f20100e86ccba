#pragma once
// Uploaded.lua in the add-on's Data folder of every flavor with the add-on: tells the add-on
// which of its batches the site already holds.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

struct Engine;

// Prunes the state's uploaded and bad maps (30 days, ids the add-on still holds are kept),
// saves state.json, then writes Uploaded.lua in each flavor with the add-on unless the file
// there already lists the same ids, was written by this version and is under 12 hours old.
// Returns the paths written, in flavor order; a failed write is left out silently. The engine's
// clock is read twice, for the pruning and then once for all flavors.
std::vector<std::filesystem::path> write_uploaded_lua(Engine& engine);

// The file's one line for the time `at` (Unix seconds), listing those of `ids` that have the
// usual shape; the others are left out.
std::string uploaded_lua_text(std::int64_t at, std::set<std::string> const& ids);

// 9 to 11 ASCII digits, a hyphen, 1 to 6 ASCII digits, and nothing else.
bool is_usual_batch_id(std::string_view id);

}  // namespace vc
