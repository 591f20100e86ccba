#pragma once
// The desktop's own dialog for choosing a folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"

namespace vc {

// The chosen folder; nullopt when the dialog was cancelled; a failure when the choice is no
// folder of this computer's file system.
using FolderChoice = Result<std::optional<std::filesystem::path>>;

// Opens the dialog titled `title`, with no start folder and no filters, in front of the
// application's active window, and returns at once. `done` runs exactly once, on the main
// thread, when the dialog closes. Main thread only.
void choose_folder(std::string const& title, std::function<void(FolderChoice)> done);

}  // namespace vc
