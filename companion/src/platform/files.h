#pragma once
// The operating-system services the engine leans on: where the program keeps its files,
// how files reach the disk, the clock, and how a path of the add-on's files is shown.
// Each backend (src/platform/<os>/) implements these; none keeps state between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vc {

// VC_HOME as the platform's raw text; nullopt when unset or empty.
std::optional<std::filesystem::path> home_from_env();

// The data folder, worked out anew on every call; never created here.
std::filesystem::path data_dir();

// Replaces the file at `path` with exactly `bytes`: parent folders created, a temporary file
// ".{name}.{pid}.tmp" beside the target written and flushed to disk, then renamed over the
// target. A reader sees the whole old file or the whole new one. The failure carries the
// operating system's error code and its message.
Result<void> write_atomic(std::filesystem::path const& path, std::string_view bytes);

// Whole seconds since 1970-01-01 00:00 UTC from the system's real-time clock; 0 before 1970.
std::int64_t now_unix();

// The path as shown to the user, the folder after each WTF/Account pair shown as "<account>".
std::string display_path(std::filesystem::path const& path);

}  // namespace vc
