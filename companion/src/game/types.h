#pragma once
// What the discovery finds of the game: its flavor folders and every account's files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vc {

// One flavor folder of the game (a folder such as _retail_ or _classic_beta_).
struct Flavor {
    std::string name;
    std::filesystem::path path;
    std::optional<std::string> addon_version;  // from the add-on's table-of-contents file
    std::optional<std::string> pack_version;   // from the add-on's Data/Pack.lua
    bool preferred = false;                    // the flavor is the add-on's own
    bool addon_installed = false;
};

// One account's saved-variables files of the add-on, and Auctionator's beside it.
struct AccountFiles {
    std::filesystem::path addon_file;
    std::optional<std::filesystem::path> auctionator_file;
};

}  // namespace vc
