#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/linux/wine.h"
#include "platform/windows_paths.h"

namespace vc {

std::optional<std::filesystem::path> wine_prefix() {
    if (char const* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) {
        return std::filesystem::path(prefix);
    }
    if (char const* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".wine";
    }
    return std::nullopt;
}

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The parts of the path after the drive, "." dropped and ".." taking away the part before
// it; at the drive's root ".." stays there, as Windows has it.
std::vector<std::string_view> drive_relative_parts(std::string_view rest) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && is_separator(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !is_separator(rest[i])) ++i;
        std::string_view part = rest.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

}  // namespace

// Drive X is Wine's link <prefix>/dosdevices/x:; a prefix without the link for C still
// has the folder it points to, <prefix>/drive_c. Below the drive, names are found ignoring
// case, as the game finds them under Wine.
std::optional<std::filesystem::path> host_path_of_windows_path(std::string_view windows_path) {
    if (!windows_path.empty() && windows_path.front() == '/') {
        return std::filesystem::path(windows_path);
    }
    if (windows_path.size() < 2 || !is_ascii_letter(windows_path[0]) || windows_path[1] != ':') {
        return std::nullopt;
    }
    auto prefix = wine_prefix();
    if (!prefix) return std::nullopt;

    char letter = static_cast<char>(windows_path[0] | 0x20);
    std::filesystem::path drive = *prefix / "dosdevices" / std::string{letter, ':'};
    std::error_code ec;
    if (letter == 'c' && !std::filesystem::exists(std::filesystem::symlink_status(drive, ec))) {
        drive = *prefix / "drive_c";
    }
    std::filesystem::path below;
    for (std::string_view part : drive_relative_parts(windows_path.substr(2))) {
        below /= std::filesystem::path(part);
    }
    return resolve_ignoring_case(drive, below);
}

}  // namespace vc
