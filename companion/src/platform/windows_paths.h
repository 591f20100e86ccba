#pragma once
// Where a Windows path ("C:\Program Files\Game") lives on this machine.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vc {

// The host path of a Windows path with a drive letter ("X:\..." or "X:/..."), '\' and '/'
// both taken as separators; a path that is already a host path of this machine is returned
// as it is. Nothing for a path this machine cannot place (no drive letter, a network path, or
// no place for the drives at all). The path need not exist; nothing is created.
std::optional<std::filesystem::path> host_path_of_windows_path(std::string_view windows_path);

}  // namespace vc
