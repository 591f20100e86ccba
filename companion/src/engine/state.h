#pragma once
// The engine's own files in the data folder: state.json (what the site took or refused, and
// when) and queue.json (the batches that wait to be sent). Reading never fails: a file that
// cannot be used gives the default record. Writing goes through write_atomic.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vc {

// One refused batch.
struct BadBatch {
    std::int64_t at = 0;       // Unix seconds of the refusal
    std::uint16_t status = 0;  // the HTTP status, or 413 for a batch too big to send
    std::string message;

    bool operator==(BadBatch const&) const = default;
};

// Fields in the order of the keys in state.json. Times are Unix seconds.
struct State {
    std::map<std::string, std::int64_t> uploaded;  // batch id -> time the site took or had it
    std::map<std::string, BadBatch> bad;
    std::optional<std::int64_t> last_upload;
    std::optional<std::string> last_message;
    std::map<std::string, std::uint64_t> totals;       // records sent per kind, all time
    std::map<std::string, std::uint64_t> last_counts;  // records per kind of the last send
    std::uint64_t batches_sent = 0;
    std::optional<std::string> auctionator_sent;       // SHA-256 hex of the prices last answered
    std::map<std::string, std::string> hotfix_sent;    // item-cache key -> SHA-256 hex
    std::optional<std::int64_t> hotfix_last;
    std::optional<std::string> hotfix_message;
    std::optional<std::int64_t> hotfix_retry_at;
    std::optional<std::int64_t> hotfix_wait;  // seconds

    bool operator==(State const&) const = default;
};

// One waiting batch. The batch is held as its compact JSON text (append_compact_json's
// canonical form), which is what the queue cap measures, intake compares and planning sends;
// equal texts mean equal values in the sense of same_json.
struct Queued {
    std::string addon;  // the add-on version that recorded the batch
    std::string batch;  // compact JSON of the batch value

    bool operator==(Queued const&) const = default;
};

// Batch id -> waiting batch, in byte order of the ids.
using QueueMap = std::map<std::string, Queued>;

// Nesting allowed in queue.json: a batch as deep as the Lua reader gives (256 levels) below
// the top object, the batches object and its Queued object. state.json keeps 127.
inline constexpr std::size_t kQueueFileMaxDepth = 256 + 3;
inline constexpr std::size_t kStateFileMaxDepth = 127;

Queued make_queued(std::string addon, Json const& batch);
// The batch's value tree, for code that edits a batch; fails only on text not made by
// make_queued or load_queue.
Result<Json> queued_batch_value(Queued const& queued);

// data_dir()/state.json and data_dir()/queue.json; the default record on any failure.
State load_state();
QueueMap load_queue();
// The same reading rules over a file's bytes.
State parse_state(std::string_view bytes);
QueueMap parse_queue(std::string_view bytes);

// Replace data_dir()/state.json or data_dir()/queue.json; the failure is write_atomic's.
Result<void> save_state(State const& state);
Result<void> save_queue(QueueMap const& queue);
// The texts those write.
std::string state_text(State const& state);
std::string queue_text(QueueMap const& queue);

// Appends one waiting batch as a pretty object {"addon": ..., "batch": ...} whose braces
// stand at nesting level `level` (0 for a file of its own).
void write_queued(std::string& out, Queued const& queued, int level);

// True when the site took or refused the batch: its id is a key of `uploaded` or `bad`.
bool is_batch_known(State const& state, std::string const& batch_id);

}  // namespace vc
