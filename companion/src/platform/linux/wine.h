#pragma once
// The Wine prefix: where the Windows side of this machine (its drives and registry) lives.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/registry.h"

namespace vc {

// $WINEPREFIX when set and not empty, else $HOME/.wine; nothing when neither gives a folder.
// Whether it exists is not checked.
std::optional<std::filesystem::path> wine_prefix();

// Looks a value up in the text of a registry hive file in Wine's format (system.reg, whose
// key paths are relative to HKEY_LOCAL_MACHINE). Keys and value names compare ignoring ASCII
// case; when a key or value is written more than once, the last one counts, as when Wine
// loads the file. Nothing for a missing key or value and for a value that cannot be decoded.
std::optional<RegistryValue> find_hive_value(std::string_view hive, std::string_view key_path,
                                             std::string_view value_name);

}  // namespace vc
