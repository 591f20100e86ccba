#include "common/clock.h"

#include <algorithm>

namespace vc {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }

    std::int64_t unix_now() const override {
        auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        return std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(since_epoch).count());
    }
};

}  // namespace

Clock const& system_clock() {
    static SystemClock const clock;
    return clock;
}

}  // namespace vc
