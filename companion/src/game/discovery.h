#pragma once
// Finding the game: its folder, its flavor folders and every account's saved-variables files.
//
// Nothing here keeps state or fails: every call reads the disk and the registry afresh on the
// caller's thread, and whatever cannot be read simply does not count.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "game/types.h"
#include "platform/registry.h"

namespace vc {

// The two settings the discovery reads.
struct GameSettings {
    std::optional<std::filesystem::path> game_dir;  // the folder the user chose
    std::optional<std::string> flavor;              // the flavor the user chose, by name
};

// What the discovery finds; its owner keeps it between calls of find_game.
struct GameFiles {
    std::optional<std::filesystem::path> game_dir;
    std::vector<Flavor> flavors;              // preferred first, then by name
    std::vector<AccountFiles> account_files;  // flavor by flavor, in the order of `flavors`
};

// Replaces all three fields of `game` with what the disk and the registry hold now.
void find_game(GameFiles& game, GameSettings const& settings);

// The flavor in use: the one named by the setting, else the first preferred one, else the
// first one; nullptr when there is none. Points into game.flavors.
Flavor const* current_install(GameFiles const& game, GameSettings const& settings);

// The game folder: the configured folder when it is a directory, else the registry's install
// path, else the first default folder that is a directory.
std::optional<std::filesystem::path> find_game_dir(GameSettings const& settings);

// The Windows path that the registry's install path names as the game folder (before it is
// placed on this machine and tested): trailing NULs dropped, a multi-string's NULs made LF,
// trailing '\' and '/' dropped, and a last part that is a flavor name giving its parent.
// Nothing for a value of a kind other than the string kinds, or a flavor name with no parent.
std::optional<std::string> install_path_candidate(RegistryValue const& value);

// The flavors of the game folder, sorted as sort_flavors does.
std::vector<Flavor> find_flavors(std::filesystem::path const& game_dir);

// Stable: preferred flavors first, then by the bytes of the name.
void sort_flavors(std::vector<Flavor>& flavors);

// Every account of the flavors, in their order, that holds the add-on's saved variables.
std::vector<AccountFiles> find_addon_files(std::span<Flavor const> flavors);

}  // namespace vc
