#pragma once
// The program's two clocks behind one interface, so that timers and times can be faked.

#include <chrono>
#include <cstdint>

namespace vc {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;  // timers
    virtual std::int64_t unix_now() const = 0;  // whole Unix seconds, 0 before 1970
};

Clock const& system_clock();

}  // namespace vc
