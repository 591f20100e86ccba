// The worker's watcher: which events become FilesChanged, when rewatch_wtf keeps or replaces
// the running watcher, and how it mends a watcher that lost folders.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "app/worker/watch_wtf.h"
#include "app/worker/worker_fixture.h"
#include "support/watch_faults.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OnWatchEvent, OneFilesChangedPerEventNamingVelmoraLua) {
    struct Case {
        char const* what;
        Result<WatchEvent> event;
        std::size_t sent;
        bool report_end = true;
    };
    Case const cases[] = {
        {"the add-on's file", WatchEvent{{"/g/WTF/Account/A/SavedVariables/Velmora.lua"}, false}, 1},
        {"a rename naming it twice", WatchEvent{{"/g/x/Velmora.lua", "/g/y/Velmora.lua"}, false}, 1},
        {"renamed to it", WatchEvent{{"/g/Velmora.lua.tmp", "/g/Velmora.lua"}, false}, 1},
        {"a name that only begins so", WatchEvent{{"/g/Velmora.lua.bak"}, false}, 0},
        {"other letter case", WatchEvent{{"/g/velmora.lua"}, false}, 0},
        {"Auctionator's file", WatchEvent{{"/g/Auctionator.lua"}, false}, 0},
        {"a folder of that name, as a folder path", WatchEvent{{"/g/Velmora.lua/"}, false}, 0},
        {"no paths", WatchEvent{{}, false}, 0},
        {"lost events", WatchEvent{{}, true}, 1},
        {"the error the watcher ended on", failure("file watcher: I/O error"), 1},
        {"the same, its end left to the periodic pass", failure("file watcher: I/O error"), 0, false},
        {"the add-on's file, the end left so", WatchEvent{{"/g/Velmora.lua"}, false}, 1, false},
    };
    for (auto const& c : cases) {
        auto [tx, rx] = make_channel<WorkerCommand>();
        on_watch_event(tx, c.event, c.report_end);
        EXPECT_EQ(rx.pending(), c.sent) << c.what;
    }
}

class RewatchWtf : public test::WorkerTest {
protected:
    fs::path const classic = game / "_classic_";

    // Waits for the next message from the watcher.
    bool changed() {
        auto message = worker->receiver.receive_until(std::chrono::steady_clock::now() + 30s);
        return message && std::holds_alternative<FilesChanged>(*message);
    }

    // Hands the watcher's next message to the worker, which sets the debounced pass.
    void take_change() {
        auto message = worker->receiver.receive_until(std::chrono::steady_clock::now() + 30s);
        ASSERT_TRUE(message && std::holds_alternative<FilesChanged>(*message)) << "no change seen";
        worker_turn(*worker, message);
    }

    // Makes the running watcher's thread end: its next read fails, and a change gives it one.
    void end_the_watcher(std::shared_ptr<test::FailingWatchReads> const& reads) {
        reads->fail(EIO, 1);
        test::write_file(retail / "WTF" / "probe", "");
    }

    // The debounced pass, on the fake clock.
    void debounced_pass() {
        clock.advance(kDebounceAfterLatest);
        timers();
        ASSERT_FALSE(worker->debounce_at);
    }

    std::size_t stored(std::string const& id) const { return site.stored_batches().count(id); }

    // A running watcher sees a new batch in the add-on's file, sent at the debounced pass.
    void new_batch_is_seen(std::string const& id) {
        ASSERT_NE(worker->watcher, nullptr);
        EXPECT_FALSE(worker->watcher->ended());
        test::write_file(account_file("A"), test::velmora_lua({id}));
        ASSERT_NO_FATAL_FAILURE(take_change()) << "no running watcher";
        ASSERT_NO_FATAL_FAILURE(debounced_pass());
        EXPECT_EQ(stored(id), 1U);
    }
};

TEST_F(RewatchWtf, EveryFlavorsFolderIsWatchedAndAnUnchangedListKeepsTheWatcher) {
    fs::create_directories(classic / "WTF");
    start();
    std::vector<fs::path> const both{classic / "WTF", retail / "WTF"};
    EXPECT_EQ(worker->watched, both) << "in flavor order";
    FileWatcher const* running = worker->watcher.get();
    ASSERT_NE(running, nullptr);
    rewatch_wtf(*worker);
    EXPECT_EQ(worker->watcher.get(), running);

    test::write_file(account_file("A", classic), "x");
    EXPECT_TRUE(changed());
}

