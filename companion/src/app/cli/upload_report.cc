/*
 * Runs the second half of once-mode after the reading report. It reads Auctionator prices, plans
 * the upload requests only to report them, then sends the queued batches when --send is given. It
 * runs the item-cache pass with --hotfix and saves config.json after --send. The exit code starts
 * at 0, and each failing step can raise it to 1 without stopping the steps after it.
 */
#include "app/cli/upload_report.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/utf8.h"
#include "engine/config.h"
#include "game/auctionator.h"
#include "hotfix/cache_files.h"
#include "hotfix/item_cache_upload.h"
#include "platform/console.h"
#include "upload/plan.h"
#include "upload/send.h"

namespace vc {
namespace {

// Realms are the top-level keys, and items are summed over the realm values that are objects. For
// example, {"A": {"1": …, "2": …}, "B": 5} gives 2 realms and 2 items. A value that is not an
// object reports 0 and 0.
void report_prices(std::optional<Json> const& prices) {
    if (!prices) {
        print_line("Auctionator: no prices found\n");
        return;
    }
    std::uint64_t realms = 0;
    std::uint64_t items = 0;
    if (prices->is_object()) {
        realms = prices->size();
        for (auto const& [realm, realm_items] : prices->items()) {
            if (realm_items.is_object()) items += realm_items.size();
        }
    }
    print_line("Auctionator: " + std::to_string(realms) + " realm key(s), " + std::to_string(items) +
               " item(s) with prices in the last 7 days\n");
}

// Prints one line per planned request. With --print, the request body is built again from its
// draft and printed after utf8_lossy. Batches too big for any request are listed after the
// requests.
void report_plan(RequestPlan const& plan, bool print_bodies) {
    for (UploadRequest const& request : plan.requests) {
        print_line("Request: " + std::to_string(request.draft.ids.size()) + " batch(es)" +
                   (request.draft.auctionator ? " + Auctionator prices" : "") + ", " +
                   std::to_string(request.json_len) + " bytes JSON, " + std::to_string(request.gzip.size()) +
                   " bytes gzipped\n");
        if (print_bodies) print_line(utf8_lossy(build_upload_body(request.draft)) + "\n");
    }
    for (std::string const& id : plan.too_big) print_line("  " + id + " is too big to send\n");
}

// The --hotfix lines; true when the pass failed.
bool report_item_cache(Engine& engine, bool send) {
    // Lists the item caches found in the game's flavor folders before the pass runs.
    for (ItemCache const& cache : find_item_caches(engine.game.flavors)) {
        print_line("Item cache " + cache.key + ": " + cache.path.string() + "\n");
    }
    ItemCacheReport report = send_item_cache(engine, true);
    for (std::string const& text : report.would_send) print_line("  would send " + text + "\n");
    for (std::string const& text : report.problems) print_line("  not sent: " + text + "\n");
    // Only a sending run can fail here; a dry run always returns false.
    if (send) {
        print_line(report.message + " (" + std::to_string(report.sent) + " stored, " +
                   std::to_string(report.unchanged) + " sent before)\n");
        return report.failed;
    }
    if (!report.would_send.empty()) {
        print_line("Dry run: nothing was sent. Add --send to send it to " + site_base(engine.config) +
                   "/api/addon/hotfix.\n");
    }
    return false;
}

}  // namespace

int upload_report(OnceRun& run) {
    Engine& engine = run.engine;
    int code = 0;

    // Prices are always read with the setting passed along, but the Auctionator line appears only
    // when the setting is on.
    std::optional<Json> prices = read_auctionator_prices(engine.game.account_files, engine.config.auctionator);
    if (engine.config.auctionator) report_prices(prices);
    bool planned = false;
    {
        // The plan serves the report only and goes before sending: send_batches plans again.
        RequestPlan const plan = plan_requests(engine.queue, std::move(prices));
        report_plan(plan, run.print);
        // A plan holding only too-big batches has no requests, so a dry run then prints no "Add
        // --send" hint.
        planned = !plan.requests.empty();
    }

    if (run.send) {
        // With --send and an empty queue, nothing is sent and the code stays 0.
        if (engine.queue.empty()) {
            print_line("Nothing to send.\n");
        } else {
            SendResult result = send_batches(engine);
            print_line(result.message + " (" + std::to_string(result.requests) + " request(s), " +
                       std::to_string(result.stored) + " stored, " + std::to_string(result.already) +
                       " already there, " + std::to_string(result.refused) + " refused)\n");
            // Any retry state other than done makes the exit code 1.
            if (result.retry != Retry::done) code = 1;
        }
    } else if (planned) {
        print_line("Dry run: nothing was sent. Add --send to send it to " + site_base(engine.config) +
                   "/api/addon/upload.\n");
    }

    // The item-cache pass runs after the upload, so its lines follow the upload lines.
    if (run.hotfix && report_item_cache(engine, run.send)) code = 1;

    if (run.send) {
        // --game and --auctionator were for this run only: the file keeps what it held.
        save_engine_config(engine);
        // A save that failed loses what the run did: the next run would send it again.
        for (std::string const& text : engine.save_failures.texts()) write_stderr(text + "\n");
        // Each save failure is written to standard error before the code becomes 1.
        if (!engine.save_failures.empty()) code = 1;
    }
    return code;
}

}  // namespace vc
