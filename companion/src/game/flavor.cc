// One flavor folder: the tests for a flavor and the reading of what it holds.

#include "game/flavor.h"

#include <string>

#include "game/addon_versions.h"
#include "game/file_probe.h"
#include "platform/text.h"
#include "platform/windows_paths.h"

namespace vc {
namespace {

constexpr std::string_view kAddonName = "Velmora";
constexpr std::string_view kAddonWord = "velmora";
constexpr std::string_view kBetaWord = "classic_beta";

// The text after the last '.' of the name; none when the only '.' is the first character.
std::optional<std::string_view> extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

bool is_preferred(std::string_view name, std::filesystem::path const& folder) {
    std::string marker = unicode_lower(read_utf8_file(resolve_ignoring_case(folder, ".flavor.info")).value_or(""));
    return marker.find(kAddonWord) != std::string::npos || marker.find(kBetaWord) != std::string::npos ||
           name.find(kAddonWord) != std::string_view::npos;
}

// Velmora.toc first, then every *.toc of the add-on folder in listing order (so the first
// may be read twice); the first file with a version line gives the version.
std::optional<std::string> read_addon_version(std::filesystem::path const& addon) {
    std::vector<std::filesystem::path> candidates{resolve_ignoring_case(addon, std::string(kAddonName) + ".toc")};
    if (auto entries = list_folder(addon)) {
        for (auto const& entry : *entries) {
            if (extension_of(entry.filename().native()) == "toc") candidates.push_back(entry);
        }
    }
    for (auto const& file : candidates) {
        if (auto text = read_utf8_file(file)) {
            if (auto version = toc_version(*text)) return version;
        }
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path addon_dir(std::filesystem::path const& flavor_dir) {
    return resolve_ignoring_case(flavor_dir, std::filesystem::path("Interface") / "AddOns" / std::string(kAddonName));
}

bool is_flavor_name(std::string_view name) {
    return name.size() >= 3 && name.front() == '_' && name.back() == '_';
}

bool is_flavor_dir(std::filesystem::path const& folder) {
    return is_directory_path(resolve_ignoring_case(folder, "Interface/AddOns")) ||
           is_directory_path(resolve_ignoring_case(folder, "WTF"));
}

Flavor read_flavor(std::string name, std::filesystem::path const& folder) {
    Flavor flavor;
    flavor.preferred = is_preferred(name, folder);
    flavor.name = std::move(name);
    flavor.path = folder;
    std::filesystem::path addon = addon_dir(folder);
    flavor.addon_installed = is_directory_path(addon);
    if (flavor.addon_installed) {
        flavor.addon_version = read_addon_version(addon);
        if (auto text = read_utf8_file(resolve_ignoring_case(addon, "Data/Pack.lua"))) {
            flavor.pack_version = pack_version(*text);
        }
    }
    return flavor;
}

}  // namespace vc