TEST_F(RewatchWtf, AFlavorsDeletedFolderKeepsTheWatcherThatWaitsForIt) {
    fs::create_directories(classic / "WTF");
    fs::create_directories(classic / "Interface" / "AddOns");  // still a flavor folder without it
    start();
    FileWatcher const* running = worker->watcher.get();
    fs::remove_all(classic / "WTF");
    find_game(worker->engine);
    rewatch_wtf(*worker);
    EXPECT_EQ(worker->watcher.get(), running);
    EXPECT_EQ(worker->watched, (std::vector<fs::path>{classic / "WTF", retail / "WTF"}));

    test::write_file(account_file("A", classic), "x");
    EXPECT_TRUE(changed());
}

TEST_F(RewatchWtf, AFlavorThatGoesReplacesTheWatcher) {
    fs::create_directories(classic / "WTF");
    watch_budget = std::make_shared<WatchBudget>(100);
    start();
    fs::remove_all(classic);
    find_game(worker->engine);
    rewatch_wtf(*worker);
    EXPECT_EQ(worker->watched, std::vector<fs::path>{retail / "WTF"});
    // The old watcher, which also waited for the deleted folder to come back, is gone; the
    // new one holds the remaining folder alone.
    EXPECT_EQ(watch_budget->held(), 1U);

    // The remaining folder is still watched.
    test::write_file(account_file("B"), "x");
    EXPECT_TRUE(changed());
}

TEST_F(RewatchWtf, AWtfFolderMissingAtTheStartIsWaitedFor) {
    fs::remove_all(retail / "WTF");
    fs::create_directories(retail / "Interface" / "AddOns");
    start();
    EXPECT_EQ(worker->watched, std::vector<fs::path>{retail / "WTF"});
    ASSERT_NE(worker->watcher, nullptr);

    // Seen without another call.
    test::write_file(account_file("C"), "x");
    EXPECT_TRUE(changed());
}

TEST_F(RewatchWtf, AWatcherWhoseThreadEndsIsReplacedWithinTheDebounce) {
    auto const reads = std::make_shared<test::FailingWatchReads>();
    watch_reads = reads;
    start();
    clock.advance(kShortWatcherLife);  // it has run a while

    ASSERT_NO_FATAL_FAILURE(end_the_watcher(reads));
    ASSERT_NO_FATAL_FAILURE(take_change()) << "the watcher's end was not seen";
    ASSERT_TRUE(worker->watcher->ended());
    // Written while nothing watches the folder: read by the pass that replaces the watcher.
    test::write_file(account_file("A"), test::velmora_lua({"1700000000-2"}));
    ASSERT_NO_FATAL_FAILURE(debounced_pass());
    EXPECT_EQ(stored("1700000000-2"), 1U) << "read at the debounced pass, long before the periodic one";

    // A new watcher took its place.
    ASSERT_NO_FATAL_FAILURE(new_batch_is_seen("1700000000-3"));
    EXPECT_EQ(reads->failed(), 1U);
}

