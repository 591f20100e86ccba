// The recursive file watcher over inotify: one watch per folder, a thread that reads the
// events, and new folders watched as they appear. A root that goes, or is not there yet, is
// waited for from the nearest folder above it that exists, and watched once it is there.

#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vc {
namespace {

namespace fs = std::filesystem;

// Everything that changes a file or a folder; never IN_ACCESS, IN_OPEN or IN_CLOSE_NOWRITE.
constexpr std::uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
// A folder above a lost root, watched for the way down to the root coming back. Added to
// what the folder's watch already asks for, should it be watched for its own sake too.
constexpr std::uint32_t kWaitForRoot =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

Failure system_failure(std::string const& what, int error) {
    return failure(what + ": " + std::strerror(error), error);
}

// Whether `path` is `top` or lies below it.
bool within(fs::path const& path, fs::path const& top) {
    auto [mismatch, unused] = std::mismatch(top.begin(), top.end(), path.begin(), path.end());
    return mismatch == top.end();
}

class InotifyWatcher final : public FileWatcher {
public:
    InotifyWatcher(int inotify, int wake, OnEvent on_event, std::shared_ptr<WatchBudget> budget,
                   std::shared_ptr<WatchReads> reads)
        : inotify_(inotify),
          wake_(wake),
          on_event_(std::move(on_event)),
          budget_(std::move(budget)),
          reads_(std::move(reads)) {}

    ~InotifyWatcher() override {
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
        // Closing the descriptor ends every watch.
        ::close(inotify_);
        ::close(wake_);
        if (budget_) {
            std::size_t held = dirs_.size();
            for (auto const& [wd, dir] : waits_) held += dirs_.contains(wd) ? 0U : 1U;
            budget_->give(held);
        }
    }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

    Result<void> watch_recursive(fs::path const& root) override {
        std::lock_guard lock(mutex_);
        if (!is_root(root)) roots_.push_back(root);
        auto added = watch(root, true);
        if (added) add_below(root, true, nullptr);
        // A root that cannot be watched now is waited for, as one that went is.
        resume_roots(nullptr);
        if (!added) return added.failure();
        return success();
    }

    void repair() override {
        std::lock_guard lock(mutex_);
        resume_roots(nullptr);
        if (lost_) walk_roots();
    }

    std::optional<std::string> ended() const override {
        if (!ended_.load(std::memory_order_acquire)) return std::nullopt;
        return end_error_;
    }

private:
    // Asks the system for a watch; the descriptor may be one held already (the same folder).
    Result<int> add(fs::path const& dir, std::uint32_t mask) {
        if (budget_ && !budget_->take()) return system_failure("cannot watch " + dir.string(), ENOSPC);
        int const wd = ::inotify_add_watch(inotify_, dir.c_str(), mask);
        int const error = errno;
        if (budget_ && (wd < 0 || dirs_.contains(wd) || waits_.contains(wd))) budget_->give();
        if (wd < 0) return system_failure("cannot watch " + dir.string(), error);
        return wd;
    }

    // After `wd` left a map: its watch goes once neither map holds it.
    void release(int wd, bool remove) {
        if (dirs_.contains(wd) || waits_.contains(wd)) return;
        if (remove) (void)::inotify_rm_watch(inotify_, wd);
        if (budget_) budget_->give();
    }

    Result<int> watch(fs::path const& dir, bool root) {
        std::uint32_t mask = kChanges | IN_ONLYDIR;
        if (!root) mask |= IN_DONT_FOLLOW;  // a link below a root is not followed (no loops)
        auto wd = add(dir, mask);
        if (!wd) {
            lost_ = true;
            return wd;
        }
        // The watch may have been known under another name, and the name under another
        // watch (a folder replaced before the old one's end was read).
        if (auto known = dirs_.find(*wd); known != dirs_.end() && known->second != dir) {
            if (auto named = watches_.find(known->second); named != watches_.end() && named->second == *wd) {
                watches_.erase(named);
            }
        }
        if (auto named = watches_.find(dir); named != watches_.end() && named->second != *wd) {
            int const stale = named->second;
            dirs_.erase(stale);
            release(stale, true);
        }
        dirs_[*wd] = dir;
        watches_[dir] = *wd;
        if (struct stat info; root && ::stat(dir.c_str(), &info) == 0) identity_[dir] = {info.st_dev, info.st_ino};
        return wd;
    }

    // A root whose name leads elsewhere now (it, or a folder above it, was moved away or
    // replaced) is no longer watched there: what happens to the old tree is not ours.
    void check_roots() {
        for (auto const& root : roots_) {
            auto known = identity_.find(root);
            if (known == identity_.end() || !watches_.contains(root)) continue;
            struct stat info;
            if (::stat(root.c_str(), &info) == 0 && info.st_dev == known->second.first &&
                info.st_ino == known->second.second) {
                continue;
            }
            forget_below(root);
        }
    }

    void forget(int wd, bool remove) {
        auto dir = dirs_.find(wd);
        if (dir == dirs_.end()) return;
        if (auto named = watches_.find(dir->second); named != watches_.end() && named->second == wd) {
            watches_.erase(named);
        }
        dirs_.erase(dir);
        release(wd, remove);
    }

