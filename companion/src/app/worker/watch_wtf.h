#pragma once
// The worker's watcher over the WTF folder of every flavor.

#include "app/worker/channel.h"
#include "app/worker/shared.h"
#include "common/result.h"
#include "platform/file_watcher.h"

namespace vc {

struct Worker;

// Watches the WTF folder of every flavor; one that is missing, or cannot be watched yet, is
// waited for. With the folder list unchanged the running watcher stays and repairs what it
// lost; otherwise, or when its thread ended on an error, it goes before a new one is made.
// The new watcher reports its own end unless the one it replaces ended within
// kShortWatcherLife of its start. Never fails: when no watcher can be made, the next call
// tries again.
void rewatch_wtf(Worker& worker);

// The watcher's callback: one FilesChanged for an event naming a file called exactly
// Velmora.lua, for lost events, and, with `report_end`, for the error the watcher's thread
// ended on (the debounced pass then replaces the watcher and reads what it missed). Runs on
// the watcher's thread; touches only `sender`.
void on_watch_event(Sender<WorkerCommand> const& sender, Result<WatchEvent> const& event, bool report_end);

}  // namespace vc
