#include "engine/state.h"

#include <array>
#include <charconv>
#include <exception>
#include <optional>

#include "common/json_record.h"
#include "engine/data_file.h"

namespace vc {
namespace {

// read_state_field's switch and state_text's field(i) calls both use the position of each key
// here, so adding or moving a key means changing all three together.
constexpr std::array<std::string_view, 13> kStateFields = {
    "uploaded",    "bad",         "last_upload",    "last_message",
    "totals",      "last_counts", "batches_sent",   "auctionator_sent",
    "hotfix_sent", "hotfix_last", "hotfix_message", "hotfix_retry_at",
    "hotfix_wait",
};
constexpr std::array<std::string_view, 3> kBadFields = {"at", "status", "message"};

// ---- reading

Result<BadBatch> read_bad(JsonDocument const& document, Json const& value) {
    BadBatch bad;
    RecordShape shape{kBadFields, true, false};
    // Index 0 is at, 1 is status, and any other index is message, following kBadFields.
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
    // Binds the document, so store_map can call read_bad with only the entry.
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
        // The default stands for index 12, hotfix_wait, the last key.
        default: return store_optional(value, json_i64, state.hotfix_wait);
    }
}

// ---- writing

template <class Int>
void append_integer(std::string& out, Int value) {
    // 24 characters is more than enough: the longest 64-bit value, -9223372036854775808, takes 20.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

template <class Int>
void append_optional_integer(std::string& out, std::optional<Int> const& value) {
    if (value) {
        append_integer(out, *value);
    } else {
        // An absent optional is written as JSON null.
        out += "null";
    }
}

// Both ignore the nesting level append_map passes, because a scalar needs no indentation.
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

// The state in `bytes`, or nullopt when they are no usable state.
std::optional<State> read_state(std::string_view bytes) {
    // Any exception while reading, such as running out of memory, makes the bytes count as no
    // usable state, like broken JSON.
    try {
        auto document = read_strict_json(bytes, {kStateFileMaxDepth, 0});
        if (!document) return std::nullopt;
        State state;
        RecordShape shape{kStateFields, false, false};
        auto read = read_record(*document, document->root, shape, [&](std::size_t index, Json const& value) {
            return read_state_field(*document, state, index, value);
        });
        // A failure reported for any field discards the whole state, so the caller gets a default
        // State rather than a partly read one.
        if (!read) return std::nullopt;
        return state;
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

}  // namespace

// Gives the same default State as load_state for unusable bytes, but notes no file for keeping
// aside.
State parse_state(std::string_view bytes) {
    return read_state(bytes).value_or(State{});
}

// Through load_data_file a missing or unreadable file gives State{}, and an unusable one is also
// noted so the next save keeps it as state.json.bad.
State load_state() {
    return load_data_file<State>("state.json", read_state);
}

std::string state_text(State const& state) {
    std::string out;
    // A starting size only; the string grows with the maps.
    out.reserve(128);
    PrettyRecord record(out, 0);
    // Writing each key by its index keeps the written order equal to kStateFields, which is the
    // order read_state expects to find.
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

Result<void> save_state(State const& state) {
    return save_data_file("state.json", state, state_text);
}

// A batch counts as known once it is in either uploaded or bad; intake then keeps only its id and
// never queues it again.
bool is_batch_known(State const& state, std::string const& batch_id) {
    return state.uploaded.contains(batch_id) || state.bad.contains(batch_id);
}

}  // namespace vc
