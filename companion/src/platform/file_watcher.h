#pragma once
// A recursive file-system watcher: it watches folders and everything below them (folders
// created or moved in later included) and reports, on a thread of its own, every creation,
// modification, write-and-close, move, deletion and attribute change. Reads and opens are
// not reported, so a program reading its own watched files causes no event.
//
// It keeps watching what it lost: a watched folder deleted or moved away is watched again
// once a folder of that name is back (a restore from a backup), a folder that could not be
// watched is added once a change of its mode is seen, and repair() adds whatever is still
// missing. A folder that is not there yet can be waited for in the same way.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace vc {

struct WatchEvent {
    // The paths the event names: one, or two for a rename (the old name first).
    std::vector<std::filesystem::path> paths;
    // The system dropped events: anything below the watched folders may have changed.
    bool overflow = false;
};

class FileWatcher {
public:
    // Called on the watcher's thread for every event; a failure is the last call: the error
    // the thread ended on (see ended()). Must not call back into the watcher.
    using OnEvent = std::function<void(Result<WatchEvent> const&)>;

    // Stops watching; once the destructor returns the callback is no longer running and is
    // never called again.
    virtual ~FileWatcher() = default;

    // Watches `root` and every folder below it; a folder below it that cannot be watched is
    // skipped. Fails when `root` itself cannot be watched now (it is missing, say); it is then
    // kept and waited for, as a watched root that went is: from the nearest folder above it
    // that exists, and by repair(). Once it is there, its files are reported as made.
    virtual Result<void> watch_recursive(std::filesystem::path const& root) = 0;

    // Watches again whatever is missing: a root that is back, and every folder below the
    // roots that can be watched now and is not. Files in the folders it adds are not
    // reported; the caller reads what it needs afterwards.
    virtual void repair() = 0;

    // The error the watcher's thread ended on (reported to the callback as well, once this
    // gives it), after which it watches nothing; none while it runs.
    virtual std::optional<std::string> ended() const = 0;
};

// The watches that the watchers sharing it may hold together, drawn on as the system's own
// limit of watches per user is; tests give a small one.
class WatchBudget {
public:
    explicit WatchBudget(std::size_t limit) : limit_(limit) {}
    WatchBudget(WatchBudget const&) = delete;
    WatchBudget& operator=(WatchBudget const&) = delete;

    void set_limit(std::size_t limit) { limit_.store(limit); }
    std::size_t held() const { return held_.load(); }

    // One more watch, or false when the limit is reached.
    bool take() {
        std::size_t held = held_.load();
        do {
            if (held >= limit_.load()) return false;
        } while (!held_.compare_exchange_weak(held, held + 1));
        return true;
    }
    void give(std::size_t count = 1) { held_.fetch_sub(count); }

private:
    std::atomic<std::size_t> limit_;
    std::atomic<std::size_t> held_{0};
};

// How a watcher reads the events the system queued for it: the system's own reads, or a
// test's that fail as a failing system would. Called on the watchers' threads.
class WatchReads {
public:
    virtual ~WatchReads() = default;
    // Reads what fits into `buffer` from the system's queue of events `queue` (the inotify
    // descriptor on Linux), which never blocks: the bytes read, or a failure carrying the
    // system's error code (EAGAIN: nothing to read now). A failure other than EAGAIN or EINTR
    // ends the watcher's thread.
    virtual Result<std::size_t> read(int queue, std::span<char> buffer) = 0;
};

// The reads the watchers make unless given others.
std::shared_ptr<WatchReads> system_watch_reads();

// The failure says why the system refused a watcher. With a budget, the watcher's watches are
// also counted against it; with `reads`, its events are read through them.
Result<std::unique_ptr<FileWatcher>> make_file_watcher(FileWatcher::OnEvent on_event,
                                                       std::shared_ptr<WatchBudget> budget = nullptr,
                                                       std::shared_ptr<WatchReads> reads = nullptr);

}  // namespace vc
