#pragma once
// One flavor folder: the tests for a flavor and the reading of what it holds.

#include <filesystem>
#include <string>
#include <string_view>

#include "game/types.h"

namespace vc {

// FLAVOR/Interface/AddOns/Velmora, its names found as resolve_ignoring_case finds them.
std::filesystem::path addon_dir(std::filesystem::path const& flavor_dir);

// At least three bytes, the first and the last '_' ("_retail_", "___").
bool is_flavor_name(std::string_view name);

// FOLDER/Interface/AddOns or FOLDER/WTF is a directory.
bool is_flavor_dir(std::filesystem::path const& folder);

// One flavor folder as found: whether it is preferred, and the add-on's versions.
Flavor read_flavor(std::string name, std::filesystem::path const& folder);

}  // namespace vc
