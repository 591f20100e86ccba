#pragma once
// Where a Windows path ("C:\Program Files\Game") lives on this machine.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vc {

// The host path of a Windows path with a drive letter ("X:\..." or "X:/..."), '\' and '/'
// both taken as separators; each part below the drive is found as resolve_ignoring_case
// finds it. A path that is already a host path of this machine is returned as it is.
// Nothing for a path this machine cannot place (no drive letter, a network path, or no place
// for the drives at all). The path need not exist; nothing is created.
std::optional<std::filesystem::path> host_path_of_windows_path(std::string_view windows_path);

// `base` joined with `relative` one name at a time, each name found as Windows finds it:
// the entry of exactly that name when there is one, else the entries whose names are equal
// ignoring case, the byte-smallest of them, whatever their kind. A name that matches nothing
// is kept as given, and so is every name after it, so the path can still be made or shown.
// Names compare upper-cased by the simple Unicode mapping of each character of the Basic
// Multilingual Plane, as Wine compares them; characters above it compare as they are, and a
// name that is not UTF-8 folds only ASCII letters. "." and ".." are joined as given; the
// root of a rooted `relative` is dropped. Base itself is taken as it is.
std::filesystem::path resolve_ignoring_case(std::filesystem::path const& base, std::filesystem::path const& relative);

}  // namespace vc
