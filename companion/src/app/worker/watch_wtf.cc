#include "app/worker/watch_wtf.h"

#include <system_error>

#include "app/worker/worker.h"
#include "platform/windows_paths.h"

namespace vc {

void rewatch_wtf(Worker& worker) {
    std::vector<std::filesystem::path> folders;
    for (Flavor const& flavor : worker.engine.game.flavors) {
        // Found ignoring case, as the game under Wine finds it.
        std::filesystem::path wtf = resolve_ignoring_case(flavor.path, "WTF");
        std::error_code error;
        if (std::filesystem::is_directory(wtf, error)) folders.push_back(std::move(wtf));
    }
    if (worker.watcher && folders == worker.watched) {
        // The same folders; whatever the running watcher lost (a folder deleted and made
        // again, one that was unreadable) is watched again.
        worker.watcher->repair();
        return;
    }

    // The old watches go first: the new watcher draws on the same allowance of watches, and
    // with both at once a large folder would not fit. A change in between is read by the
    // reading pass that follows every call.
    worker.watcher.reset();
    worker.watched.clear();
    auto made =
        make_file_watcher([sender = worker.sender](Result<WatchEvent> const& event) { on_watch_event(sender, event); },
                          worker.watch_budget);
    if (!made) return;
    worker.watcher = std::move(*made);
    // A folder that cannot be watched is left out of `watched`, so the next call tries again.
    for (auto const& folder : folders) {
        if (worker.watcher->watch_recursive(folder)) worker.watched.push_back(folder);
    }
}

void on_watch_event(Sender<WorkerCommand> const& sender, Result<WatchEvent> const& event) {
    if (!event) return;
    bool named = event->overflow;
    for (auto const& path : event->paths) {
        if (named) break;
        named = path.filename().native() == "Velmora.lua";
    }
    if (named) (void)sender.send(FilesChanged{});
}

}  // namespace vc
