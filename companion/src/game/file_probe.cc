/*
 * Wraps the standard file-system calls in their error_code forms so that an error reads as false
 * or nothing rather than throwing. read_utf8_file relies on is_file_path, while list_folder works
 * on its own.
 */
#include "game/file_probe.h"

#include <system_error>

#include "common/utf8.h"
#include "platform/files.h"

namespace vc {

bool is_directory_path(std::filesystem::path const& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

bool is_file_path(std::filesystem::path const& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::optional<std::string> read_utf8_file(std::filesystem::path const& path) {
    // Only regular files: opening a FIFO would block.
    if (!is_file_path(path)) return std::nullopt;
    auto bytes = read_file(path);
    // Bytes that are not valid UTF-8 give nothing, never a partial text.
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

std::optional<std::vector<std::filesystem::path>> list_folder(std::filesystem::path const& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::filesystem::path> entries;
    // An error on a step ends the listing, but the entries gathered before it are still returned.
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(it->path());
    }
    return entries;
}

}  // namespace vc
