// The worker driven through its channel against the local test site and a fixture game
// folder, its timers on a fake clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/worker/worker_fixture.h"
#include "build_info.h"
#include "engine/config.h"
#include "engine/state.h"
#include "platform/files.h"
#include "support/item_cache_fixture.h"

namespace vc {
namespace {

using namespace std::chrono_literals;
using test::SiteAnswer;
using test::velmora_lua;
using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Not;

// Adds item-cache and hotfix helpers to the shared worker fixture for the tests below.
class Worker : public test::WorkerTest {
protected:
    void add_item_cache() {
        // One cache file under the retail flavor gives the item-cache check exactly one file,
        // which is where "Sent the item cache (1 file)" below comes from.
        test::write_file(retail / "Cache" / "ADB" / "enUS" / "DBCache.bin", test::item_cache_file({{1, 2, 3, "row"}}));
    }
    std::size_t hotfix_posts() const { return site.requests_to(test::kHotfixPath).size(); }
    // Fake-clock time, to compare against the worker's deadlines such as retry_at and debounce_at.
    SteadyTime now() const { return clock.steady_now(); }
};

// Start-up publishes one status per step and ends with the idle "-" status. Registration happens
// once because no token was stored beforehand.
TEST_F(Worker, StartUpPublishesEachStepThenSendsWhatTheFilesHold) {
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1", "1700000000-2"}));
    shell.answer_autostart(true, true);
    start();

    EXPECT_THAT(shell.labels(), ElementsAre("Starting", "Reading", "Sending", "Checking the item cache", "-"));
    for (auto const& [name, payload] : shell.events()) EXPECT_EQ(name, "status");
    EXPECT_EQ(shell.events().back().second, status_to_json(shared->status.copy()))
        << "the stored record is the one sent";
    // One pause mark per published status, five in all, each false because the config is not
    // paused.
    EXPECT_THAT(pause_item->marks(), ElementsAre(false, false, false, false, false));

    Json const last = shell.last();
    EXPECT_EQ(last["version"], kVersion);
    EXPECT_EQ(last["site"], site.base_url());
    EXPECT_EQ(last["game_dir"], game.string());
    EXPECT_EQ(last["flavor"], "_retail_");
    EXPECT_EQ(last["accounts"], 1);
    EXPECT_EQ(last["queued"], 0);
    EXPECT_EQ(last["registered"], true);
    EXPECT_EQ(last["last_message"], "Sent 2 batches");
    EXPECT_EQ(last["autostart"], true);
    EXPECT_EQ(last["retry_in"], nullptr);
    EXPECT_EQ(last["errors"], Json::array());
    EXPECT_EQ(site.stored_batches().size(), 2u);
    EXPECT_EQ(site.requests_to(test::kRegisterPath).size(), 1u) << "no token was stored";
}

// The two unreadable files give parse errors first, and the failed registration is appended after
// them. It is expected to stay last even after a later Refresh publishes again. The failed
// autostart query shows false, and the upload still went out because it registered by itself.
TEST_F(Worker, AStartUpRegistrationFailureStaysLastInEveryStatus) {
    site.script(test::kRegisterPath, SiteAnswer::json(500, "down"));
    test::write_file(account_file("ACC1"), "VelmoraDB = {");
    test::write_file(account_file("ACC2"), "VelmoraDB = { batches = 5 ]");
    test::write_file(account_file("ACC3"), velmora_lua({"1700000000-1"}));
    shell.answer_autostart(false, true);
    start();

    std::string const registration = "Register: register: HTTP 500 (trying again at the next upload)";
    Json errors = shell.last()["errors"];
    ASSERT_EQ(errors.size(), 3u) << errors;
    EXPECT_THAT(errors[0].get<std::string>(), ::testing::HasSubstr("Lua parse error at byte"));
    EXPECT_THAT(errors[1].get<std::string>(), ::testing::HasSubstr("Lua parse error at byte"));
    EXPECT_EQ(errors[2], registration);
    EXPECT_EQ(shell.last()["autostart"], false) << "a failed query shows false";
    EXPECT_EQ(shell.last()["queued"], 0) << "the send registered by itself";

    // Refresh is expected to publish exactly one status.
    std::size_t const before = shell.count();
    command(Refresh{});
    ASSERT_EQ(shell.count(), before + 1);
    EXPECT_EQ(shell.last()["errors"].back(), registration);
}

// While paused, start-up reads and queues but sends nothing, and the item cache waits too.
// UploadNow overrides the pause for one pass that sends the batch and then checks the cache.
TEST_F(Worker, UploadNowWhilePausedSendsAndChecksTheItemCache) {
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    add_item_cache();
    start([](Engine& engine) { engine.config.paused = true; });
    EXPECT_EQ(shell.last()["queued"], 1);
    EXPECT_THAT(shell.labels(), Not(Contains("Sending")));
    EXPECT_EQ(hotfix_posts(), 0u);
    // Every status was published while the config was paused, so every mark is true.
    EXPECT_THAT(pause_item->marks(), Each(true));

    std::size_t const from = shell.count();
    command(UploadNow{});
    EXPECT_THAT(shell.labels(from), ElementsAre("Sending", "Checking the item cache", "-"));
    EXPECT_EQ(shell.last()["queued"], 0);
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(hotfix_posts(), 1u);
    EXPECT_EQ(shell.last()["hotfix_message"], "Sent the item cache (1 file)");
}

// Only a forced pass replaces last_message when nothing is queued. The debounced pass after
// FilesChanged leaves "Sent 1 batch", and the upload count stays at one.
TEST_F(Worker, UploadNowWithNothingQueuedSaysSo) {
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    start();
    EXPECT_EQ(shell.last()["last_message"], "Sent 1 batch");

    // A pass that is not forced leaves the message alone.
    command(FilesChanged{});
    // Five seconds is the debounce delay, so the pass runs on the timers-only turn that follows.
    clock.advance(5s);
    timers();
    EXPECT_EQ(shell.last()["last_message"], "Sent 1 batch");

    command(UploadNow{});
    EXPECT_EQ(shell.last()["last_message"], "Nothing new to send");
    EXPECT_EQ(uploads(), 1u);
}

// A SetGameFolder with a path stores it, clears the saved flavor and reads with force. The new
// folder holds only a classic flavor, so that flavor becomes the one in use.
TEST_F(Worker, SetGameFolderSetsOrForgetsTheFolderAndReadsAgain) {
    std::filesystem::path const elsewhere = dir / "elsewhere";
    test::write_file(elsewhere / "_classic_" / "WTF" / "Account" / "A" / "SavedVariables" / "Velmora.lua",
                     velmora_lua({"1700000000-9"}));
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    start([](Engine& engine) { engine.config.paused = true; });
    EXPECT_EQ(shell.last()["game_dir"], game.string());

    command(SetFlavor{"_retail_"});
    EXPECT_EQ(load_config().flavor, "_retail_");
    command(SetGameFolder{elsewhere});
    EXPECT_EQ(shell.last()["game_dir"], elsewhere.string());
    EXPECT_EQ(shell.last()["flavor"], "_classic_");
    EXPECT_EQ(load_config().game_dir, elsewhere);
    EXPECT_EQ(load_config().flavor, std::nullopt);
    EXPECT_EQ(shell.last()["queued"], 2) << "read with force; nothing sent while paused";

    // An empty SetGameFolder forgets both settings, and discovery finds the default folder again.
    // The last two statuses are Reading and idle, with no Sending while paused.
    command(SetGameFolder{});
    Config const saved = load_config();
    EXPECT_EQ(saved.game_dir, std::nullopt);
    EXPECT_EQ(saved.flavor, std::nullopt);
    EXPECT_EQ(shell.last()["game_dir"], game.string()) << "found again";
    EXPECT_THAT(shell.labels(shell.count() - 2), ElementsAre("Reading", "-"));
}

// Settings are saved at once, and each command publishes one idle status even when it changes
// nothing. Unpausing sends immediately, without waiting for a timer, and the last pause mark goes
// to false.
TEST_F(Worker, SettingsAreSavedAndUnpausingSendsAtOnce) {
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    start([](Engine& engine) { engine.config.paused = true; });

    std::size_t from = shell.count();
    command(SetPaused{true});
    command(SetAuctionator{true});
    EXPECT_THAT(shell.labels(from), ElementsAre("-", "-"));
    EXPECT_EQ(uploads(), 0u);
    EXPECT_TRUE(load_config().auctionator);

    from = shell.count();
    command(SetPaused{false});
    EXPECT_THAT(shell.labels(from), ElementsAre("Sending", "-"));
    EXPECT_EQ(uploads(), 1u);
    EXPECT_EQ(shell.last()["paused"], false);
    EXPECT_FALSE(load_config().paused);
    EXPECT_EQ(pause_item->marks().back(), false);
}

// Unpausing sends batches only; the item cache is checked at the next pass, here the debounced one
// after FilesChanged.
TEST_F(Worker, TheItemCacheWaitsWhilePausedUntilUploadNowOrAPass) {
    add_item_cache();
    start([](Engine& engine) {
        engine.config.paused = true;
        engine.config.send_hotfix = false;
    });

    command(SetSendHotfix{true});
    EXPECT_TRUE(load_config().send_hotfix);
    EXPECT_THAT(shell.labels(), Not(Contains("Checking the item cache")));
    command(SetPaused{false});
    EXPECT_EQ(hotfix_posts(), 0u) << "unpausing sends batches only";

    command(FilesChanged{});
    clock.advance(5s);
    timers();
    EXPECT_EQ(hotfix_posts(), 1u) << "the next pass checks it";
}

// With folder creation and file opens refused, nothing reaches disk, yet the token, the settings
// and the queue stay in memory. Unpausing still sends both batches, and no config.json exists
// afterwards.
TEST_F(Worker, RefusedWritesLoseNothingAndTheWorkerGoesOn) {
    // A data folder (and game folder) that refuses every write.
    struct RefuseWrites final : WriteHook {
        int at(WriteStep step, std::filesystem::path const&) override {
            // The return value is an errno code: EACCES fails the step, and 0 lets it go ahead.
            return step == WriteStep::make_folder || step == WriteStep::open ? EACCES : 0;
        }
    } refuse;
    // Keeps the previous hook so it can be put back before refuse leaves scope.
    WriteHook* const before = set_write_hook(&refuse);
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1", "1700000000-2"}));
    start([](Engine& engine) { engine.config.paused = true; });
    EXPECT_EQ(shell.last()["queued"], 2);
    EXPECT_EQ(shell.last()["registered"], true) << "the token lives in memory";

    command(SetAuctionator{true});
    EXPECT_EQ(shell.last()["auctionator"], true) << "the setting holds in memory";
    command(FilesChanged{});
    clock.advance(5s);
    timers();
    EXPECT_EQ(shell.last()["queued"], 2);

    command(SetPaused{false});
    EXPECT_EQ(shell.last()["queued"], 0);
    EXPECT_EQ(shell.last()["last_message"], "Sent 2 batches");
    EXPECT_EQ(site.stored_batches().size(), 2u);
    set_write_hook(before);
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "config.json"));
}

