#pragma once
// A recursive file-system watcher: it watches folders and everything below them (folders
// created or moved in later included) and reports, on a thread of its own, every creation,
// modification, write-and-close, move, deletion and attribute change. Reads and opens are
// not reported, so a program reading its own watched files causes no event.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"

namespace vc {

struct WatchEvent {
    // The paths the event names: one, or two for a rename (the old name first).
    std::vector<std::filesystem::path> paths;
    // The system dropped events: anything below the watched folders may have changed.
    bool overflow = false;
};

class FileWatcher {
public:
    // Called on the watcher's thread for every event, or with a failure when the watcher
    // meets an error. Must not call back into the watcher.
    using OnEvent = std::function<void(Result<WatchEvent> const&)>;

    // Stops watching; once the destructor returns the callback is no longer running and is
    // never called again.
    virtual ~FileWatcher() = default;

    // Watches `root` and every folder below it. Fails when `root` itself cannot be watched;
    // a folder below it that cannot be watched is skipped.
    virtual Result<void> watch_recursive(std::filesystem::path const& root) = 0;
};

// The failure says why the system refused a watcher.
Result<std::unique_ptr<FileWatcher>> make_file_watcher(FileWatcher::OnEvent on_event);

}  // namespace vc
