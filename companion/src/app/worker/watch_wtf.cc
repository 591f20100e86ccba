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
    if (worker.watcher && folders == worker.watched) return;

    std::unique_ptr<FileWatcher> fresh;
    auto made = make_file_watcher([sender = worker.sender](Result<WatchEvent> const& event) {
        on_watch_event(sender, event);
    });
    if (made) {
        fresh = std::move(*made);
        // A folder that cannot be watched is simply not watched.
        for (auto const& folder : folders) (void)fresh->watch_recursive(folder);
    }
    // The old watcher goes only now, so no change between the two is missed.
    worker.watcher = std::move(fresh);
    worker.watched = std::move(folders);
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
