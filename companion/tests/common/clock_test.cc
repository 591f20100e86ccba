/*
 * Checks the time helpers: unix_seconds turning a system_clock point into whole seconds since
 * 1970, the real clock pair from system_clock(), and a FakeClock whose Unix and steady times move
 * together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "common/clock.h"
#include "support/fake_clock.h"

namespace vc {
namespace {

// Seconds are truncated and anything before the epoch clamps to 0: 1999 ms after 1970 gives 1, and
// one nanosecond before it gives 0.
TEST(UnixSeconds, WholeSecondsAndNothingBefore1970) {
    using std::chrono::milliseconds, std::chrono::nanoseconds, std::chrono::seconds;
    auto epoch = std::chrono::system_clock::time_point{};
    struct Case {
        std::chrono::system_clock::time_point at;
        std::int64_t expected;
    };
    Case const cases[] = {
        {epoch - seconds(5), 0}, {epoch - nanoseconds(1), 0},     {epoch, 0},
        {epoch + seconds(1), 1}, {epoch + milliseconds(1999), 1}, {epoch + seconds(1700000000), 1700000000},
    };
    for (auto const& c : cases) EXPECT_EQ(unix_seconds(c.at), c.expected) << c.expected;
}

TEST(SystemClock, ReadsTheRealClocks) {
    Clock const& clock = system_clock();
    EXPECT_NEAR(static_cast<double>(clock.unix_now()), static_cast<double>(std::time(nullptr)), 2.0);
    auto before = std::chrono::steady_clock::now();
    EXPECT_GE(clock.steady_now(), before);
}

TEST(FakeClock, MovesBothTimesTogetherAndKeepsTheMilliseconds) {
    using namespace std::chrono_literals;
    // Starting at Unix second 100, two half-second steps show the kept milliseconds: after 500 ms
    // it still reads 100, after 1000 ms it reads 101, and the steady clock has moved exactly 1 s.
    FakeClock clock(100);
    auto const start = clock.steady_now();
    clock.advance(500ms);
    EXPECT_EQ(clock.unix_now(), 100);
    clock.advance(500ms);
    EXPECT_EQ(clock.unix_now(), 101);
    EXPECT_EQ(clock.steady_now() - start, 1s);
    clock.set_unix(-5);
    EXPECT_EQ(clock.unix_now(), 0) << "nothing before 1970";
    clock.set_unix(1'700'000'000);
    EXPECT_EQ(clock.unix_now(), 1'700'000'000);
    EXPECT_EQ(clock.steady_now() - start, 1s) << "setting Unix time leaves the steady clock";
}

}  // namespace
}  // namespace vc
