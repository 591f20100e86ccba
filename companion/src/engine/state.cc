#include "engine/state.h"

#include <array>
#include <charconv>
#include <exception>

#include "common/json_reindent.h"
#include "engine/json_record.h"
#include "platform/files.h"

namespace vc {
namespace {

constexpr std::array<std::string_view, 13> kStateFields = {
    "uploaded",     "bad",         "last_upload",     "last_message",   "totals",
    "last_counts",  "batches_sent", "auctionator_sent", "hotfix_sent",   "hotfix_last",
    "hotfix_message", "hotfix_retry_at", "hotfix_wait",
};
constexpr std::array<std::string_view, 3> kBadFields = {"at", "status", "message"};
constexpr std::array<std::string_view, 2> kQueuedFields = {"addon", "batch"};
constexpr std::array<std::string_view, 1> kQueueFields = {"batches"};

// ---- reading

Result<BadBatch> read_bad(JsonDocument const& document, Json const& value) {
    BadBatch bad;
    RecordShape shape{kBadFields, true, false};
    auto read = read_record(document, value, shape, [&](std::size_t index, Json const& field) -> Result<void> {
        switch (index) {
            case 0: return store(json_i64(field), bad.at);
            case 1: return store(json_u16(field), bad.status);
            default: return store(json_text(field), bad.message);
        }
    });
    if (!read) return read.failure();
    return bad;
}

Result<void> read_state_field(JsonDocument const& document, State& state, std::size_t index, Json const& value) {
    auto bad = [&](Json const& entry) { return read_bad(document, entry); };
    switch (index) {
        case 0: return store_map(value, json_i64, state.uploaded);
        case 1: return store_map(value, bad, state.bad);
        case 2: return store_optional(value, json_i64, state.last_upload);
        case 3: return store_optional(value, json_text, state.last_message);
        case 4: return store_map(value, json_u64, state.totals);
        case 5: return store_map(value, json_u64, state.last_counts);
        case 6: return store(json_u64(value), state.batches_sent);
        case 7: return store_optional(value, json_text, state.auctionator_sent);
        case 8: return store_map(value, json_text, state.hotfix_sent);
        case 9: return store_optional(value, json_i64, state.hotfix_last);
        case 10: return store_optional(value, json_text, state.hotfix_message);
        case 11: return store_optional(value, json_i64, state.hotfix_retry_at);
        default: return store_optional(value, json_i64, state.hotfix_wait);
    }
}

Result<Queued> read_queued(JsonDocument& document, Json const& value) {
    Queued queued;
    RecordShape shape{kQueuedFields, true, false};
    auto read = read_record(document, value, shape, [&](std::size_t index, Json const& field) -> Result<void> {
        if (index == 0) return store(json_text(field), queued.addon);
        queued.batch = take_compact_text(document, field);
        return success();
    });
    if (!read) return read.failure();
    return queued;
}

// ---- writing

template <class Int>
void append_integer(std::string& out, Int value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

template <class Int>
void append_optional_integer(std::string& out, std::optional<Int> const& value) {
    if (value) {
        append_integer(out, *value);
    } else {
        out += "null";
    }
}

// An ordered map as a pretty object at `level`; write(out, value, level + 1) writes each value.
template <class T, class Write>
void append_map(std::string& out, std::map<std::string, T> const& map, int level, Write write) {
    if (map.empty()) {
        out += "{}";
        return;
    }
    PrettyRecord record(out, level);
    for (auto const& [key, value] : map) {
        record.member(key);
        write(out, value, level + 1);
    }
    record.close();
}

constexpr auto write_integer = [](std::string& out, auto value, int) { append_integer(out, value); };
constexpr auto write_text = [](std::string& out, std::string const& text, int) { append_json_string(out, text); };

void write_bad(std::string& out, BadBatch const& bad, int level) {
    PrettyRecord record(out, level);
    record.member("at");
    append_integer(out, bad.at);
    record.member("status");
    append_integer(out, bad.status);
    record.member("message");
    append_json_string(out, bad.message);
    record.close();
}

// ---- the files

// A file of the data folder through `parse`; parse("") gives the default when it is unreadable.
template <class Parse>
auto load_data_file(char const* name, Parse parse) -> decltype(parse(std::string_view{})) {
    try {
        auto bytes = read_file(data_dir() / name);
        return bytes ? parse(*bytes) : parse(std::string_view{});
    } catch (std::exception const&) {
        return parse(std::string_view{});
    }
}

// Replaces a file of the data folder with text(record).
template <class Record, class Text>
Result<void> save_data_file(char const* name, Record const& record, Text text) {
    try {
        return write_atomic(data_dir() / name, text(record));
    } catch (std::exception const& error) {
        return failure(error.what());
    }
}

}  // namespace

Queued make_queued(std::string addon, Json const& batch) {
    return Queued{std::move(addon), compact_json(batch)};
}

Result<Json> queued_batch_value(Queued const& queued) {
    try {
        Json value = Json::parse(queued.batch, nullptr, false);
        if (value.is_discarded()) return failure("the queued batch is not JSON");
        return value;
    } catch (std::exception const& error) {
        return failure(error.what());
    }
}

State parse_state(std::string_view bytes) {
    try {
        auto document = read_strict_json(bytes, {kStateFileMaxDepth, 0});
        if (!document) return State{};
        State state;
        RecordShape shape{kStateFields, false, false};
        auto read = read_record(*document, document->root, shape, [&](std::size_t index, Json const& value) {
            return read_state_field(*document, state, index, value);
        });
        return read ? state : State{};
    } catch (std::exception const&) {
        return State{};
    }
}

QueueMap parse_queue(std::string_view bytes) {
    try {
        // Each batch becomes its compact text as soon as it is read (it stands inside the top
        // value, the batches object and its Queued record), so the whole tree is never built.
        auto document = read_strict_json(bytes, {kQueueFileMaxDepth, 3});
        if (!document) return QueueMap{};
        QueueMap queue;
        RecordShape shape{kQueueFields, false, false};
        auto read = read_record(*document, document->root, shape, [&](std::size_t, Json const& batches) {
            return store_map(batches, [&](Json const& entry) { return read_queued(*document, entry); }, queue);
        });
        return read ? queue : QueueMap{};
    } catch (std::exception const&) {
        return QueueMap{};
    }
}

State load_state() {
    return load_data_file("state.json", parse_state);
}

QueueMap load_queue() {
    return load_data_file("queue.json", parse_queue);
}

std::string state_text(State const& state) {
    std::string out;
    out.reserve(128);
    PrettyRecord record(out, 0);
    auto field = [&](std::size_t index) { record.member(kStateFields[index]); };
    field(0);
    append_map(out, state.uploaded, 1, write_integer);
    field(1);
    append_map(out, state.bad, 1, write_bad);
    field(2);
    append_optional_integer(out, state.last_upload);
    field(3);
    append_optional_text(out, state.last_message);
    field(4);
    append_map(out, state.totals, 1, write_integer);
    field(5);
    append_map(out, state.last_counts, 1, write_integer);
    field(6);
    append_integer(out, state.batches_sent);
    field(7);
    append_optional_text(out, state.auctionator_sent);
    field(8);
    append_map(out, state.hotfix_sent, 1, write_text);
    field(9);
    append_optional_integer(out, state.hotfix_last);
    field(10);
    append_optional_text(out, state.hotfix_message);
    field(11);
    append_optional_integer(out, state.hotfix_retry_at);
    field(12);
    append_optional_integer(out, state.hotfix_wait);
    record.close();
    return out;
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
    for (auto const& [id, queued] : queue) estimate += id.size() + queued.addon.size() + 2 * queued.batch.size() + 64;
    std::string out;
    out.reserve(estimate);
    PrettyRecord record(out, 0);
    record.member(kQueueFields[0]);
    append_map(out, queue, 1, write_queued);
    record.close();
    return out;
}

Result<void> save_state(State const& state) {
    return save_data_file("state.json", state, state_text);
}

Result<void> save_queue(QueueMap const& queue) {
    return save_data_file("queue.json", queue, queue_text);
}

bool is_batch_known(State const& state, std::string const& batch_id) {
    return state.uploaded.contains(batch_id) || state.bad.contains(batch_id);
}

}  // namespace vc
