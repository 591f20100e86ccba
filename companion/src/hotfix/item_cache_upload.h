#pragma once
// Sending the game's item caches: one pass over every DBCache.bin, each changed file sent
// whole and gzipped to the site's /api/addon/hotfix, with its own pacing (one file per six
// hours unless forced), size limits and a retry deadline kept in state.json.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

namespace vc {

struct Engine;

// The outcome of one item-cache pass.
struct ItemCacheReport {
    std::vector<std::string> problems;    // one per cache not sent for a fault of its own or refused
    std::vector<std::string> would_send;  // dry run: one per cache that would go up
    std::string message;
    std::uint64_t sent = 0;       // caches the site stored in this pass
    std::uint64_t unchanged = 0;  // nothing new for the site, or the site already had it
    std::uint64_t waiting = 0;    // new rows held back by the six-hour pacing
    bool failed = false;          // stopped on a failure, or the retry deadline has not passed
};

// One pass over the item caches of the engine's flavors. Never fails: every failure is in the
// report, and hotfix_message, hotfix_wait and hotfix_retry_at of the engine's state record it.
// `force` ignores the retry deadline and the pacing and keeps the last wait instead of
// doubling it. With the engine's dry_run set it only fills would_send: nothing is sent and no
// file is written. Runs on the engine's owner thread and blocks it, each request up to 900 s.
// The engine's clock is asked each time the pass needs the time.
ItemCacheReport send_item_cache(Engine& engine, bool force);

// The POST of one gzipped DBCache.bin to `url` with the locale and the SHA-256 hex of the
// uncompressed file, with a 900-second limit for this request alone; the site session puts
// the bearer token before its headers.
HttpRequest item_cache_request(std::string const& url, std::string_view locale, std::string_view sha256,
                               std::string_view body);

// A wait in words: "1 minute", "2 minutes" ... "49 minutes" below 2,941 s, "an hour" below
// 5,401 s, then whole hours rounded to the nearest ("2 hours", "24 hours").
std::string format_wait(std::int64_t seconds);

}  // namespace vc
