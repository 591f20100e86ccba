#pragma once
// The worker's watcher over the WTF folder of every flavor.

#include "app/worker/channel.h"
#include "app/worker/shared.h"
#include "common/result.h"
#include "platform/file_watcher.h"

namespace vc {

struct Worker;

// Watches the WTF folder of every flavor; keeps the running watcher when the folder list is
// unchanged. Never fails: a folder that cannot be watched is left out.
void rewatch_wtf(Worker& worker);

// The watcher's callback: one FilesChanged for an event naming a file called exactly
// Velmora.lua, or for lost events. Runs on the watcher's thread; touches only `sender`.
void on_watch_event(Sender<WorkerCommand> const& sender, Result<WatchEvent> const& event);

}  // namespace vc
