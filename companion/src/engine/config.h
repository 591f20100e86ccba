#pragma once
// The user's settings and the site's registration, kept in config.json of the data folder,
// and the address of the site that every request goes to.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vc {

// Fields in the order of the keys in config.json.
struct Config {
    std::optional<std::filesystem::path> game_dir;  // absent: find the game
    std::optional<std::string> flavor;
    std::optional<std::string> site;  // only read, through site_base
    std::optional<std::string> install;
    std::optional<std::string> token;  // in the clear in memory only; the file keeps it protected
    bool auctionator = false;
    bool paused = false;
    bool send_hotfix = true;

    bool operator==(Config const&) const = default;
};

// Reads data_dir()/config.json. Never fails and never reports: a missing, unreadable or broken
// file gives the default Config, with none of its values kept; a broken file is kept as
// config.json.bad before the next save replaces it. A protected token that cannot be turned
// back counts as no token; a token held in the clear is taken as it is.
Config load_config();

// The same reading rules over the file's bytes.
Config parse_config(std::string_view bytes);

// Replaces data_dir()/config.json. Fails with "path contains invalid UTF-8 characters" (and
// writes nothing) when game_dir is not valid UTF-8, else with replace_data_file's failure. The
// token is written protected; when it cannot be protected, null is written in its place.
Result<void> save_config(Config const& config);

// The text save_config writes.
Result<std::string> config_text(Config const& config);

// The site address without a trailing '/': VC_SITE (when valid UTF-8 and not blank), else the
// site setting (when not blank), else the built-in address; trimmed of Unicode white space,
// then of every '/' at its end. Worked out anew on every call.
std::string site_base(Config const& config);

}  // namespace vc
