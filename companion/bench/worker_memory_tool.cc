// vc-worker_memory GAME_DIR [IDLE_SECONDS]: builds the worker's engine from the data folder
// (VC_HOME) over GAME_DIR with uploads paused, so nothing leaves the queue, and prints the
// process's resident memory (VmRSS) and its peak (VmHWM) before and after the worker's
// start-up pass, the queue's text, and the goal: resident memory after the pass at most the
// queue's text plus 32 MiB. Then lets the worker's loop idle for IDLE_SECONDS (default 10)
// and prints the processor time it used meanwhile. Exit status 0, 1 when the goal is missed,
// 2 on a usage error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>

#include "app/worker/shared.h"
#include "app/worker/worker.h"

namespace {

// A line of /proc/self/status such as "VmRSS:  1234 kB", in KiB.
long status_kib(std::string const& key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    }
    return -1;
}

double mib(long kib) {
    return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vc-worker_memory GAME_DIR [IDLE_SECONDS]\n");
        return 2;
    }
    int const idle_seconds = argc == 3 ? std::atoi(argv[2]) : 10;

    auto shared = std::make_shared<vc::Shared>();
    vc::Engine engine = vc::load_engine();
    engine.config.game_dir = std::filesystem::path(argv[1]);
    engine.config.paused = true;
    vc::find_game(engine);
    auto [sender, receiver] = vc::make_channel<vc::WorkerCommand>();
    // No window: nothing listens, and the program does not start with the session.
    vc::Worker worker(
        std::move(engine), shared, sender, std::move(receiver), [](std::string, std::string) {},
        [] { return vc::Result<bool>(false); });

    long const rss_before = status_kib("VmRSS");
    long const hwm_before = status_kib("VmHWM");
    auto const started = std::chrono::steady_clock::now();
    vc::start_up(worker);
    double const pass_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long const rss_after = status_kib("VmRSS");
    long const hwm_after = status_kib("VmHWM");

    std::size_t queue_bytes = 0;
    for (auto const& [id, queued] : worker.engine.queue)
        queue_bytes += id.size() + queued.addon.size() + queued.batch.size();
    double const queue_mib = static_cast<double>(queue_bytes) / (1024.0 * 1024.0);
    double const goal_mib = queue_mib + 32.0;

    std::printf("start-up pass: %.2f s, %zu batches queued, queue text %.1f MiB\n", pass_seconds,
                worker.engine.queue.size(), queue_mib);
    std::printf("before the pass: VmRSS %.1f MiB, VmHWM %.1f MiB\n", mib(rss_before), mib(hwm_before));
    std::printf("after the pass:  VmRSS %.1f MiB, VmHWM %.1f MiB\n", mib(rss_after), mib(hwm_after));
    std::printf("goal: VmRSS after <= queue text + 32 MiB = %.1f MiB: %s\n", goal_mib,
                mib(rss_after) <= goal_mib ? "met" : "MISSED");

    std::clock_t const cpu_start = std::clock();
    auto const idle_until = std::chrono::steady_clock::now() + std::chrono::seconds(idle_seconds);
    int turns = 0;
    while (std::chrono::steady_clock::now() < idle_until) {
        vc::worker_turn(worker, worker.receiver.receive_until(std::chrono::steady_clock::now() + vc::kReceiveWait));
        ++turns;
    }
    double const cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("idle for %d s: %d turns, %.1f ms of processor time, VmRSS %.1f MiB\n", idle_seconds, turns, cpu_ms,
                mib(status_kib("VmRSS")));
    return mib(rss_after) <= goal_mib ? 0 : 1;
}
