// Start with the session through an XDG autostart entry: the desktop file
// velmora-companion.desktop in $XDG_CONFIG_HOME/autostart (by default ~/.config/autostart).
// A system-wide entry of the same name in one of $XDG_CONFIG_DIRS (by default /etc/xdg)
// is switched off for this user by a user entry that says Hidden=true.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/utf8.h"
#include "platform/autostart.h"
#include "platform/files.h"

namespace vc {
namespace {

namespace fs = std::filesystem;

constexpr char kEntryName[] = "velmora-companion.desktop";
constexpr char kEntryHead[] = "[Desktop Entry]\nType=Application\nName=Velmora Companion\n";

std::string os_message(int error) {
    return std::system_category().message(error);
}

// An absolute path from the environment; relative ones are to be ignored.
std::optional<fs::path> absolute_env(char const* name) {
    char const* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

Result<fs::path> user_entry() {
    if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config / "autostart" / kEntryName;
    if (auto home = absolute_env("HOME")) return *home / ".config" / "autostart" / kEntryName;
    return failure("no folder for the autostart entry: neither XDG_CONFIG_HOME nor HOME is set");
}

std::vector<fs::path> system_entries() {
    std::string dirs = "/etc/xdg";
    if (char const* value = std::getenv("XDG_CONFIG_DIRS"); value != nullptr && value[0] != '\0') dirs = value;
    std::vector<fs::path> entries;
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/') entries.push_back(fs::path(dir) / "autostart" / kEntryName);
        start = end + 1;
    }
    return entries;
}

bool entry_exists(fs::path const& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Nothing when there is no entry at `path`; its text, or a failure when it cannot be read.
std::optional<Result<std::string>> read_entry(fs::path const& path) {
    auto text = read_file(path);
    if (!text && (text.failure().os_error == ENOENT || text.failure().os_error == ENOTDIR)) return std::nullopt;
    if (!text)
        return Result<std::string>(
            failure("cannot read " + path.string() + ": " + text.error(), text.failure().os_error));
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Whether the entry's [Desktop Entry] group holds Hidden=true: such an entry counts as deleted.
bool hidden(std::string_view text) {
    bool in_entry = false;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        std::size_t equals = line.find('=');
        if (!in_entry || equals == std::string_view::npos) continue;
        if (trim(line.substr(0, equals)) == "Hidden") return trim(line.substr(equals + 1)) == "true";
    }
    return false;
}

// One argument of the Exec key: quoted in double quotes when it holds a reserved character,
// with ", `, $ and \ escaped inside the quotes; a literal % is always written %%.
std::string exec_argument(std::string_view argument) {
    bool quote = argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// The escapes of a desktop file's string value, applied over the Exec key's own quoting.
std::string string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

Result<void> write_entry(fs::path const& entry, std::string const& text) {
    auto folder = entry.parent_path();
    if (struct stat info{}; ::stat(folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        return failure("cannot write " + entry.string() + ": " + os_message(ENOTDIR), ENOTDIR);
    }
    if (auto written = write_atomic(entry, text); !written) {
        return failure("cannot write " + entry.string() + ": " + written.error(), written.failure().os_error);
    }
    return success();
}

}  // namespace

Result<void> enable_autostart(fs::path const& program) {
    auto entry = user_entry();
    if (!entry) return entry.failure();
    std::string const& path = program.native();
    bool writable = program.is_absolute() && is_valid_utf8(path);
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') writable = false;
    }
    if (!writable) return failure("the program's path cannot be written in an autostart entry: " + utf8_lossy(path));
    std::string exec = exec_argument(path) + " " + std::string(kAutostartArgument);
    return write_entry(*entry, kEntryHead + ("Exec=" + string_value(exec)) + "\n");
}

Result<void> disable_autostart() {
    auto entry = user_entry();
    if (!entry) return entry.failure();
    for (auto const& system : system_entries()) {
        if (entry_exists(system)) return write_entry(*entry, std::string(kEntryHead) + "Hidden=true\n");
    }
    if (::unlink(entry->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        int error = errno;
        return failure("cannot remove " + entry->string() + ": " + os_message(error), error);
    }
    return success();
}

Result<bool> autostart_enabled() {
    auto entry = user_entry();
    if (!entry) return entry.failure();
    if (auto text = read_entry(*entry)) {
        if (!*text) return text->failure();
        return !hidden(**text);
    }
    for (auto const& system : system_entries()) {
        if (auto text = read_entry(system)) {
            if (!*text) return text->failure();
            return !hidden(**text);
        }
    }
    return false;
}

Result<fs::path> running_program() {
    std::error_code error;
    auto program = fs::read_symlink("/proc/self/exe", error);
    if (error) return failure("cannot find the program's own path: " + error.message(), error.value());
    return program;
}

}  // namespace vc
