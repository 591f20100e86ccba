// The recursive inotify watcher against real folders. Events of one watcher arrive in the
// order the changes were made, so a test waits for the event of a last change and then knows
// every earlier event has been seen.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_watcher.h"
#include "support/temp_dir.h"
#include "support/watch_faults.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

class FileWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root);
        ASSERT_NO_FATAL_FAILURE(make());
        auto watched = watcher->watch_recursive(root);
        ASSERT_TRUE(watched) << watched.error();
    }

    // A new watcher in `watcher`, reporting into the events that until() and until_end() look at.
    void make(std::shared_ptr<WatchBudget> budget = nullptr, std::shared_ptr<WatchReads> reads = nullptr) {
        watcher.reset();
        {
            std::lock_guard lock(mutex_);
            ends_.clear();
        }
        auto made = make_file_watcher(
            [this](Result<WatchEvent> const& event) {
                std::lock_guard lock(mutex_);
                if (event) {
                    events_.push_back(event->paths);
                } else {
                    ends_.push_back(event.error());
                }
                arrived_.notify_all();
            },
            std::move(budget), std::move(reads));
        ASSERT_TRUE(made) << made.error();
        watcher = std::move(*made);
    }
    // The watcher's thread stops before the events it fills go.
    void TearDown() override { watcher.reset(); }

    // Waits (up to 30 s) for an event naming `path`; the events up to and including it.
    std::vector<Paths> until(fs::path const& path) {
        std::unique_lock lock(mutex_);
        std::size_t end = 0;
        bool seen = arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
            while (end < events_.size()) {
                bool const hit = std::find(events_[end].begin(), events_[end].end(), path) != events_[end].end();
                ++end;
                if (hit) return true;
            }
            return false;
        });
        EXPECT_TRUE(seen) << "no event for " << path;
        return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(end)};
    }

    // Waits (up to 30 s) for the failure the current watcher's thread ended on; what
    // ended() gave when it came, which is the failure's message.
    std::optional<std::string> until_end() {
        std::unique_lock lock(mutex_);
        bool const seen = arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return !ends_.empty(); });
        EXPECT_TRUE(seen) << "the watcher did not end";
        if (!seen) return std::nullopt;
        EXPECT_EQ(ends_.size(), 1U);
        EXPECT_EQ(watcher->ended(), ends_.front());
        return watcher->ended();
    }

    static bool names(std::vector<Paths> const& events, fs::path const& path) {
        for (auto const& e : events) {
            for (auto const& p : e) {
                if (p == path) return true;
            }
        }
        return false;
    }

    test::TempDir tmp;
    fs::path const root = tmp / "game" / "WTF";
    std::unique_ptr<FileWatcher> watcher;

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Paths> events_;
    std::vector<std::string> ends_;  // the current watcher's failures
};

TEST_F(FileWatcherTest, ChangesOfEveryKindAreReported) {
    fs::path const file = root / "a.lua";
    test::write_file(file, "1");
    until(file);
    test::write_file(file, "22");
    until(file);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    until(file);
    fs::remove(file);
    until(file);
}

TEST_F(FileWatcherTest, ReadingAFileIsNoChange) {
    fs::path const read = root / "read.lua";
    test::write_file(read, "x");
    // Every event of the write comes before the first marker's.
    test::write_file(root / "marker1", "");
    std::size_t const before = until(root / "marker1").size();

    for (int i = 0; i < 3; ++i) EXPECT_EQ(test::read_file(read), "x");
    test::write_file(root / "marker2", "");
    auto const events = until(root / "marker2");
    for (std::size_t i = before; i < events.size(); ++i) {
        EXPECT_THAT(events[i], ::testing::Not(::testing::Contains(read))) << "event " << i;
    }
}

