#include "app/worker/watch_wtf.h"

#include <cstdio>

#include "app/worker/worker.h"
#include "platform/windows_paths.h"

namespace vc {

void rewatch_wtf(Worker& worker) {
    // Every flavor's folder, there or not: one that is missing now is waited for, so the
    // game making it again is seen at once and not only by the periodic pass.
    std::vector<std::filesystem::path> folders;
    for (Flavor const& flavor : worker.engine.game.flavors) {
        // Found ignoring case, as the game under Wine finds it.
        folders.push_back(resolve_ignoring_case(flavor.path, "WTF"));
    }
    SteadyTime const now = worker.engine.clock->steady_now();
    bool report_end = true;
    if (worker.watcher) {
        // A watcher whose thread ended watches nothing; a new one takes its place. When it
        // ended soon after its start the next one is likely to end as well: its end is left to
        // the periodic pass, so that failing watchers do not set off a pass every few seconds.
        if (auto error = worker.watcher->ended()) {
            std::fprintf(stderr, "companion worker: the folder watcher stopped (%s); starting a new one\n",
                         error->c_str());
            worker.watcher.reset();
            report_end = now - worker.watcher_made >= kShortWatcherLife;
        }
    }
    if (worker.watcher && folders == worker.watched) {
        // The same folders; whatever the running watcher lost (a folder deleted and made
        // again, one that was unreadable or over the limit of watches) is watched again.
        worker.watcher->repair();
        return;
    }

    // The old watches go first: the new watcher draws on the same allowance of watches, and
    // with both at once a large folder would not fit. A change in between is read by the
    // reading pass that follows every call.
    worker.watcher.reset();
    worker.watched.clear();
    auto made = make_file_watcher([sender = worker.sender, report_end](
                                      Result<WatchEvent> const& event) { on_watch_event(sender, event, report_end); },
                                  worker.watch_budget, worker.watch_reads);
    if (!made) return;
    worker.watcher = std::move(*made);
    worker.watcher_made = now;
    for (auto const& folder : folders) (void)worker.watcher->watch_recursive(folder);  // a missing one is waited for
    worker.watched = std::move(folders);
}

void on_watch_event(Sender<WorkerCommand> const& sender, Result<WatchEvent> const& event, bool report_end) {
    // A failure comes only as the end of the watcher's thread.
    if (!event) {
        if (report_end) (void)sender.send(FilesChanged{});
        return;
    }
    bool named = event->overflow;
    for (auto const& path : event->paths) {
        if (named) break;
        named = path.filename().native() == "Velmora.lua";
    }
    if (named) (void)sender.send(FilesChanged{});
}

}  // namespace vc
