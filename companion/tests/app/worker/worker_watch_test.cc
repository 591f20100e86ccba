// The worker's watcher: which events become FilesChanged, and when rewatch_wtf keeps or
// replaces the running watcher.

#include <gtest/gtest.h>

#include "app/worker/watch_wtf.h"
#include "app/worker/worker_fixture.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(OnWatchEvent, OneFilesChangedPerEventNamingVelmoraLua) {
    struct Case {
        char const* what;
        Result<WatchEvent> event;
        std::size_t sent;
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
        {"an error", failure("watch failed"), 0},
    };
    for (auto const& c : cases) {
        auto [tx, rx] = make_channel<WorkerCommand>();
        on_watch_event(tx, c.event);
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

TEST_F(RewatchWtf, ADeletedFolderReplacesTheWatcher) {
    fs::create_directories(classic / "WTF");
    start();
    fs::remove_all(classic / "WTF");
    fs::create_directories(classic / "Interface" / "AddOns");  // still a flavor folder
    find_game(worker->engine);
    FileWatcher const* old = worker->watcher.get();
    rewatch_wtf(*worker);
    EXPECT_EQ(worker->watched, std::vector<fs::path>{retail / "WTF"});
    EXPECT_NE(worker->watcher.get(), old);

    // The remaining folder is still watched.
    test::write_file(account_file("B"), "x");
    EXPECT_TRUE(changed());
}

TEST_F(RewatchWtf, NoWtfFolderStillMakesAWatcherThatTheNextCallReplaces) {
    fs::remove_all(retail / "WTF");
    fs::create_directories(retail / "Interface" / "AddOns");
    start();
    EXPECT_TRUE(worker->watched.empty());
    ASSERT_NE(worker->watcher, nullptr) << "made even with nothing to watch";

    fs::create_directories(retail / "WTF");
    rewatch_wtf(*worker);
    EXPECT_EQ(worker->watched, std::vector<fs::path>{retail / "WTF"});
    test::write_file(account_file("C"), "x");
    EXPECT_TRUE(changed());
}

}  // namespace
}  // namespace vc