TEST_F(RewatchWtf, WatchersThatKeepEndingAreLeftToThePeriodicPass) {
    auto const reads = std::make_shared<test::FailingWatchReads>();
    watch_reads = reads;
    start();
    clock.advance(kShortWatcherLife);

    // The first watcher had run a while: its end sets off a pass. So does the end of the
    // one that replaces it.
    for (int watcher = 1; watcher <= 2; ++watcher) {
        SCOPED_TRACE(watcher);
        ASSERT_NO_FATAL_FAILURE(end_the_watcher(reads));
        ASSERT_NO_FATAL_FAILURE(take_change()) << "the watcher's end was not seen";
        ASSERT_NO_FATAL_FAILURE(debounced_pass());
    }
    // The second had run only for the debounce: the third's end is left to the periodic pass.
    ASSERT_NO_FATAL_FAILURE(end_the_watcher(reads));
    auto const deadline = std::chrono::steady_clock::now() + 30s;
    while (!worker->watcher->ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(worker->watcher->ended());

    clock.advance(kPeriodicPass);
    timers();
    // The pass dropped the ended watcher, whose thread has sent whatever it sent by now.
    EXPECT_EQ(worker->receiver.pending(), 0U) << "the third watcher's end set off a pass";
    ASSERT_NO_FATAL_FAILURE(new_batch_is_seen("1700000000-2"));
    EXPECT_EQ(reads->failed(), 3U);
}

TEST_F(RewatchWtf, ARewatchNearTheWatchLimitStillWatchesTheSavedVariables) {
    // The account's four folders fill most of the allowance: a new watcher fits only once the
    // old one's watches are gone.
    fs::create_directories(account_file("A").parent_path());
    watch_budget = std::make_shared<WatchBudget>(6);
    start();
    ASSERT_EQ(watch_budget->held(), 4U);

    fs::create_directories(classic / "WTF");
    find_game(worker->engine);
    rewatch_wtf(*worker);
    EXPECT_EQ(worker->watched, (std::vector<fs::path>{classic / "WTF", retail / "WTF"}));
    EXPECT_EQ(watch_budget->held(), 5U);
    test::write_file(account_file("A"), "x");
    EXPECT_TRUE(changed());
}

// A way to take a flavor's WTF folder away; `seen` waits for the watcher's report of what was
// done so far and hands it to the worker.
struct TakeAway {
    char const* name;
    std::function<void(fs::path const& wtf, std::function<void()> const& seen)> take_away;
};

void PrintTo(TakeAway const& way, std::ostream* out) {
    *out << way.name;
}

class WtfTakenAway : public RewatchWtf, public ::testing::WithParamInterface<TakeAway> {};

TEST_P(WtfTakenAway, ItsReturnIsSeenWithinTheDebounce) {
    fs::create_directories(retail / "Interface" / "AddOns");  // a flavor folder without WTF too
    test::write_file(account_file("A"), test::velmora_lua({"1700000000-1"}));
    start();
    ASSERT_EQ(uploads(), 1U);

    GetParam().take_away(retail / "WTF", [&] { take_change(); });
    // The debounced pass meets the folder missing. A removal that the watcher reads only once
    // the whole tree is gone is not reported, so the change that sets the pass off is sent here.
    worker_turn(*worker, WorkerCommand{FilesChanged{}});
    clock.advance(kDebounceAfterLatest);
    timers();
    ASSERT_FALSE(worker->debounce_at);
    while (worker->receiver.receive_until(SteadyTime{})) {
    }

    // Made again later, and the game writes a new batch into it.
    clock.advance(12s);
    fs::create_directory(retail / "WTF");
    test::write_file(account_file("B"), test::velmora_lua({"1700000000-2"}));
    ASSERT_NO_FATAL_FAILURE(take_change()) << "nothing watches the folder that came back";
    clock.advance(kDebounceAfterLatest);
    timers();
    EXPECT_EQ(site.stored_batches().count("1700000000-2"), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    RewatchWtf, WtfTakenAway,
    ::testing::Values(TakeAway{"VelmoraLuaDeletedThenTheFolderASecondLater",
                               [](fs::path const& wtf, std::function<void()> const& seen) {
                                   fs::remove(wtf / "Account" / "A" / "SavedVariables" / "Velmora.lua");
                                   seen();
                                   fs::remove_all(wtf);
                               }},
                      TakeAway{"RemovedWithEverythingInIt",
                               [](fs::path const& wtf, std::function<void()> const&) { fs::remove_all(wtf); }}),
    [](auto const& test) { return std::string(test.param.name); });

TEST_F(RewatchWtf, ThePeriodicPassRepairsWhatTheWatcherLost) {
    // Removing it makes exactly one event, which tells when the watcher has seen what came before.
    fs::path const marker = retail / "WTF" / "Velmora.lua";
    test::write_file(marker, "");
    watch_budget = std::make_shared<WatchBudget>(1);
    start();
    FileWatcher const* running = worker->watcher.get();

    // Made while no watch is left: the folders stay unwatched.
    fs::create_directories(account_file("A").parent_path());
    fs::remove(marker);
    ASSERT_TRUE(changed());

    watch_budget->set_limit(100);
    clock.advance(kPeriodicPass);
    timers();
    EXPECT_EQ(worker->watcher.get(), running) << "the same folders keep the watcher";
    test::write_file(account_file("A"), "x");
    EXPECT_TRUE(changed());
}

}  // namespace
}  // namespace vc
