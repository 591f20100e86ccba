#pragma once
// One sending run: the queued batches (and the Auctionator prices) planned into requests,
// posted to the site one after the other, and every answer acted on.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "engine/queue.h"
#include "engine/save_failures.h"
#include "engine/state.h"

namespace vc {

struct Engine;

enum class Retry {
    done,
    failed,       // no wait suggested
    failed_wait,  // the site suggested a wait of `seconds`
};

struct SendResult {
    Retry retry = Retry::done;
    std::uint64_t seconds = 0;   // the site's Retry-After; meaningful with failed_wait only
    std::string message;         // also stored as the state's last_message
    std::uint64_t requests = 0;  // POSTs made; a request repeated after registering counts twice
    std::uint64_t stored = 0;    // batches the site stored
    std::uint64_t already = 0;   // batches the site already had
    std::uint64_t refused = 0;   // batches refused by the site or too big to send
};

// Records per kind of the batches stored in one run, and "auctionator".
using RunCounts = std::map<std::string, std::uint64_t>;

// Runs on the engine's owner thread and blocks on every request. A batch leaves the queue
// only into the state's `uploaded` (stored or already there) or `bad` (refused); every
// failure ends as the result's message and retry value. Saves state.json and queue.json
// along the way and at the end (a failed save is noted in the engine's save_failures), then
// rewrites Uploaded.lua.
// With an empty queue nothing is sent or recorded: "Nothing new to send".
SendResult send_batches(Engine& engine);

// Refuses a batch: when the queue holds it, it leaves the queue and its record is written to
// data_dir()/rejected/<id with only ASCII letters, digits, '_' and '-' kept>.json (a failure
// to write is ignored); the state's `bad` entry is set in every case, refused `at` (Unix
// seconds). Saves nothing.
void mark_rejected(State& state, QueueMap& queue, std::string const& id, std::uint16_t status,
                   std::string const& message, std::int64_t at);

// Records the run's outcome in the state (last_upload = `now` and last_counts when anything
// was stored or already there, last_message always) and saves state.json, then queue.json,
// noting both saves in `failures`.
void record_result(State& state, QueueMap const& queue, SendResult const& result, RunCounts const& counts,
                   std::int64_t now, SaveFailures& failures);

// The strings of the array under `key` when `value` is an object holding one; else empty.
std::set<std::string> read_answer_list(Json const& value, std::string_view key);

// The refused-batch file's name for a batch id.
std::string rejected_file_name(std::string_view id);

}  // namespace vc