    // Drops the watches of `top` and of every folder below it (they lie together in the map).
    void forget_below(fs::path const& top) {
        std::vector<int> gone;
        for (auto it = watches_.lower_bound(top); it != watches_.end() && within(it->first, top); ++it) {
            gone.push_back(it->second);
        }
        for (int wd : gone) forget(wd, true);
    }

    // Watches every folder below `top` that is not watched yet; a folder that cannot be
    // watched is skipped. With `found`, every other entry of a folder watched only now
    // (`fresh` for `top` itself) is reported as a creation: it may have been made before its
    // folder's watch existed.
    void add_below(fs::path const& top, bool fresh, std::vector<WatchEvent>* found) {
        std::vector<std::pair<fs::path, bool>> pending{{top, fresh}};
        while (!pending.empty()) {
            auto [dir, dir_fresh] = std::move(pending.back());
            pending.pop_back();
            std::error_code error;
            fs::directory_iterator it(dir, error);
            for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
                std::error_code kind_error;
                bool const folder = it->is_directory(kind_error) && !it->is_symlink(kind_error);
                if (kind_error) lost_ = true;
                if (folder) {
                    if (watches_.contains(it->path())) {
                        pending.emplace_back(it->path(), false);
                    } else if (watch(it->path(), false)) {
                        pending.emplace_back(it->path(), true);
                    }
                } else if (found != nullptr && dir_fresh) {
                    found->push_back(WatchEvent{{it->path()}, false});
                }
            }
            if (error) lost_ = true;
        }
    }

    // The nearest folder above `root` that can be watched, watched for the way down.
    std::optional<fs::path> wait_above(fs::path const& root) {
        for (fs::path dir = root.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            std::error_code error;
            if (fs::is_directory(dir, error)) {
                if (auto wd = add(dir, kWaitForRoot)) {
                    waits_[*wd] = dir;
                    return dir;
                }
            }
            if (dir == dir.parent_path()) break;
        }
        return std::nullopt;
    }

    // Watches again every root that is back; for each still missing, waits on the nearest
    // folder above it. Waits no longer needed go.
    void resume_roots(std::vector<WatchEvent>* found) {
        std::vector<fs::path> waiting_at;
        for (auto const& root : roots_) {
            fs::path last;
            while (!watches_.contains(root)) {
                if (watch(root, true)) {
                    add_below(root, true, found);
                    break;
                }
                auto at = wait_above(root);
                if (!at) break;
                // Done unless the next folder down appeared before the wait was in place;
                // a folder met again could not be watched, and its mode change will be seen.
                if (*at == last) break;
                last = *at;
                std::error_code error;
                fs::path const next = *at / *std::next(root.begin(), std::distance(at->begin(), at->end()));
                if (!fs::is_directory(next, error)) break;
            }
            if (!watches_.contains(root) && !last.empty()) waiting_at.push_back(last);
        }
        for (auto it = waits_.begin(); it != waits_.end();) {
            if (std::find(waiting_at.begin(), waiting_at.end(), it->second) != waiting_at.end()) {
                ++it;
                continue;
            }
            int const wd = it->first;
            it = waits_.erase(it);
            release(wd, true);
        }
    }

    // Adds every folder missing below the held roots.
    void walk_roots() {
        lost_ = false;
        for (auto const& root : roots_) {
            if (watches_.contains(root)) add_below(root, false, nullptr);
        }
    }

    bool is_root(fs::path const& dir) const { return std::find(roots_.begin(), roots_.end(), dir) != roots_.end(); }

