#pragma once
// The reading pass: every account's Velmora.lua into the engine's queue.

#include <cstdint>

namespace vc {

struct Engine;

// Reads every account's add-on file (unchanged files skipped unless `force`), queues each
// batch the site has neither taken nor refused, caps the queue at 64 MiB, and (outside a dry
// run) saves queue.json when it changed and refreshes Uploaded.lua. Returns the number of
// batches added or replaced, plus 1 when the cap dropped any.
std::uint64_t read_addon_db(Engine& engine, bool force);

}  // namespace vc
