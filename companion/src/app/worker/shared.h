#pragma once
// What the shell's threads share with the worker: the commands it takes, the latest status it
// published, the sending end of its channel and the tray's "Pause uploads" item.
//
// Lock rules: no code holds two of these locks at once, and none is held across a file or
// network operation, a call into the window system, or a send other than the one inside
// send_engine_command. Locked::with is noexcept: a fault while a lock is held ends the process.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/worker/channel.h"
#include "app/worker/status.h"
#include "common/result.h"

namespace vc {

// The watcher saw a change to an add-on saved-variables file.
struct FilesChanged {
    bool operator==(FilesChanged const&) const = default;
};
struct UploadNow {
    bool operator==(UploadNow const&) const = default;
};
// Absent folder: forget the chosen folder and find the game again.
struct SetGameFolder {
    std::optional<std::filesystem::path> folder;
    bool operator==(SetGameFolder const&) const = default;
};
struct SetFlavor {
    std::string name;
    bool operator==(SetFlavor const&) const = default;
};
struct SetAuctionator {
    bool on = false;
    bool operator==(SetAuctionator const&) const = default;
};
struct SetSendHotfix {
    bool on = false;
    bool operator==(SetSendHotfix const&) const = default;
};
struct SetPaused {
    bool paused = false;
    bool operator==(SetPaused const&) const = default;
};
// Find the game again (after the start-with-session setting changed).
struct Refresh {
    bool operator==(Refresh const&) const = default;
};

// The variants in the order of their codes 0 to 7.
using WorkerCommand =
    std::variant<FilesChanged, UploadNow, SetGameFolder, SetFlavor, SetAuctionator, SetSendHotfix, SetPaused, Refresh>;

// A value behind a mutex, reached only inside with().
template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    Locked(Locked const&) = delete;
    Locked& operator=(Locked const&) = delete;

    // Runs f on the value with the lock held. Keep f to a copy in or out.
    template <class F>
    decltype(auto) with(F&& f) noexcept {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

    T copy() noexcept {
        return with([](T const& value) { return value; });
    }

private:
    std::mutex mutex_;
    T value_{};
};

// The tray menu's check item. set_checked is carried out on the main thread and returns when
// it is done; it may be called from any thread but never with a lock of Shared held.
class CheckItem {
public:
    virtual ~CheckItem() = default;
    virtual Result<void> set_checked(bool checked) = 0;
};

struct Shared {
    Locked<Status> status;  // the latest published status
    Locked<Sender<WorkerCommand>> sender;
    Locked<std::shared_ptr<CheckItem>> pause_item;  // empty until the tray menu is built
};

// Hands one command to the worker under the sender lock; a send that fails (the worker is
// gone) drops the command. Never fails, never blocks.
void send_engine_command(Shared& shared, WorkerCommand command);

}  // namespace vc
