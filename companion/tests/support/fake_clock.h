#pragma once
// A clock that moves only when a test moves it: both times advance together, and Unix time
// keeps the milliseconds it was advanced by, so that 500 ms twice is one whole second.

#include <chrono>
#include <cstdint>

#include "common/clock.h"

namespace vc {

class FakeClock final : public Clock {
public:
    // Steady time starts well away from the clock's epoch, Unix time in November 2023.
    explicit FakeClock(std::int64_t unix_seconds = 1'700'000'000)
        : steady_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1000)), unix_ms_(unix_seconds * 1000) {}

    std::chrono::steady_clock::time_point steady_now() const override { return steady_; }
    std::int64_t unix_now() const override { return unix_ms_ < 0 ? 0 : unix_ms_ / 1000; }

    // Moves both clocks forward (or back, for a negative step).
    template <class Rep, class Period>
    void advance(std::chrono::duration<Rep, Period> step) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(step);
        steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(step);
        unix_ms_ += ms.count();
    }

    // Sets Unix time to a whole second; steady time stays.
    void set_unix(std::int64_t seconds) { unix_ms_ = seconds * 1000; }
    void set_steady(std::chrono::steady_clock::time_point at) { steady_ = at; }

private:
    std::chrono::steady_clock::time_point steady_;
    std::int64_t unix_ms_;
};

}  // namespace vc