TEST_F(FileWatcherTest, ARenameIsOneEventWithBothNames) {
    fs::path const from = root / "Velmora.lua.tmp";
    fs::path const to = root / "Velmora.lua";
    test::write_file(from, "x");
    until(from);
    fs::rename(from, to);
    auto const events = until(to);
    EXPECT_EQ(events.back(), (Paths{from, to}));
}

TEST_F(FileWatcherTest, FoldersMadeOrMovedInLaterAreWatched) {
    // Made and written at once: the file may come before the folder's own watch.
    fs::path const deep = root / "Account" / "NEW" / "SavedVariables" / "Velmora.lua";
    test::write_file(deep, "1");
    until(deep);
    // Watched from then on.
    fs::path const later = root / "Account" / "NEW" / "SavedVariables" / "Other.lua";
    test::write_file(later, "2");
    until(later);

    fs::path const outside = tmp / "outside" / "ACC" / "SavedVariables";
    fs::create_directories(outside);
    fs::rename(tmp / "outside", root / "moved");
    fs::path const moved = root / "moved" / "ACC" / "SavedVariables" / "Velmora.lua";
    test::write_file(moved, "3");
    until(moved);
}

TEST_F(FileWatcherTest, AFolderMovedWithinIsWatchedUnderItsNewName) {
    fs::create_directories(root / "old" / "sub");
    fs::path const probe = root / "old" / "sub" / "probe";
    test::write_file(probe, "");
    until(probe);
    fs::rename(root / "old", root / "new");
    fs::path const file = root / "new" / "sub" / "Velmora.lua";
    test::write_file(file, "x");
    auto const events = until(file);
    EXPECT_FALSE(names(events, root / "old" / "sub" / "Velmora.lua")) << "the old name is forgotten";
}

// A root taken away and put back in some way: watched again once it is back, and the tree that
// was moved away is no longer reported.
struct Replacement {
    char const* name;
    // Replaces the tree of `root` below `tmp`; the old tree's new place, if it was kept.
    std::function<std::optional<fs::path>(fs::path const& tmp, fs::path const& root)> replace;
};

void PrintTo(Replacement const& replacement, std::ostream* out) {
    *out << replacement.name;
}

class RootReplaced : public FileWatcherTest, public ::testing::WithParamInterface<Replacement> {};

