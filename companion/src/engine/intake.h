#pragma once
// The reading pass: every account's Velmora.lua into the engine's queue.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/json.h"
#include "engine/state.h"

namespace vc {

struct Engine;

// The most batch JSON the queue keeps: the sum of the compact texts' lengths.
inline constexpr std::uint64_t kQueueCapBytes = 67'108'864;

// Reads every account's add-on file (unchanged files skipped unless `force`), queues each
// batch the site has neither taken nor refused, caps the queue at 64 MiB, and (outside a dry
// run) saves queue.json when it changed and refreshes Uploaded.lua. Returns the number of
// batches added or replaced, plus 1 when the cap dropped any.
std::uint64_t read_addon_db(Engine& engine, bool force);

// Drops the oldest batches (by the time the id starts with, then id, then size) until the
// texts add up to at most `limit` bytes. An id whose part before its first hyphen is no
// signed decimal number (an optional '+' allowed) counts as `now`. True when any was dropped.
bool cap_queue(QueueMap& queue, std::int64_t now, std::uint64_t limit = kQueueCapBytes);

// The time a batch id sorts by in cap_queue.
std::int64_t batch_id_time(std::string_view id, std::int64_t now);

// Records per kind of one batch, only the kinds with a count above 0.
std::map<std::string, std::uint64_t> count_categories(Json const& batch);

// The same counts read straight from a batch's compact JSON text (a Queued record's
// `batch`), without building its tree; empty when the text is not JSON.
std::map<std::string, std::uint64_t> count_categories_in_text(std::string_view batch);

}  // namespace vc
