#pragma once
// The record the worker publishes after every piece of work, and its JSON form: the payload
// of the event "status" and the answer of the page's get_status.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vc {

struct Engine;

// One flavor folder as the page shows it.
struct FlavorStatus {
    std::string name;
    std::string path;  // display form; what cannot be shown is U+FFFD
    bool preferred = false;
    bool selected = false;  // the flavor in use
    bool addon_installed = false;
    std::optional<std::string> addon_version;
    std::optional<std::string> pack_version;

    bool operator==(FlavorStatus const&) const = default;
};

// Fields in the order of the JSON keys. The default record (empty texts, lists and maps, no
// optional value, zero counts, false flags) stands until the worker's first publish.
struct Status {
    std::string version;
    std::string site;
    std::optional<std::string> game_dir;
    std::vector<FlavorStatus> flavors;
    std::optional<std::string> flavor;
    bool addon_installed = false;
    std::optional<std::string> addon_version;
    std::optional<std::string> pack_version;
    std::uint64_t accounts = 0;  // add-on files found, not game accounts
    std::uint64_t queued = 0;
    std::uint64_t refused = 0;
    bool registered = false;
    std::optional<std::string> install;
    std::optional<std::int64_t> last_upload;  // Unix seconds
    std::optional<std::string> last_message;
    std::map<std::string, std::uint64_t> totals;
    std::map<std::string, std::uint64_t> last_counts;
    std::uint64_t batches_sent = 0;
    bool auctionator = false;
    bool send_hotfix = false;
    std::optional<std::int64_t> hotfix_last;
    std::optional<std::string> hotfix_message;
    bool paused = false;
    bool autostart = false;
    std::optional<std::string> busy;        // the busy label of the step that runs
    std::optional<std::uint64_t> retry_in;  // whole seconds to the retry deadline, 0 once passed
    std::vector<std::string> errors;        // the last reading pass's, then the worker's own

    bool operator==(Status const&) const = default;
};

// The worker's side of a record, beside its engine.
struct StatusInputs {
    std::span<std::string const> worker_errors;  // appended after the engine's
    std::optional<std::chrono::steady_clock::time_point> retry_at;
    std::chrono::steady_clock::time_point now{};  // the instant retry_in counts from
    std::optional<std::string> busy;
    bool autostart = false;
};

// The record of the engine's present state; reads the engine only.
Status build_status(Engine const& engine, StatusInputs const& inputs);

// Whole seconds from `now` to `deadline`, rounded down; 0 once it has passed.
std::uint64_t seconds_until(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now);

// Compact JSON with the keys in the record's order. Texts that are not valid UTF-8 have each
// bad sequence written as U+FFFD, so the payload is always valid JSON.
std::string status_to_json(Status const& status);

}  // namespace vc