TEST_P(RootReplaced, IsWatchedAgainOnceItIsBack) {
    fs::path const saved = fs::path("Account") / "A" / "SavedVariables";
    fs::create_directories(root / saved);
    test::write_file(root / "probe", "");
    until(root / "probe");

    std::optional<fs::path> const old = GetParam().replace(tmp.path(), root);
    if (old) test::write_file(*old / saved / "Stale.lua", "moved away");
    test::write_file(root / saved / "Velmora.lua", "1");
    until(root / saved / "Velmora.lua");
    // Watched from then on, and the old tree is not ours.
    test::write_file(root / saved / "Later.lua", "2");
    auto const events = until(root / saved / "Later.lua");
    EXPECT_FALSE(names(events, root / saved / "Stale.lua"));
    if (old) {
        EXPECT_FALSE(names(events, *old / saved / "Stale.lua"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileWatcher, RootReplaced,
    ::testing::Values(Replacement{"AFileDeletedThenTheFolderAndTheFolderMadeAgain",
                                  [](fs::path const&, fs::path const& root) -> std::optional<fs::path> {
                                      fs::remove(root / "probe");
                                      fs::remove_all(root);
                                      fs::create_directories(root / "Account" / "A" / "SavedVariables");
                                      return std::nullopt;
                                  }},
                      Replacement{"RemovedAndMadeAgain",
                                  [](fs::path const&, fs::path const& root) -> std::optional<fs::path> {
                                      fs::remove_all(root);
                                      fs::create_directories(root / "Account" / "A" / "SavedVariables");
                                      return std::nullopt;
                                  }},
                      Replacement{"MovedAwayAndACopyPutInItsPlace",
                                  [](fs::path const& tmp, fs::path const& root) -> std::optional<fs::path> {
                                      fs::rename(root, tmp / "WTF.old");
                                      fs::copy(tmp / "WTF.old", root, fs::copy_options::recursive);
                                      return tmp / "WTF.old";
                                  }},
                      Replacement{"ItsParentMovedAwayAndCopiedBack",
                                  [](fs::path const& tmp, fs::path const& root) -> std::optional<fs::path> {
                                      fs::rename(root.parent_path(), tmp / "game.old");
                                      fs::copy(tmp / "game.old", root.parent_path(), fs::copy_options::recursive);
                                      return tmp / "game.old" / "WTF";
                                  }},
                      Replacement{"ItsParentRemovedAndARestoreMovedIn",
                                  [](fs::path const& tmp, fs::path const& root) -> std::optional<fs::path> {
                                      fs::copy(root.parent_path(), tmp / "backup", fs::copy_options::recursive);
                                      fs::remove_all(root.parent_path());
                                      fs::rename(tmp / "backup", root.parent_path());
                                      return std::nullopt;
                                  }}),
    [](auto const& test) { return std::string(test.param.name); });

TEST_F(FileWatcherTest, ARootNotThereYetIsWaitedForFromTheNearestFolderAbove) {
    auto budget = std::make_shared<WatchBudget>(100);
    ASSERT_NO_FATAL_FAILURE(make(budget));
    fs::remove_all(root.parent_path());
    EXPECT_FALSE(watcher->watch_recursive(root)) << "not watched yet";
    EXPECT_EQ(budget->held(), 1U) << "one wait, on the folder above the missing parent";

    // The parent first, then the root with a file in it: the file may be there before the
    // root's own watch, and is reported as made.
    fs::create_directory(root.parent_path());
    fs::path const saved = root / "Account" / "A" / "SavedVariables";
    test::write_file(saved / "Velmora.lua", "1");
    until(saved / "Velmora.lua");
    test::write_file(saved / "Later.lua", "2");
    until(saved / "Later.lua");
    EXPECT_EQ(budget->held(), 4U) << "the root and the folders below it, and no waits";
}

TEST_F(FileWatcherTest, AFailedReadEndsTheWatcherAndAnInterruptedOneIsMadeAgain) {
    struct Case {
        char const* what;
        int error;
        bool ends;
    };
    Case const cases[] = {
        {"a failed read", EIO, true},
        {"an interrupted read", EINTR, false},
        {"nothing to read yet", EAGAIN, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto reads = std::make_shared<test::FailingWatchReads>();
        ASSERT_NO_FATAL_FAILURE(make(nullptr, reads));
        ASSERT_TRUE(watcher->watch_recursive(root));
        EXPECT_EQ(watcher->ended(), std::nullopt);

        reads->fail(c.error, 3);
        fs::path const file = root / (std::string(c.what) + ".lua");
        test::write_file(file, "x");
        if (c.ends) {
            EXPECT_THAT(until_end(), ::testing::Optional(::testing::HasSubstr("file watcher")));
            EXPECT_EQ(reads->failed(), 1U) << "no read after the failed one";
        } else {
            until(file);
            EXPECT_EQ(reads->failed(), 3U);
            EXPECT_EQ(watcher->ended(), std::nullopt);
        }
    }
}

// Folder modes bind root only through another user's rights: as root, the guard makes the
// process act as nobody until it goes.
class AsNobody {
public:
    AsNobody() {
        if (::geteuid() == 0) switched_ = ::seteuid(65534) == 0;
    }
    ~AsNobody() {
        if (switched_) (void)::seteuid(0);
    }
    AsNobody(AsNobody const&) = delete;
    AsNobody& operator=(AsNobody const&) = delete;

    bool ready() const { return switched_ || ::geteuid() != 0; }

private:
    bool switched_ = false;
};

TEST_F(FileWatcherTest, AFolderThatBecomesReadableIsWatched) {
    for (fs::path const& dir : {tmp.path(), root}) fs::permissions(dir, fs::perms::all);
    AsNobody nobody;
    ASSERT_TRUE(nobody.ready());
    // Made unreadable outside (writable only, so that it can move), then moved in: the
    // watcher meets it unreadable.
    fs::path const outside = tmp / "outside";
    fs::create_directories(outside / "SavedVariables");
    fs::permissions(outside, fs::perms::owner_write);
    fs::rename(outside, root / "A");
    test::write_file(root / "probe", "");
    until(root / "probe");

    fs::permissions(root / "A", fs::perms::owner_all);
    fs::path const file = root / "A" / "SavedVariables" / "Velmora.lua";
    test::write_file(file, "x");
    until(file);
}

TEST(FileWatcher, RepairAddsTheFoldersThatCouldNotBeWatched) {
    test::TempDir tmp;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<fs::path> seen;
    auto budget = std::make_shared<WatchBudget>(1);
    auto made = make_file_watcher(
        [&](Result<WatchEvent> const& event) {
            std::lock_guard lock(mutex);
            if (event) seen.insert(seen.end(), event->paths.begin(), event->paths.end());
            arrived.notify_all();
        },
        budget);
    ASSERT_TRUE(made) << made.error();
    auto watcher = std::move(*made);
    ASSERT_TRUE(watcher->watch_recursive(tmp.path()));
    auto until = [&](fs::path const& path) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30),
                                [&] { return std::find(seen.begin(), seen.end(), path) != seen.end(); });
    };

    // No watch left for the new folder.
    fs::create_directories(tmp / "A");
    test::write_file(tmp / "probe", "");
    ASSERT_TRUE(until(tmp / "probe"));
    EXPECT_EQ(budget->held(), 1U);

    budget->set_limit(10);
    watcher->repair();
    test::write_file(tmp / "A" / "Velmora.lua", "x");
    EXPECT_TRUE(until(tmp / "A" / "Velmora.lua"));
    EXPECT_EQ(budget->held(), 2U);
    watcher.reset();
    EXPECT_EQ(budget->held(), 0U) << "a watcher gives its watches back when it goes";
}

TEST(FileWatcher, LostEventsAreReportedAsAnOverflow) {
    test::TempDir tmp;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    bool overflow = false;
    auto made = make_file_watcher([&](Result<WatchEvent> const& event) {
        std::unique_lock lock(mutex);
        // The first event holds the watcher's thread until the system's queue has overflowed.
        changed.wait(lock, [&] { return released; });
        if (event && event->overflow) overflow = true;
        changed.notify_all();
    });
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE((*made)->watch_recursive(tmp.path()));

    long limit = 16384;
    if (auto text = test::read_file("/proc/sys/fs/inotify/max_queued_events")) limit = std::stol(*text);
    fs::path const names[] = {tmp / "a", tmp / "b"};
    for (auto const& name : names) test::write_file(name, "");
    // Two names in turn, so that the system cannot fold repeats into one event; twice the
    // limit, as the thread may have taken a buffer full before it stopped.
    for (long i = 0; i <= 2 * limit; ++i) ASSERT_EQ(::chmod(names[i % 2].c_str(), i % 4 < 2 ? 0600 : 0644), 0);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return overflow; }));
}

TEST(FileWatcher, AFolderThatCannotBeWatchedNowIsRefused) {
    test::TempDir tmp;
    test::write_file(tmp / "file", "");
    auto made = make_file_watcher([](Result<WatchEvent> const&) {});
    ASSERT_TRUE(made) << made.error();
    for (fs::path const& path : {tmp / "missing", tmp / "file"}) {
        EXPECT_FALSE((*made)->watch_recursive(path)) << path;
    }
    EXPECT_TRUE((*made)->watch_recursive(tmp.path()));
}

}  // namespace
}  // namespace vc
