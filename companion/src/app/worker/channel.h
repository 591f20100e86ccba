#pragma once
// An unbounded channel with many senders and one receiver. A send never blocks and fails only
// when the receiver is gone; the receiver waits with a deadline and learns when every sender
// is gone. Senders are copied freely, one per thread that sends; the receiver is moved only.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vc {

namespace channel_detail {

template <class T>
struct Core {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> items;         // guarded by mutex
    std::size_t senders = 0;     // guarded by mutex
    bool receiver_alive = true;  // guarded by mutex
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <class T>
class Sender {
public:
    Sender() = default;  // connected to nothing: every send fails
    Sender(Sender const& other) : core_(other.core_) { attach(); }
    Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(core_, other.core_);
        return *this;
    }
    ~Sender() { detach(); }

    // Never blocks. False (and the value dropped) when the receiver is gone.
    bool send(T value) const {
        if (!core_) return false;
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->items.push_back(std::move(value));
        }
        core_->arrived.notify_one();
        return true;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

    explicit Sender(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) { attach(); }

    void attach() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) core_->arrived.notify_all();
        core_.reset();
    }

    std::shared_ptr<channel_detail::Core<T>> core_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(Receiver const&) = delete;
    Receiver& operator=(Receiver const&) = delete;
    ~Receiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_alive = false;
        core_->items.clear();
    }

    // The oldest waiting value, waiting for one until `deadline` (a deadline already passed
    // only looks). Nothing when the deadline passed, or when the channel is empty and every
    // sender is gone (disconnected() tells the two apart).
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(core_->mutex);
        core_->arrived.wait_until(lock, deadline, [&] { return !core_->items.empty() || core_->senders == 0; });
        return take(lock);
    }

    // Waits without a time limit.
    std::optional<T> receive() {
        std::unique_lock lock(core_->mutex);
        core_->arrived.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
        return take(lock);
    }

    // Every sender is gone and nothing is left to receive.
    bool disconnected() const {
        std::lock_guard lock(core_->mutex);
        return core_->senders == 0 && core_->items.empty();
    }

    std::size_t pending() const {
        std::lock_guard lock(core_->mutex);
        return core_->items.size();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

    explicit Receiver(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (core_->items.empty()) return std::nullopt;
        std::optional<T> value(std::move(core_->items.front()));
        core_->items.pop_front();
        return value;
    }

    std::shared_ptr<channel_detail::Core<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<channel_detail::Core<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace vc
