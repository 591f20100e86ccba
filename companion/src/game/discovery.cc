// The game folder, its list of flavors, and the accounts' saved-variables files.

#include "game/discovery.h"

#include <algorithm>

#include "common/utf8.h"
#include "game/file_probe.h"
#include "game/flavor.h"
#include "platform/windows_paths.h"

namespace vc {
namespace {

// Read only when the game_dir setting is missing or not a directory, and before the fixed folders
// below.
constexpr std::string_view kInstallKey = "SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft";
constexpr std::string_view kInstallValue = "InstallPath";
constexpr std::string_view kDefaultGameDirs[] = {
    "C:\\Program Files (x86)\\World of Warcraft",
    "C:\\Program Files\\World of Warcraft",
    "D:\\World of Warcraft",
};

bool is_windows_separator(char c) {
    return c == '\\' || c == '/';
}

// The Windows path placed on this machine, when it is a directory there.
std::optional<std::filesystem::path> windows_dir(std::string_view windows_path) {
    // nullopt when the Windows path has no place on this machine or is not a directory there.
    auto host = host_path_of_windows_path(windows_path);
    if (host && is_directory_path(*host)) return host;
    return std::nullopt;
}

// The last part of the path as text; empty for none ("/", "..") or when not UTF-8.
std::string last_component_text(std::filesystem::path const& path) {
    // Keeps the last part that is neither empty nor "."; "/games/WoW/" gives "WoW", while "/"
    // stays "/" and is refused below.
    std::string last;
    for (auto const& part : path) {
        if (part.empty() || part == ".") continue;
        last = part.native();
    }
    if (last == ".." || last == "/" || !is_valid_utf8(last)) return {};
    return last;
}

}  // namespace

std::optional<std::string> install_path_candidate(RegistryValue const& value) {
    if (value.kind != RegistryKind::string && value.kind != RegistryKind::expandable_string &&
        value.kind != RegistryKind::multi_string) {
        return std::nullopt;
    }
    // Trailing NULs are removed; a multi-string's inner NULs become newlines so it stays one text;
    // trailing separators go so that "C:\Games\WoW\" ends in its last folder name.
    std::string text = value.text;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (value.kind == RegistryKind::multi_string) std::replace(text.begin(), text.end(), '\0', '\n');
    while (!text.empty() && is_windows_separator(text.back())) text.pop_back();

    // When the last part is a flavor name, the game folder is its parent: "C:\Games\WoW\_retail_"
    // gives "C:\Games\WoW". A bare flavor name with no separator gives nothing.
    std::size_t sep = text.find_last_of("\\/");
    std::string_view last = sep == std::string::npos ? std::string_view(text) : std::string_view(text).substr(sep + 1);
    if (!is_flavor_name(last)) return text;
    if (sep == std::string::npos) return std::nullopt;
    // The parent keeps its separator where it is a root: "C:\_retail_" gives "C:\".
    std::string parent = text.substr(0, sep);
    // A separator at position 0 gives an empty parent, so "\_retail_" gives "\".
    if (parent.empty() || parent.back() == ':') parent = text.substr(0, sep + 1);
    return parent;
}

std::optional<std::filesystem::path> find_game_dir(GameSettings const& settings) {
    // The setting wins when it names an existing directory; otherwise the registry value, then the
    // default folders in their listed order.
    if (settings.game_dir && is_directory_path(*settings.game_dir)) return settings.game_dir;
    if (auto value = read_machine_registry_value(kInstallKey, kInstallValue)) {
        if (auto candidate = install_path_candidate(*value)) {
            if (auto dir = windows_dir(*candidate)) return dir;
        }
    }
    for (std::string_view folder : kDefaultGameDirs) {
        if (auto dir = windows_dir(folder)) return dir;
    }
    return std::nullopt;
}

std::vector<Flavor> find_flavors(std::filesystem::path const& game_dir) {
    std::string own_name = last_component_text(game_dir);
    bool is_flavor = is_flavor_dir(game_dir);
    std::vector<Flavor> flavors;
    // A folder that is a flavor and has a flavor name is returned alone, without listing its
    // contents or sorting.
    if (is_flavor && is_flavor_name(own_name)) {
        flavors.push_back(read_flavor(own_name, game_dir));
        return flavors;
    }

    std::vector<std::pair<std::string, std::filesystem::path>> inner;
    if (auto entries = list_folder(game_dir)) {
        for (auto& entry : *entries) {
            // Names are converted lossily so that non-UTF-8 names can still be compared with
            // flavor names.
            std::string name = utf8_lossy(entry.filename().native());
            if (is_flavor_name(name) && is_directory_path(entry) && is_flavor_dir(entry)) {
                inner.emplace_back(std::move(name), std::move(entry));
            }
        }
    }
    // A flavor folder under a name of its own ("World of Warcraft" holding WTF) is the one
    // flavor, unless it holds flavor folders.
    if (is_flavor && inner.empty()) {
        flavors.push_back(read_flavor(own_name, game_dir));
        return flavors;
    }
    for (auto& [name, path] : inner) flavors.push_back(read_flavor(std::move(name), path));
    // Only the list built from subfolders is sorted; the single-flavor returns above skip it.
    sort_flavors(flavors);
    return flavors;
}

void sort_flavors(std::vector<Flavor>& flavors) {
    std::stable_sort(flavors.begin(), flavors.end(), [](Flavor const& a, Flavor const& b) {
        // Preferred flavors come first, then by name; stable_sort keeps equal entries in listing
        // order.
        if (a.preferred != b.preferred) return a.preferred;
        return a.name < b.name;  // std::string compares its bytes as unsigned char
    });
}

std::vector<AccountFiles> find_addon_files(std::span<Flavor const> flavors) {
    std::vector<AccountFiles> found;
    for (Flavor const& flavor : flavors) {
        // Each entry of WTF/Account, resolved without regard to case, is treated as an account
        // folder; a flavor without that folder adds nothing.
        auto accounts = list_folder(resolve_ignoring_case(flavor.path, "WTF/Account"));
        if (!accounts) continue;
        for (auto const& account : *accounts) {
            std::filesystem::path saved = resolve_ignoring_case(account, "SavedVariables");
            std::filesystem::path addon_file = resolve_ignoring_case(saved, "Velmora.lua");
            // An account without Velmora.lua is skipped even when it has Auctionator.lua.
            if (!is_file_path(addon_file)) continue;
            AccountFiles files{addon_file, std::nullopt};
            if (auto prices = resolve_ignoring_case(saved, "Auctionator.lua"); is_file_path(prices)) {
                files.auctionator_file = prices;
            }
            found.push_back(std::move(files));
        }
    }
    return found;
}

void find_game(GameFiles& game, GameSettings const& settings) {
    game.game_dir = find_game_dir(settings);
    // No game folder gives no flavors and so no account files; all three fields are reassigned on
    // every call.
    game.flavors = game.game_dir ? find_flavors(*game.game_dir) : std::vector<Flavor>{};
    game.account_files = find_addon_files(game.flavors);
}

// The flavor named by the setting comes first, then the first preferred one, then the first in the
// list; nullptr only when there are no flavors. The pointer refers into game.flavors.
Flavor const* current_install(GameFiles const& game, GameSettings const& settings) {
    if (settings.flavor) {
        for (Flavor const& flavor : game.flavors) {
            if (flavor.name == *settings.flavor) return &flavor;
        }
    }
    for (Flavor const& flavor : game.flavors) {
        if (flavor.preferred) return &flavor;
    }
    return game.flavors.empty() ? nullptr : &game.flavors.front();
}

}  // namespace vc