// A failed save leaves one "Couldn't save" line in errors. Retries that fail the same way publish
// nothing. Once writes work, the next timers-only turn saves, publishes once and drops the line.
TEST_F(Worker, ASettingSavedWhileTheFolderRefusedWritesIsSavedOnceItTakesThem) {
    struct RefuseWrites final : WriteHook {
        int at(WriteStep step, std::filesystem::path const&) override { return step == WriteStep::open ? EACCES : 0; }
    } refuse;
    start();
    ASSERT_FALSE(load_config().paused);
    std::string const error_line = "Couldn't save " + (data_dir() / "config.json").string() + ": ";
    // Counts the lines in the latest status's errors that start with the config.json save-failure
    // prefix.
    auto config_errors = [&] {
        std::size_t count = 0;
        Json const status = shell.last();
        for (auto const& line : status["errors"]) count += line.get<std::string>().starts_with(error_line);
        return count;
    };

    WriteHook* const before = set_write_hook(&refuse);
    command(SetPaused{true});
    EXPECT_EQ(config_errors(), 1u);
    std::size_t const published = shell.count();
    timers();
    EXPECT_EQ(shell.count(), published) << "a retry that fails the same way publishes nothing";
    EXPECT_FALSE(load_config().paused);

    set_write_hook(before);
    timers();
    EXPECT_TRUE(load_config().paused) << "saved at the next turn";
    EXPECT_EQ(shell.count(), published + 1);
    EXPECT_EQ(config_errors(), 0u) << "the error line goes";
    EXPECT_EQ(shell.last()["paused"], true);
}