    // The thread's end on an error: known through ended() before the callback hears of it.
    void end(Failure const& error) {
        end_error_ = error.message;
        ended_.store(true, std::memory_order_release);
        on_event_(error);
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            fds[0].revents = fds[1].revents = 0;
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                end(system_failure("file watcher", errno));
                return;
            }
            if (fds[1].revents != 0) return;
            auto got = reads_->read(inotify_, buffer);
            if (!got) {
                int const error = got.failure().os_error;
                if (error == EINTR || error == EAGAIN) continue;
                end(system_failure("file watcher", error != 0 ? error : EIO));
                return;
            }
            for (auto& event : take_events(buffer, *got)) on_event_(event);
        }
    }

    struct Raw {
        int wd;
        std::uint32_t mask;
        std::uint32_t cookie;
        std::string name;
    };

    static std::vector<Raw> parse(char const* buffer, std::size_t size) {
        std::vector<Raw> raws;
        std::size_t at = 0;
        while (at + sizeof(inotify_event) <= size) {
            inotify_event head;
            std::memcpy(&head, buffer + at, sizeof head);
            char const* name = buffer + at + sizeof head;
            std::size_t length = std::min<std::size_t>(head.len, size - at - sizeof head);
            raws.push_back(Raw{head.wd, head.mask, head.cookie, std::string(name, ::strnlen(name, length))});
            at += sizeof head + head.len;
        }
        return raws;
    }

    // The events of one read, a move's two halves joined when they came together.
    std::vector<Result<WatchEvent>> take_events(char const* buffer, std::size_t size) {
        std::vector<Raw> const raws = parse(buffer, size);
        std::vector<Result<WatchEvent>> events;
        std::vector<WatchEvent> found;
        std::lock_guard lock(mutex_);
        check_roots();
        bool overflow = false;
        for (std::size_t i = 0; i < raws.size(); ++i) {
            Raw const& raw = raws[i];
            if (raw.mask & IN_Q_OVERFLOW) {
                events.push_back(WatchEvent{{}, true});
                overflow = true;
                continue;
            }
            // A wait that ends by itself is looked for again below.
            if (auto wait = waits_.find(raw.wd);
                wait != waits_.end() && (raw.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
                waits_.erase(wait);
                release(raw.wd, (raw.mask & IN_IGNORED) == 0);
            }
            if (raw.mask & IN_IGNORED) {
                forget(raw.wd, false);
                continue;
            }
            auto dir = dirs_.find(raw.wd);
            if (dir == dirs_.end()) continue;
            fs::path path = raw.name.empty() ? dir->second : dir->second / raw.name;
            WatchEvent event{{path}, false};
            if ((raw.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && is_root(path)) {
                // Gone, or moved away: what happens to the moved tree is no longer ours.
                forget_below(path);
                events.push_back(std::move(event));
                continue;
            }
            if ((raw.mask & IN_ISDIR) && (raw.mask & IN_MOVED_FROM)) forget_below(path);
            if ((raw.mask & IN_ISDIR) && (raw.mask & (IN_CREATE | IN_MOVED_TO))) {
                if (watch(path, false)) add_below(path, true, &found);
            }
            // A folder whose mode changed may be readable now, and so may those below it. The
            // folder's own event is left to its parent's, which names it, but for a root.
            if ((raw.mask & IN_ISDIR) && (raw.mask & IN_ATTRIB) && (!raw.name.empty() || is_root(path))) {
                bool const fresh = !watches_.contains(path);
                if (!fresh || watch(path, false)) add_below(path, fresh, &found);
            }
            if ((raw.mask & IN_MOVED_FROM) && i + 1 < raws.size() && (raws[i + 1].mask & IN_MOVED_TO) &&
                raws[i + 1].cookie == raw.cookie) {
                Raw const& to = raws[++i];
                auto to_dir = dirs_.find(to.wd);
                if (to_dir != dirs_.end()) {
                    fs::path to_path = to.name.empty() ? to_dir->second : to_dir->second / to.name;
                    event.paths.push_back(to_path);
                    if ((to.mask & IN_ISDIR) && watch(to_path, false)) add_below(to_path, true, &found);
                }
            }
            events.push_back(std::move(event));
        }
        if (overflow || !waits_.empty() || missing_root()) resume_roots(&found);
        // Folders made while events were lost would otherwise stay unwatched.
        if (overflow) walk_roots();
        for (auto& event : found) events.push_back(std::move(event));
        return events;
    }

    bool missing_root() const {
        return std::any_of(roots_.begin(), roots_.end(),
                           [this](fs::path const& root) { return !watches_.contains(root); });
    }

    int const inotify_;
    int const wake_;
    OnEvent const on_event_;
    std::shared_ptr<WatchBudget> const budget_;
    std::shared_ptr<WatchReads> const reads_;
    std::thread thread_;
    // Written by the thread once, before `ended_` is set.
    std::string end_error_;
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    // Guarded by mutex_: the watched folders both ways, the waits above lost roots, the
    // roots, and whether a folder may have been left unwatched.
    std::unordered_map<int, fs::path> dirs_;
    std::map<fs::path, int> watches_;
    std::unordered_map<int, fs::path> waits_;
    std::vector<fs::path> roots_;
    std::map<fs::path, std::pair<dev_t, ino_t>> identity_;  // of each root's folder when watched
    bool lost_ = false;
};

class SystemReads final : public WatchReads {
public:
    Result<std::size_t> read(int queue, std::span<char> buffer) override {
        ssize_t const got = ::read(queue, buffer.data(), buffer.size());
        if (got < 0) return failure("read", errno);
        return static_cast<std::size_t>(got);
    }
};

}  // namespace

std::shared_ptr<WatchReads> system_watch_reads() {
    static auto const reads = std::make_shared<SystemReads>();
    return reads;
}

Result<std::unique_ptr<FileWatcher>> make_file_watcher(FileWatcher::OnEvent on_event,
                                                       std::shared_ptr<WatchBudget> budget,
                                                       std::shared_ptr<WatchReads> reads) {
    int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return system_failure("inotify", errno);
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int error = errno;
        ::close(inotify);
        return system_failure("eventfd", error);
    }
    if (!reads) reads = system_watch_reads();
    auto watcher =
        std::make_unique<InotifyWatcher>(inotify, wake, std::move(on_event), std::move(budget), std::move(reads));
    try {
        watcher->start();
    } catch (std::system_error const& error) {
        return failure(std::string("the file watcher's thread: ") + error.what());
    }
    return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace vc
