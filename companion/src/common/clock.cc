/*
 * The real Clock: a steady time point for the timers and whole Unix seconds from the system clock.
 * One instance is built on first use and shared.
 */
#include "common/clock.h"

namespace vc {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }

    std::int64_t unix_now() const override { return unix_seconds(std::chrono::system_clock::now()); }
};

}  // namespace

Clock const& system_clock() {
    static SystemClock const clock;
    return clock;
}

}  // namespace vc
