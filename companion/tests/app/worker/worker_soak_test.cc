// The worker for a bounded number of turns against a site that fails at random and game
// files that change at random, with random commands and jumps of the clock in between.
// Whatever happened, no batch may be lost or filed twice, and no message may be left over.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "app/worker/worker_fixture.h"
#include "engine/state.h"

namespace vc {
namespace {

using namespace std::chrono_literals;
using test::SiteAnswer;

class WorkerSoak : public test::WorkerTest {};

TEST_F(WorkerSoak, RandomFailuresAndChangesLoseNoBatch) {
    std::mt19937 random(20261216);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };

    std::vector<std::string> const accounts{"A", "B", "C"};
    std::map<std::string, std::vector<std::string>> in_file;
    std::set<std::string> written;
    int next_id = 0;
    auto change_a_file = [&] {
        auto const& account = accounts[pick(accounts.size())];
        auto& ids = in_file[account];
        if (!ids.empty() && chance(25)) ids.erase(ids.begin());  // the add-on dropped its oldest
        for (std::size_t n = 1 + pick(3); n > 0; --n) {
            ids.push_back(std::to_string(1700000000 + next_id / 10) + "-" + std::to_string(next_id));
            written.insert(ids.back());
            ++next_id;
        }
        test::write_file(account_file(account), test::velmora_lua(ids));
    };
    auto script_a_failure = [&] {
        switch (pick(6)) {
            case 0: site.script(test::kUploadPath, SiteAnswer::json(503, "busy")); break;
            case 1: {
                SiteAnswer wait = SiteAnswer::json(429, "");
                wait.headers = {{"Retry-After", std::to_string(pick(8000))}};
                site.script(test::kUploadPath, wait);
                break;
            }
            case 2:
                // Enough refusals in a row that halving reaches single batches.
                for (int n = 0; n < 8; ++n) site.script(test::kUploadPath, SiteAnswer::json(422, "no"));
                break;
            case 3: site.script(test::kUploadPath, SiteAnswer::json(413, "too big")); break;
            case 4: site.script(test::kUploadPath, SiteAnswer::drop()); break;
            default: site.script(test::kUploadPath, SiteAnswer::json(302, "")); break;
        }
    };
    auto a_command = [&]() -> WorkerCommand {
        switch (pick(7)) {
            case 0: return UploadNow{};
            case 1: return SetPaused{chance(50)};
            case 2: return SetSendHotfix{chance(50)};
            case 3: return Refresh{};
            case 4: return SetGameFolder{};
            case 5: return SetFlavor{"_retail_"};
            default: return FilesChanged{};
        }
    };

    change_a_file();
    start();
    for (int i = 0; i < 300; ++i) {
        if (chance(30)) script_a_failure();
        if (chance(30)) change_a_file();
        if (chance(20)) send_engine_command(*shared, a_command());
        if (chance(50)) clock.advance(std::chrono::milliseconds(pick(700'000)));
        turn();
    }

    // No callback runs once the watcher is gone; then everything sent is taken.
    worker->watcher.reset();
    while (worker->receiver.pending() > 0) turn();
    EXPECT_EQ(worker->receiver.pending(), 0u);

    // A last forced pass: every batch still in a file is now in exactly one place.
    worker->engine.config.paused = false;
    handle_command(*worker, UploadNow{});
    Engine const& engine = worker->engine;
    std::set<std::string> present;
    for (auto const& [account, ids] : in_file) present.insert(ids.begin(), ids.end());
    for (auto const& id : written) {
        std::size_t const places =
            engine.queue.count(id) + engine.state.uploaded.count(id) + engine.state.bad.count(id);
        if (present.count(id) > 0) {
            EXPECT_EQ(places, 1u) << id;
        } else {
            EXPECT_LE(places, 1u) << id;
        }
    }
    auto const stored = site.stored_batches();
    for (auto const& [id, at] : engine.state.uploaded) EXPECT_EQ(stored.count(id), 1u) << id << " filed, never stored";
    EXPECT_EQ(load_queue(), engine.queue) << "queue.json says what the engine holds";
    EXPECT_EQ(load_state().uploaded, engine.state.uploaded);
    EXPECT_EQ(load_state().bad, engine.state.bad);
    EXPECT_GT(engine.state.uploaded.size(), 0u);
    EXPECT_GT(engine.state.bad.size(), 0u);
}

}  // namespace
}  // namespace vc
