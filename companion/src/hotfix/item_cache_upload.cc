#include "hotfix/item_cache_upload.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "common/digest.h"
#include "common/gzip.h"
#include "common/json_record.h"
#include "common/utf8.h"
#include "engine/config.h"
#include "engine/engine.h"
#include "engine/state.h"
#include "hotfix/cache_files.h"
#include "hotfix/sent_rows.h"
#include "platform/files.h"
#include "site/answers.h"
#include "site/session.h"

namespace vc {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFileLimit = 16'000'000;  // bytes, not 16 MiB
constexpr std::size_t kGzipLimit = 8'000'000;
constexpr std::int64_t kPacingSeconds = 21'600;
constexpr std::int64_t kFirstWait = 3'600;
constexpr std::int64_t kLongestWait = 86'400;
constexpr std::int64_t kShortestSiteWait = 60;
constexpr std::uint32_t kRequestTimeoutSeconds = 900;
constexpr std::size_t kExcerptCharacters = 200;

constexpr char kNoStoredMessage[] = "The site couldn't take it";

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
    return a + b;
}

// The size and last-write time as the file system reports them now.
SeenFile look_at(fs::path const& path) {
    SeenFile seen;
    std::error_code size_ec, time_ec;
    auto size = fs::file_size(path, size_ec);
    auto modified = fs::last_write_time(path, time_ec);
    if (!size_ec && !time_ec) {
        seen.had_metadata = true;
        seen.size = size;
        seen.modified = modified;
    }
    return seen;
}

bool same_file_as_noted(Engine const& engine, fs::path const& path, SeenFile const& now) {
    if (!now.had_metadata) return false;
    auto found = engine.seen_caches.find(path);
    return found != engine.seen_caches.end() && found->second.had_metadata && found->second.modified == now.modified &&
           found->second.size == now.size;
}

// Rows the site has not taken: when the record is of the same build, the rows it lacks, holds
// with a lower stamp, or holds with the same stamp but another hash; otherwise every row.
std::size_t count_new_rows(CacheRows const& rows, std::uint32_t build, SentRows const& old) {
    if (old.build != build) return rows.size();
    std::size_t count = 0;
    for (auto const& [id, version] : rows) {
        auto held = old.rows.find(id);
        if (held == old.rows.end() || held->second.stamp < version.stamp ||
            (held->second.stamp == version.stamp && held->second.hash != version.hash)) {
            ++count;
        }
    }
    return count;
}

// "stored": false in a JSON object is the site saying it had the file; anything else stores.
bool site_already_had_it(std::string const& text) {
    auto document = read_strict_json(text);
    if (!document || !document->root.is_object()) return false;
    auto found = document->root.find("stored");
    return found != document->root.end() && found->is_boolean() && !found->get<bool>();
}

// What stops a pass: its message, and the site's Retry-After for the busy and quota stops.
struct Stop {
    std::string message;
    std::optional<std::uint64_t> retry_after;
};

class Pass {
public:
    Pass(Engine& engine, bool force)
        : engine_(engine),
          state_(engine.state),
          force_(force),
          clock_(*engine.clock),
          url_(site_base(engine.config) + "/api/addon/hotfix") {}

    ItemCacheReport run() {
        if (deadline_not_passed()) return std::move(report_);
        auto caches = find_item_caches(engine_.game.flavors);
        for (auto const& cache : caches) {
            look_at_cache(cache);
            if (stop_) break;
        }
        std::optional<std::int64_t> wait;
        if (!engine_.dry_run) wait = settle_wait();
        report_.message = stop_ ? stop_->message : summary(caches.empty());
        if (!engine_.dry_run) {
            state_.hotfix_message = report_.message;
            save_engine_state(engine_);
        }
        if (report_.failed && wait) report_.message += " (trying again in " + format_wait(*wait) + ")";
        return std::move(report_);
    }

private:
    bool deadline_not_passed() {
        if (force_ || engine_.dry_run || !state_.hotfix_retry_at) return false;
        std::int64_t now = clock_.unix_now();
        if (*state_.hotfix_retry_at <= now) return false;
        // A deadline set while the clock was ahead is brought back to the longest wait from
        // now, and kept there, so that it ends like any other.
        if (std::int64_t const latest = saturating_add(now, kLongestWait); *state_.hotfix_retry_at > latest) {
            state_.hotfix_retry_at = latest;
            save_engine_state(engine_);
        }
        report_.failed = true;
        report_.message = state_.hotfix_message.value_or(kNoStoredMessage) + " (trying again in " +
                          format_wait(*state_.hotfix_retry_at - now) + ")";
        return true;
    }