// Nine 503 answers are scripted, after which the site answers normally. The tenth upload succeeds,
// which returns backoff to 30 and clears retry_at.
TEST_F(Worker, FailedSendsBackOffTo3600SecondsAndASuccessResets) {
    for (int i = 0; i < 9; ++i) site.script(test::kUploadPath, SiteAnswer::json(503, "busy"));
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    start();
    EXPECT_EQ(shell.last()["retry_in"], 30);
    EXPECT_EQ(shell.last()["last_message"], "The site is busy (HTTP 503); trying again later");

    // waits[i] is the delay before upload i+2, and backoffs[i] is what is left after it. The first
    // failure waits 30 and leaves 60; 1920 doubled would be 3840, so it is capped at 3600.
    std::uint64_t const waits[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
    std::uint64_t const backoffs[] = {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        ASSERT_TRUE(worker->retry_at) << i;
        EXPECT_EQ(*worker->retry_at - now(), std::chrono::seconds(waits[i])) << i;
        EXPECT_EQ(worker->backoff, backoffs[i]) << i;
        EXPECT_EQ(uploads(), i + 1);
        // Jumps exactly to the deadline, so the next turn finds the retry due.
        clock.advance(*worker->retry_at - now());
        turn();
    }
    EXPECT_EQ(uploads(), 10u);
    EXPECT_EQ(worker->backoff, 30u);
    EXPECT_FALSE(worker->retry_at);
    EXPECT_EQ(shell.last()["retry_in"], nullptr);
    EXPECT_EQ(shell.last()["queued"], 0);
}

// The wait is the suggestion, or the backoff when there is none, held to 5..3600. The backoff
// doubles and is capped at 3600. Suggestion 2 gives 5, and 7200 gives 3600. Backoff 2 waits 5 and
// becomes 4. Suggestion 0 with backoff 1800 waits 5 and leaves 3600, and the largest suggestion
// clamps to 3600.
TEST(RetryWait, TheSuggestionOrTheBackoffHeldBetween5And3600) {
    struct Case {
        std::optional<std::uint64_t> suggested;
        std::uint64_t backoff, wait, backoff_after;
    };
    Case const cases[] = {
        {std::nullopt, 30, 30, 60},
        {2, 30, 5, 60},
        {7200, 60, 3600, 120},
        {120, 30, 120, 60},
        {std::nullopt, 3600, 3600, 3600},
        {std::nullopt, 2, 5, 4},
        {0, 1800, 5, 3600},
        {std::uint64_t(-1), 3600, 3600, 3600},
    };
    for (auto const& c : cases) {
        std::uint64_t backoff = c.backoff;
        EXPECT_EQ(retry_wait(c.suggested, backoff), c.wait) << c.suggested.value_or(0) << " " << c.backoff;
        EXPECT_EQ(backoff, c.backoff_after) << c.suggested.value_or(0) << " " << c.backoff;
    }
}

TEST_F(Worker, ASuggestedWaitCountsDownInTheStatus) {
    SiteAnswer busy = SiteAnswer::json(503, "");
    busy.headers = {{"Retry-After", "120"}};
    site.script(test::kUploadPath, busy);
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    start();
    EXPECT_EQ(shell.last()["retry_in"], 120);
    EXPECT_EQ(worker->backoff, 60u);

    clock.advance(1500ms);
    command(Refresh{});
    EXPECT_EQ(shell.last()["retry_in"], 118);
}

// A retry that comes due while paused is dropped. retry_at is cleared, nothing is uploaded, one
// idle status is published and retry_in is null.
TEST_F(Worker, ARetryThatComesDueWhilePausedSendsNothing) {
    site.script(test::kUploadPath, SiteAnswer::json(500, ""));
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    start();
    ASSERT_TRUE(worker->retry_at);
    command(SetPaused{true});

    clock.advance(30s);
    std::size_t const from = shell.count();
    turn();
    EXPECT_FALSE(worker->retry_at);
    EXPECT_EQ(uploads(), 1u);
    EXPECT_THAT(shell.labels(from), ElementsAre("-"));
    EXPECT_EQ(shell.last()["retry_in"], nullptr);
}

// Each FilesChanged moves the debounce deadline to 5 s after itself without publishing; the last
// change, at t0+9 s, gives t0+14 s. The pass runs at exactly that deadline, not 1 ms earlier, and
// it clears both debounce_at and first_change.
TEST_F(Worker, TenChangesOneSecondApartGiveOnePassFiveSecondsAfterTheLast) {
    start();
    SteadyTime const t0 = now();
    std::size_t const from = shell.count();
    for (int i = 0; i < 10; ++i) {
        if (i > 0) clock.advance(1s);
        command(FilesChanged{});
    }
    EXPECT_EQ(shell.count(), from) << "the messages publish nothing";
    EXPECT_EQ(worker->debounce_at, t0 + 14s);

    clock.advance(5s - 1ms);
    turn();
    EXPECT_EQ(shell.count(), from);
    clock.advance(1ms);
    turn();
    EXPECT_THAT(shell.labels(from), ElementsAre("Reading", "Checking the item cache", "-"));
    EXPECT_FALSE(worker->debounce_at);
    EXPECT_FALSE(worker->first_change);
}

// Changes every 2 s would push the debounce deadline forever, so a pass is forced 30 s after the
// first change of a run. The run starting at t0 passes at 30, and the next run, starting at 32,
// passes at 62.
TEST_F(Worker, ChangesEveryTwoSecondsGiveAPassEveryThirty) {
    start();
    SteadyTime const t0 = now();
    std::vector<long> passes;
    for (int k = 0; k <= 35; ++k) {
        if (k > 0) clock.advance(2s);
        std::size_t const from = shell.count();
        command(FilesChanged{});
        if (shell.count() > from)
            passes.push_back(std::chrono::duration_cast<std::chrono::seconds>(now() - t0).count());
    }
    EXPECT_THAT(passes, ElementsAre(30, 62));
}

// The periodic pass comes 600 s after the last periodic scan. The debounced pass at t0+705 s
// leaves last_scan alone, so the next periodic pass still falls at t0+1200 s.
TEST_F(Worker, APeriodicPassEvery600SecondsNotMovedByADebouncedOne) {
    start();
    SteadyTime const t0 = now();
    // As if no watcher could be made: only the periodic pass finds the new file.
    worker->watcher.reset();
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    clock.advance(600s - 1ms);
    std::size_t from = shell.count();
    turn();
    EXPECT_EQ(shell.count(), from);
    clock.advance(1ms);
    turn();
    EXPECT_THAT(shell.labels(from), ElementsAre("Reading", "Sending", "Checking the item cache", "-"));
    EXPECT_EQ(worker->last_scan, t0 + 600s);
    EXPECT_EQ(uploads(), 1u) << "found by the pass without any change message";

    clock.advance(100s);
    command(FilesChanged{});
    clock.advance(5s);
    timers();
    EXPECT_EQ(worker->last_scan, t0 + 600s);
    // Moves the clock to 1 ms before t0+1200 s, so the turn below must find nothing due.
    clock.advance(t0 + 1200s - now() - 1ms);
    from = shell.count();
    turn();
    EXPECT_EQ(shell.count(), from);
    clock.advance(1ms);
    turn();
    EXPECT_EQ(shell.labels(from).front(), "Reading");
}

// The wait uses the real clock because the watcher's event arrives on its own thread. The message
// goes straight to worker_turn, then the debounce runs out on the fake clock and the new account's
// batch is stored.
TEST_F(Worker, AChangeUnderAWatchedWtfFolderReachesTheWorker) {
    test::write_file(account_file("ACC1"), velmora_lua({"1700000000-1"}));
    start();
    ASSERT_EQ(uploads(), 1u);
    ASSERT_EQ(worker->receiver.pending(), 0u) << "the worker's own reading is no change";

    // An account folder made after the watch began; nothing else changes, so the first
    // message can only come from it.
    test::write_file(account_file("NEW"), velmora_lua({"1700000000-3"}));
    auto message = worker->receiver.receive_until(std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(message) << "no event for the new account's file";
    EXPECT_TRUE(std::holds_alternative<FilesChanged>(*message));
    worker_turn(*worker, message);
    clock.advance(5s);
    timers();
    EXPECT_EQ(site.stored_batches().count("1700000000-3"), 1u);
}

}  // namespace
}  // namespace vc
