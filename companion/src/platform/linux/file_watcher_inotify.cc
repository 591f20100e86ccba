// The recursive file watcher over inotify: one watch per folder, a thread that reads the
// events, and new folders watched as they appear.

#include "platform/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>
#include <utility>

namespace vc {
namespace {

namespace fs = std::filesystem;

// Everything that changes a file or a folder; never IN_ACCESS, IN_OPEN or IN_CLOSE_NOWRITE.
constexpr std::uint32_t kChanges = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;

Failure system_failure(std::string const& what, int error) {
    return failure(what + ": " + std::strerror(error), error);
}

class InotifyWatcher final : public FileWatcher {
public:
    InotifyWatcher(int inotify, int wake, OnEvent on_event)
        : inotify_(inotify), wake_(wake), on_event_(std::move(on_event)) {}

    ~InotifyWatcher() override {
        if (thread_.joinable()) {
            std::uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
            thread_.join();
        }
        ::close(inotify_);
        ::close(wake_);
    }

    void start() { thread_ = std::thread([this] { run(); }); }

    Result<void> watch_recursive(fs::path const& root) override {
        std::lock_guard lock(mutex_);
        if (auto added = add_watch(root, true); !added) return added.failure();
        roots_.push_back(root);
        add_below(root, nullptr);
        return success();
    }

private:
    Result<int> add_watch(fs::path const& dir, bool root) {
        std::uint32_t mask = kChanges | IN_ONLYDIR;
        if (!root) mask |= IN_DONT_FOLLOW;  // a link below a root is not followed (no loops)
        int wd = ::inotify_add_watch(inotify_, dir.c_str(), mask);
        if (wd < 0) return system_failure("cannot watch " + dir.string(), errno);
        dirs_[wd] = dir;
        return wd;
    }

    // Watches every folder below `top`; a folder that cannot be watched is skipped. With
    // `found`, every other entry met is reported as a creation: it may have been made before
    // its folder's watch existed.
    void add_below(fs::path const& top, std::vector<WatchEvent>* found) {
        std::vector<fs::path> pending{top};
        while (!pending.empty()) {
            fs::path dir = std::move(pending.back());
            pending.pop_back();
            std::error_code error;
            for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
                std::error_code kind_error;
                if (it->is_directory(kind_error) && !it->is_symlink(kind_error)) {
                    if (add_watch(it->path(), false)) pending.push_back(it->path());
                } else if (found != nullptr) {
                    found->push_back(WatchEvent{{it->path()}, false});
                }
            }
        }
    }

    void forget_below(fs::path const& top) {
        for (auto it = dirs_.begin(); it != dirs_.end();) {
            auto const& [wd, dir] = *it;
            auto [mismatch, unused] = std::mismatch(top.begin(), top.end(), dir.begin(), dir.end());
            if (mismatch == top.end()) {
                (void)::inotify_rm_watch(inotify_, wd);
                it = dirs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
        for (;;) {
            fds[0].revents = fds[1].revents = 0;
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                on_event_(system_failure("file watcher", errno));
                return;
            }
            if (fds[1].revents != 0) return;
            ssize_t got = ::read(inotify_, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                on_event_(system_failure("file watcher", errno));
                return;
            }
            for (auto& event : take_events(buffer, static_cast<std::size_t>(got))) on_event_(event);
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
        for (std::size_t i = 0; i < raws.size(); ++i) {
            Raw const& raw = raws[i];
            if (raw.mask & IN_Q_OVERFLOW) {
                events.push_back(WatchEvent{{}, true});
                // Folders made while events were lost would otherwise stay unwatched.
                for (auto const& root : roots_) add_below(root, nullptr);
                continue;
            }
            if (raw.mask & IN_IGNORED) {
                dirs_.erase(raw.wd);
                continue;
            }
            auto dir = dirs_.find(raw.wd);
            if (dir == dirs_.end()) continue;
            fs::path path = raw.name.empty() ? dir->second : dir->second / raw.name;
            WatchEvent event{{path}, false};
            if ((raw.mask & IN_ISDIR) && (raw.mask & IN_MOVED_FROM)) forget_below(path);
            if ((raw.mask & IN_ISDIR) && (raw.mask & (IN_CREATE | IN_MOVED_TO))) {
                if (add_watch(path, false)) add_below(path, &found);
            }
            if ((raw.mask & IN_MOVED_FROM) && i + 1 < raws.size() && (raws[i + 1].mask & IN_MOVED_TO) &&
                raws[i + 1].cookie == raw.cookie) {
                Raw const& to = raws[++i];
                auto to_dir = dirs_.find(to.wd);
                if (to_dir != dirs_.end()) {
                    fs::path to_path = to.name.empty() ? to_dir->second : to_dir->second / to.name;
                    event.paths.push_back(to_path);
                    if ((to.mask & IN_ISDIR) && add_watch(to_path, false)) add_below(to_path, &found);
                }
            }
            events.push_back(std::move(event));
        }
        for (auto& event : found) events.push_back(std::move(event));
        return events;
    }

    int const inotify_;
    int const wake_;
    OnEvent const on_event_;
    std::thread thread_;
    std::mutex mutex_;
    std::unordered_map<int, fs::path> dirs_;  // guarded by mutex_
    std::vector<fs::path> roots_;             // guarded by mutex_
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> make_file_watcher(FileWatcher::OnEvent on_event) {
    int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify < 0) return system_failure("inotify", errno);
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int error = errno;
        ::close(inotify);
        return system_failure("eventfd", error);
    }
    auto watcher = std::make_unique<InotifyWatcher>(inotify, wake, std::move(on_event));
    try {
        watcher->start();
    } catch (std::system_error const& error) {
        return failure(std::string("the file watcher's thread: ") + error.what());
    }
    return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace vc