    // 0 <= now - hotfix_last < pacing, put so that a hotfix_last far in the past cannot
    // overflow. A last send stamped later than now (the clock was ahead then) holds nothing
    // back; the next send stamps the real time.
    bool within_pacing() const {
        if (!state_.hotfix_last) return false;
        std::int64_t const now = clock_.unix_now();
        return *state_.hotfix_last <= now && *state_.hotfix_last > saturating_add(now, -kPacingSeconds);
    }

    void look_at_cache(ItemCache const& cache) {
        std::string const& key = cache.key;
        SeenFile const seen = look_at(cache.path);
        if (same_file_as_noted(engine_, cache.path, seen)) {
            ++report_.unchanged;
            return;
        }
        auto note = [&] { engine_.seen_caches[cache.path] = seen; };
        if (seen.had_metadata && seen.size > kFileLimit) {
            report_.problems.push_back(key + ": larger than 16 MB");
            note();
            return;
        }
        auto data = read_file(cache.path);
        if (!data) {
            report_.problems.push_back(key + ": " + data.error());
            return;
        }
        if (data->size() > kFileLimit) {
            report_.problems.push_back(key + ": larger than 16 MB");
            note();
            return;
        }
        auto build = check_cache_file(*data);
        if (!build) {
            report_.problems.push_back(key + ": " + build.error());
            return;
        }
        std::string const hex = sha256_hex(*data);
        if (auto sent = state_.hotfix_sent.find(key); sent != state_.hotfix_sent.end() && sent->second == hex) {
            note();
            ++report_.unchanged;
            return;
        }
        CacheRows const rows = read_cache_rows(*data);
        if (auto old = load_sent_rows(key); old && count_new_rows(rows, *build, *old) == 0) {
            note();
            ++report_.unchanged;
            return;
        }
        std::string const gz = gzip_bytes(*data);
        if (gz.size() > kGzipLimit) {
            report_.problems.push_back(key + ": larger than 8 MB gzipped");
            note();
            return;
        }
        if (engine_.dry_run) {
            report_.would_send.push_back(key + ": " + std::to_string(data->size()) + " bytes, " +
                                         std::to_string(gz.size()) + " gzipped, sha256 " + hex);
            return;
        }
        if (!force_ && within_pacing()) {
            ++report_.waiting;
            return;
        }
        send(cache, hex, gz, *build, rows);
        if (!stop_) note();
        save_engine_state(engine_);
    }

    // Posts the file through the pass's session, which registers when no token is held and
    // once more after a 401.
    void send(ItemCache const& cache, std::string const& hex, std::string const& gz, std::uint32_t build,
              CacheRows const& rows) {
        // A registration after a 401 that fails reads as any failed registration.
        if (!site_) site_.emplace(engine_, kRegisterFailed);
        auto answer = site_->send(item_cache_request(url_, cache.locale, hex, gz));
        if (!answer) {
            stop_pass({answer.error(), std::nullopt});
            return;
        }
        std::uint16_t const status = answer->status;
        AnswerClass const answered = classify_status(status);
        if (answered == AnswerClass::taken) {
            if (site_already_had_it(answer->text)) {
                ++report_.unchanged;
            } else {
                ++report_.sent;
                state_.hotfix_last = clock_.unix_now();
            }
            state_.hotfix_sent[cache.key] = hex;
            (void)save_sent_rows(cache.key, build, merge_rows(build, rows, load_sent_rows(cache.key)));
            return;
        }
        if (answered == AnswerClass::refused) {
            report_.problems.push_back(cache.key + ": refused (HTTP " + std::to_string(status) + ") " +
                                       std::string(first_characters(answer->text, kExcerptCharacters)));
            state_.hotfix_sent[cache.key] = hex;  // not offered again until the file changes
            return;
        }
        if (status == 429 && answer->text.find("quota") != std::string::npos) {
            stop_pass({"The site has taken as many item caches from you as it takes in a day", answer->retry_after});
            return;
        }
        stop_pass({"The site is busy (HTTP " + std::to_string(status) + ")", answer->retry_after});
    }

