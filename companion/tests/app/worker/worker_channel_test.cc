// The worker's channel: order, the timed wait, and what each end learns when the other goes.

#include <gtest/gtest.h>

#include <thread>

#include "app/worker/channel.h"

namespace vc {
namespace {

using std::chrono::steady_clock;

// Copies of a sender feed one queue, so values come out in overall send order whichever copy sent
// them. A deadline already past, even the epoch, still returns a value that is waiting.
TEST(Channel, ValuesComeInTheOrderSentFromEverySender) {
    auto [first, receiver] = make_channel<int>();
    Sender<int> second = first;
    EXPECT_TRUE(first.send(1));
    EXPECT_TRUE(second.send(2));
    EXPECT_TRUE(first.send(3));
    EXPECT_EQ(receiver.pending(), 3u);
    for (int expected : {1, 2, 3}) EXPECT_EQ(receiver.receive_until(steady_clock::time_point{}), expected);
    EXPECT_EQ(receiver.receive_until(steady_clock::now()), std::nullopt) << "a passed deadline only looks";
    EXPECT_FALSE(receiver.disconnected());
}

// A moved-from sender no longer counts. disconnected() turns true only once every sender is gone
// and the queue is empty; receive() then returns at once with nothing.
TEST(Channel, TheReceiverLearnsWhenEverySenderIsGoneAfterTheLastValue) {
    auto [sender, receiver] = make_channel<int>();
    {
        Sender<int> copy = sender;
        Sender<int> moved = std::move(sender);
        EXPECT_TRUE(copy.send(7));
    }
    EXPECT_FALSE(receiver.disconnected()) << "a value is still waiting";
    EXPECT_EQ(receiver.receive(), 7);
    EXPECT_TRUE(receiver.disconnected());
    EXPECT_EQ(receiver.receive(), std::nullopt) << "does not wait when nobody can send";
}

// A default-built sender has no receiver and fails. A send succeeds while the receiver lives and
// fails once it is destroyed.
TEST(Channel, ASendFailsOnlyOnceTheReceiverIsGone) {
    Sender<int> sender;
    EXPECT_FALSE(sender.send(1)) << "connected to nothing";
    {
        auto [connected, receiver] = make_channel<int>();
        sender = connected;
        EXPECT_TRUE(sender.send(2));
    }
    EXPECT_FALSE(sender.send(3));
}

TEST(Channel, AWaitingReceiverWakesForAValueFromAnotherThread) {
    auto [sender, receiver] = make_channel<int>();
    // The lambda captures its own copy of the sender, so the thread holds a live end for as long
    // as it runs.
    std::thread other([s = sender] { (void)s.send(42); });
    EXPECT_EQ(receiver.receive_until(steady_clock::now() + std::chrono::minutes(1)), 42);
    other.join();
}

}  // namespace
}  // namespace vc
