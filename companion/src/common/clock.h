#pragma once
// The program's two clocks behind one interface, so that timers and times can be faked.

#include <chrono>
#include <cstdint>

namespace vc {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;  // timers
    virtual std::int64_t unix_now() const = 0;                             // whole Unix seconds, 0 before 1970
};

Clock const& system_clock();

// Whole Unix seconds of a real-time clock's time point: fractions dropped, anything before
// 1970 is 0.
inline std::int64_t unix_seconds(std::chrono::system_clock::time_point at) {
    auto since = at.time_since_epoch();
    if (since < std::chrono::system_clock::duration::zero()) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

}  // namespace vc