    void stop_pass(Stop stop) {
        report_.failed = true;
        stop_ = std::move(stop);
    }

    // After a failure: the site's Retry-After held between 60 s and a day, else the first wait,
    // else the last wait (forced) or twice it up to a day. Cleared when the pass went well.
    std::optional<std::int64_t> settle_wait() {
        if (!report_.failed) {
            state_.hotfix_wait.reset();
            state_.hotfix_retry_at.reset();
            return std::nullopt;
        }
        std::int64_t wait;
        if (stop_ && stop_->retry_after) {
            wait = static_cast<std::int64_t>(
                std::clamp<std::uint64_t>(*stop_->retry_after, kShortestSiteWait, kLongestWait));
        } else if (!state_.hotfix_wait) {
            wait = kFirstWait;
        } else if (force_) {
            wait = std::min(*state_.hotfix_wait, kLongestWait);
        } else {
            // A stored wait comes from the file; keep the doubling clear of overflow.
            std::int64_t last = std::max(*state_.hotfix_wait, std::numeric_limits<std::int64_t>::min() / 2);
            wait = last > kLongestWait / 2 ? kLongestWait : 2 * last;
        }
        state_.hotfix_wait = wait;
        state_.hotfix_retry_at = saturating_add(clock_.unix_now(), wait);
        return wait;
    }

    std::string summary(bool no_cache_found) const {
        if (no_cache_found) return "No item cache found yet: it appears once the game has run";
        if (report_.sent > 0) {
            return "Sent the item cache (" + std::to_string(report_.sent) + " file" + (report_.sent == 1 ? "" : "s") +
                   ")";
        }
        if (!report_.problems.empty() && report_.unchanged == 0) {
            std::string joined;
            for (auto const& problem : report_.problems) {
                if (!joined.empty()) joined += "; ";
                joined += problem;
            }
            return "Item cache not sent: " + joined;
        }
        if (report_.waiting > 0) return "The item cache has new rows: it goes up at most every 6 hours";
        return "The item cache has no new rows since it was sent";
    }

    Engine& engine_;
    State& state_;
    bool const force_;
    Clock const& clock_;
    std::string const url_;
    ItemCacheReport report_;
    std::optional<SiteSession> site_;  // from the first file sent on
    std::optional<Stop> stop_;
};

}  // namespace

ItemCacheReport send_item_cache(Engine& engine, bool force) {
    return Pass(engine, force).run();
}

HttpRequest item_cache_request(std::string const& url, std::string_view locale, std::string_view sha256,
                               std::string_view body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.timeout_seconds = kRequestTimeoutSeconds;
    request.headers.push_back({"Content-Type", "application/octet-stream"});
    request.headers.push_back({"Content-Encoding", "gzip"});
    request.headers.push_back({"X-VC-Locale", std::string(locale)});
    request.headers.push_back({"X-VC-Sha256", std::string(sha256)});
    request.body = std::string(body);
    return request;
}

std::string format_wait(std::int64_t seconds) {
    if (seconds < 2'941) {
        std::int64_t minutes = std::max<std::int64_t>((seconds + 59) / 60, 1);
        return std::to_string(minutes) + " minute" + (seconds >= 61 ? "s" : "");
    }
    if (seconds < 5'401) return "an hour";
    // (seconds + 1,799) / 3,600 without overflowing near the top of the range.
    std::int64_t hours = seconds / 3'600 + (seconds % 3'600 + 1'799) / 3'600;
    return std::to_string(hours) + " hours";
}

}  // namespace vc
