#pragma once
// queue.json in the data folder: the batches that wait to be sent. Reading never fails: a
// file that cannot be used gives an empty queue, and is kept as queue.json.bad before the
// next save replaces it. Writing goes through write_atomic.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace vc {

// One waiting batch. The batch is held as its compact JSON text (append_compact_json's
// canonical form), which is what the queue cap measures, intake compares and planning sends;
// equal texts mean equal values.
struct Queued {
    std::string addon;  // the add-on version that recorded the batch
    std::string batch;  // compact JSON of the batch value

    bool operator==(Queued const&) const = default;
};

// Batch id -> waiting batch, in byte order of the ids.
using QueueMap = std::map<std::string, Queued>;

// Nesting allowed in queue.json: a batch as deep as the Lua reader gives (256 levels) below
// the top object, the batches object and its Queued object.
inline constexpr std::size_t kQueueFileMaxDepth = 256 + 3;

Queued make_queued(std::string addon, Json const& batch);
// The batch's value tree, for code that edits a batch; fails only on text not made by
// make_queued or load_queue.
Result<Json> queued_batch_value(Queued const& queued);

// data_dir()/queue.json; an empty queue on any failure.
QueueMap load_queue();
// The same reading rules over the file's bytes.
QueueMap parse_queue(std::string_view bytes);

// Replaces data_dir()/queue.json; the failure is write_atomic's.
Result<void> save_queue(QueueMap const& queue);
// The text save_queue writes.
std::string queue_text(QueueMap const& queue);

// Appends one waiting batch as a pretty object {"addon": ..., "batch": ...} whose braces
// stand at nesting level `level` (0 for a file of its own).
void write_queued(std::string& out, Queued const& queued, int level);

}  // namespace vc
