// Reading and writing queue.json.

#include "engine/queue.h"

#include <array>
#include <exception>
#include <optional>

#include "common/json_record.h"
#include "common/json_reindent.h"
#include "engine/data_file.h"

namespace vc {
namespace {

// The position of each key is the index read_record hands to the callback (0 for addon, anything
// else for batch) and the order write_queued writes them in.
constexpr std::array<std::string_view, 2> kQueuedFields = {"addon", "batch"};
constexpr std::array<std::string_view, 1> kQueueFields = {"batches"};

Result<Queued> read_queued(JsonDocument& document, Json const& value) {
    Queued queued;
    RecordShape shape{kQueuedFields, true, false};
    auto read = read_record(document, value, shape, [&](std::size_t index, Json const& field) -> Result<void> {
        if (index == 0) return store(json_text(field), queued.addon);
        // The batch is kept as compact text straight from the document, the same form make_queued
        // gives through compact_json, so intake can compare a freshly read batch with this one as
        // text.
        queued.batch = take_compact_text(document, field);
        return success();
    });
    if (!read) return read.failure();
    return queued;
}

}  // namespace

Queued make_queued(std::string addon, Json const& batch) {
    return Queued{std::move(addon), compact_json(batch)};
}

Result<Json> queued_batch_value(Queued const& queued) {
    try {
        // With exceptions turned off the parser marks bad text as discarded instead of throwing;
        // the catch is left for other exceptions, such as running out of memory.
        Json value = Json::parse(queued.batch, nullptr, false);
        if (value.is_discarded()) return failure("the queued batch is not JSON");
        return value;
    } catch (std::exception const& error) {
        return failure(error.what());
    }
}

namespace {

// The queue in `bytes`, or nullopt when they are no usable queue.
std::optional<QueueMap> read_queue(std::string_view bytes) {
    try {
        // Each batch becomes its compact text as soon as it is read (it stands inside the top
        // value, the batches object and its Queued record), so the whole tree is never built.
        auto document = read_strict_json(bytes, {kQueueFileMaxDepth, 3});
        if (!document) return std::nullopt;
        QueueMap queue;
        RecordShape shape{kQueueFields, false, false};
        // Any failure read_record reports gives nullopt, so load_data_file returns an empty queue
        // and notes the file, to be kept as queue.json.bad before the next save.
        auto read = read_record(*document, document->root, shape, [&](std::size_t, Json const& batches) {
            return store_map(
                batches, [&](Json const& entry) { return read_queued(*document, entry); }, queue);
        });
        if (!read) return std::nullopt;
        return queue;
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

}  // namespace

QueueMap parse_queue(std::string_view bytes) {
    // Unlike load_queue this notes nothing: unusable bytes simply give an empty queue.
    return read_queue(bytes).value_or(QueueMap{});
}

QueueMap load_queue() {
    return load_data_file<QueueMap>("queue.json", read_queue);
}

void write_queued(std::string& out, Queued const& queued, int level) {
    PrettyRecord record(out, level);
    record.member(kQueuedFields[0]);
    append_json_string(out, queued.addon);
    record.member(kQueuedFields[1]);
    append_pretty_from_compact(out, queued.batch, level + 1);
    record.close();
}

std::string queue_text(QueueMap const& queue) {
    std::size_t estimate = 32;
    // Pretty output can run to about twice the compact batch length, plus room for keys and
    // punctuation; for example an id of 12 bytes, an addon of 3 and a batch of 100 reserve 32 + 12
    // + 3 + 200 + 64 = 311 bytes. It is only a reservation, and the string still grows past it.
    for (auto const& [id, queued] : queue) estimate += id.size() + queued.addon.size() + 2 * queued.batch.size() + 64;
    std::string out;
    out.reserve(estimate);
    PrettyRecord record(out, 0);
    record.member(kQueueFields[0]);
    // append_map writes {} for an empty map, so an empty queue is saved as a batches key holding
    // an empty object.
    append_map(out, queue, 1, write_queued);
    record.close();
    return out;
}

Result<void> save_queue(QueueMap const& queue) {
    return save_data_file("queue.json", queue, queue_text);
}

}  // namespace vc
