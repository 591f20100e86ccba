// The hand-over of tasks to the main thread through the default main context: tasks queued from
// several threads, from the main thread and from inside a running task, both while no loop owns
// the context and while the main thread iterates it. Each task checks that what its queuing
// thread wrote just before queuing it is there, unguarded: under ThreadSanitizer, a hand-over
// through locks it does not see is a reported race.

#include <gtest/gtest.h>

#include <glib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gtk/main_context_queue.h"

namespace vc {
namespace {

constexpr int kThreads = 4;
constexpr int kTasks = 200;  // each thread's, and the main thread's
constexpr int kMain = kThreads;
constexpr int kNested = kThreads + 1;  // the task queued from inside the main thread's first one

struct Ran {
    int source;  // the queuing thread's number, kMain or kNested
    int number;  // in the order that thread queued it
    std::thread::id thread;
};

// Numbered tasks from numbered sources and what ran of them.
class Tasks {
public:
    // Queues `source`'s task `number`, having first written the value it will read.
    void queue(int source, int number) {
        written_.at(static_cast<std::size_t>(source)).at(static_cast<std::size_t>(number)) = number + 1;
        gtk::queue_on_main_context([this, source, number] { run(source, number); });
    }

    // Each of `sources` queues kTasks tasks on a thread of its own; returns once all have.
    void queue_from_threads(std::vector<int> const& sources) {
        std::vector<std::jthread> threads;
        for (int source : sources) {
            threads.emplace_back([this, source] {
                for (int number = 0; number < kTasks; ++number) queue(source, number);
            });
        }
    }

    std::vector<Ran> ran() {
        std::lock_guard lock(mutex_);
        return ran_;
    }

    // Iterates the default main context until `count` tasks have run, 20 s at the most.
    void run_until(std::size_t count) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ran().size() < count && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
        }
    }

    // Where sources 0 to `sources` - 1 had their tasks run: all on the main thread, each
    // source's in the order it queued them, none missing or twice.
    void expect_in_order_on_main(std::vector<Ran> const& ran, int sources) const {
        std::size_t elsewhere = 0;
        std::map<int, std::vector<int>> order;
        for (auto const& task : ran) {
            if (task.thread != main_) ++elsewhere;
            order[task.source].push_back(task.number);
        }
        EXPECT_EQ(elsewhere, 0U) << "tasks that ran on another thread than the main one";
        std::vector<int> queued(kTasks);
        for (int number = 0; number < kTasks; ++number) queued[static_cast<std::size_t>(number)] = number;
        for (int source = 0; source < sources; ++source) {
            EXPECT_TRUE(order[source] == queued) << "source " << source << " ran out of order, or not each task once";
        }
    }

private:
    void run(int source, int number) {
        int const seen = written_.at(static_cast<std::size_t>(source)).at(static_cast<std::size_t>(number));
        EXPECT_EQ(seen, number + 1);
        {
            std::lock_guard lock(mutex_);
            ran_.push_back({source, number, std::this_thread::get_id()});
        }
        if (source == kMain && number == 0) queue(kNested, 0);
    }

    std::thread::id const main_ = std::this_thread::get_id();
    std::array<std::array<int, kTasks>, kNested + 1> written_{};  // written by the queuing thread only
    std::mutex mutex_;
    std::vector<Ran> ran_;  // guarded by mutex_
};

TEST(MainContextQueue, TasksFromEveryThreadRunOnTheMainThreadInTheOrderEachThreadQueuedThem) {
    Tasks tasks;
    std::vector<int> const threads{0, 1, 2, 3};

    // While no loop owns the context: queued from other threads and from the main one, run
    // only once the main thread iterates it.
    tasks.queue_from_threads(threads);
    for (int number = 0; number < kTasks; ++number) tasks.queue(kMain, number);
    EXPECT_TRUE(tasks.ran().empty()) << "a task ran at once where it was queued";
    std::size_t const queued = (kThreads + 1) * kTasks + 1;
    tasks.run_until(queued);
    auto const ran = tasks.ran();
    ASSERT_EQ(ran.size(), queued);
    tasks.expect_in_order_on_main(ran, kThreads + 1);
    // Queued from inside a running task, it waits for every task queued before it.
    EXPECT_EQ(ran.back().source, kNested) << "the task queued from inside a task ran before older ones";

    // Queued from other threads while the main thread iterates the context.
    Tasks busy;
    std::jthread queuing([&] { busy.queue_from_threads(threads); });
    busy.run_until(kThreads * kTasks);
    queuing.join();
    auto const ran_busy = busy.ran();
    ASSERT_EQ(ran_busy.size(), static_cast<std::size_t>(kThreads * kTasks));
    busy.expect_in_order_on_main(ran_busy, kThreads);
}

}  // namespace
}  // namespace vc
