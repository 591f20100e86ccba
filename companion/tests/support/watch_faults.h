#pragma once
// Watch reads for tests: the system's own, but the next reads can be made to fail with a
// chosen error code, as a failing system's would. Give them to make_file_watcher (or to the
// worker's watch_reads); they are called on the watchers' threads.

#include <atomic>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>

#include "common/result.h"
#include "platform/file_watcher.h"

namespace vc::test {

class FailingWatchReads final : public WatchReads {
public:
    static constexpr std::size_t kEvery = std::numeric_limits<std::size_t>::max();

    // The next `times` reads fail with `error` (every read from now on by default); 0 times:
    // the reads are the system's again.
    void fail(int error, std::size_t times = kEvery) {
        error_.store(error);
        left_.store(times);
    }

    // The reads made to fail so far.
    std::size_t failed() const { return failed_.load(); }

    Result<std::size_t> read(int queue, std::span<char> buffer) override {
        std::size_t left = left_.load();
        while (left > 0 && !left_.compare_exchange_weak(left, left == kEvery ? left : left - 1)) {
        }
        if (left == 0) return system_->read(queue, buffer);
        failed_.fetch_add(1);
        return failure("read", error_.load());
    }

private:
    std::shared_ptr<WatchReads> const system_ = system_watch_reads();
    std::atomic<int> error_{0};
    std::atomic<std::size_t> left_{0};
    std::atomic<std::size_t> failed_{0};
};

}  // namespace vc::test
