#pragma once
// state.json in the data folder: what the site took or refused, and when, and the item
// cache's record. Reading never fails: a file that cannot be used gives the default record,
// and is kept as state.json.bad before the next save replaces it. Writing goes through
// write_atomic.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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
    std::optional<std::string> auctionator_sent;     // SHA-256 hex of the prices last answered
    std::map<std::string, std::string> hotfix_sent;  // item-cache key -> SHA-256 hex
    std::optional<std::int64_t> hotfix_last;
    std::optional<std::string> hotfix_message;
    std::optional<std::int64_t> hotfix_retry_at;
    std::optional<std::int64_t> hotfix_wait;  // seconds

    bool operator==(State const&) const = default;
};

// Nesting allowed in state.json.
inline constexpr std::size_t kStateFileMaxDepth = 127;

// data_dir()/state.json; the default record on any failure.
State load_state();
// The same reading rules over the file's bytes.
State parse_state(std::string_view bytes);

// Replaces data_dir()/state.json; the failure is write_atomic's.
Result<void> save_state(State const& state);
// The text save_state writes.
std::string state_text(State const& state);

// True when the site took or refused the batch: its id is a key of `uploaded` or `bad`.
bool is_batch_known(State const& state, std::string const& batch_id);

}  // namespace vc
