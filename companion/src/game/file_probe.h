#pragma once
// The few file-system questions the discovery asks. None of them fails: an error answers
// "no" or "nothing", as if the thing were not there.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vc {

// Follow links; false on any error.
bool is_directory_path(std::filesystem::path const& path);
bool is_file_path(std::filesystem::path const& path);

// The file's bytes when it can be read and they are well-formed UTF-8.
std::optional<std::string> read_utf8_file(std::filesystem::path const& path);

// The folder's entries in the file system's order; nothing when the folder cannot be opened.
// A listing that fails part-way gives the entries read until then.
std::optional<std::vector<std::filesystem::path>> list_folder(std::filesystem::path const& folder);

}  // namespace vc
