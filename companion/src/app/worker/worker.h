#pragma once
// The background worker of the tray application: the one thread ("companion") that owns the
// engine. It reads the add-on's files into the queue, sends batches and the item cache,
// retries with back-off and publishes a Status after every piece of work. Other threads reach
// it only through WorkerCommand messages on its channel.
//
// How the tray application starts it (setup_tray):
//
//     auto shared = std::make_shared<Shared>();     // the managed state, made before the worker
//     app.manage(shared);
//     ... the tray menu stores its "Pause uploads" item in shared->pause_item ...
//     // Stores a sender in shared->sender and starts "companion", which publishes into
//     // `shared` and emits through the shell.
//     auto worker = start_worker(shared, std::bind_front(&DesktopShell::emit, &app), autostart_enabled);
//     if (!worker) return failure(worker.error());
//     worker->detach();                             // it runs until the process ends
//
// The timers are functions of the engine's Clock alone: a turn takes "now" from it once, and the
// channel's timed wait is separate, so tests drive turns with a fake clock without sleeping.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/worker/channel.h"
#include "app/worker/shared.h"
#include "common/clock.h"
#include "common/result.h"
#include "engine/engine.h"
#include "platform/file_watcher.h"

namespace vc {

using SteadyTime = std::chrono::steady_clock::time_point;

// The longest the loop waits for a message before it looks at its timers.
inline constexpr std::chrono::seconds kReceiveWait{1};
// The debounced pass runs this long after the latest FilesChanged ...
inline constexpr std::chrono::seconds kDebounceAfterLatest{5};
// ... and at most this long after the first of a burst.
inline constexpr std::chrono::seconds kDebounceAfterFirst{30};
// A full re-scan when this much has passed since the last one.
inline constexpr std::chrono::seconds kPeriodicPass{600};
// A watcher whose thread ends sooner than this after its start is taken to keep failing: the
// one that takes its place leaves its own end to the periodic pass.
inline constexpr std::chrono::seconds kShortWatcherLife{60};
inline constexpr std::uint64_t kStartBackoffSeconds = 30;
inline constexpr std::uint64_t kShortestRetrySeconds = 5;
inline constexpr std::uint64_t kLongestRetrySeconds = 3600;

// The busy labels the page shows while a step runs.
inline constexpr char kBusyStarting[] = "Starting";
inline constexpr char kBusyReading[] = "Reading";
inline constexpr char kBusySending[] = "Sending";
inline constexpr char kBusyItemCache[] = "Checking the item cache";

// What the worker calls outside the engine, both on its own thread and never with a lock of
// Shared held. `EmitEvent` hands an event with its JSON payload to every listener, the page
// included (the tray application gives the shell's emit, which any thread may call).
// `SessionQuery` tells whether the program starts with the user's session; a failure makes
// the status show false.
using EmitEvent = std::function<void(std::string event, std::string payload_json)>;
using SessionQuery = std::function<Result<bool>()>;

// The worker's record, owned by the worker thread alone.
struct Worker {
    Worker(Engine engine, std::shared_ptr<Shared> shared, Sender<WorkerCommand> sender,
           Receiver<WorkerCommand> receiver, EmitEvent emit, SessionQuery start_with_session);
    Worker(Worker const&) = delete;
    Worker& operator=(Worker const&) = delete;

    Engine engine;
    std::shared_ptr<Shared> shared;  // where the status and the pause item are published
    Sender<WorkerCommand> sender;    // each watcher callback gets a copy
    Receiver<WorkerCommand> receiver;
    EmitEvent emit;
    SessionQuery start_with_session;
    std::unique_ptr<FileWatcher> watcher;
    std::vector<std::filesystem::path> watched;  // the folders `watcher` took
    SteadyTime watcher_made{};                   // when `watcher` was made
    std::shared_ptr<WatchBudget> watch_budget;   // shared by its watchers; none: the system's limit alone
    std::shared_ptr<WatchReads> watch_reads;     // how its watchers read events; none: the system's reads
    std::vector<std::string> errors;             // the worker's own; never cleared
    std::optional<SteadyTime> debounce_at;
    std::optional<SteadyTime> first_change;
    std::optional<SteadyTime> retry_at;
    std::uint64_t backoff = kStartBackoffSeconds;  // seconds
    SteadyTime last_scan{};                        // the last periodic pass; set when the start-up work is done
};

// Builds the record from the engine and publishes it (the label, when given, is shown as
// `busy`); drops every failure. Worker thread only; takes one lock of Shared at a time.
void publish_status(Worker& worker, std::optional<std::string> busy = std::nullopt);

// The worker's steps; none of them fails (failures become engine state and status).
void read_all_step(Worker& worker, bool force);
void send_step(Worker& worker, bool force);
void item_cache_step(Worker& worker, bool force);

// The wait before the next try after a failed send: the site's suggestion, else `backoff`,
// held between 5 and 3600 seconds; `backoff` doubles (at most 3600) in either case.
std::uint64_t retry_wait(std::optional<std::uint64_t> suggested, std::uint64_t& backoff);

// The debounced pass's instant after a change at `now`; sets `first_change` when unset.
SteadyTime debounce_deadline(SteadyTime now, std::optional<SteadyTime>& first_change);

// The start-up work after the engine is built: watcher, "Starting", registration when no
// token is stored, the forced reading pass, a publish, and the start of the periodic timer.
void start_up(Worker& worker);

// Acts on one message; every message but FilesChanged ends with a publish.
void handle_command(Worker& worker, WorkerCommand const& command);

// Looks at the timers once and runs the first that is due (at most one).
void check_timers(Worker& worker);

// One turn of the loop after its wait: saves config.json again when its last save failed
// (publishing when that changes the error lines), acts on the message, if one came, then
// checks the timers. Tests hand in what worker.receiver.receive_until gave them.
void worker_turn(Worker& worker, std::optional<WorkerCommand> const& message);

struct WorkerOptions {
    // Builds the engine on the worker thread; empty: load_engine(). The engine's clock is the
    // clock of the timers too, and must outlive the thread.
    std::function<Engine()> make_engine;
};

// The thread's body: builds the engine, does the start-up work, then turns, waiting up to a
// second of real time for each message, until every sender is gone (never, since the worker
// holds one) or `stop` is requested. A step that throws is reported on standard error and
// the loop goes on.
void worker_loop(std::shared_ptr<Shared> shared, Sender<WorkerCommand> sender, Receiver<WorkerCommand> receiver,
                 EmitEvent emit, SessionQuery start_with_session, WorkerOptions const& options = {},
                 std::stop_token stop = {});

// The running worker thread. Dropping a handle that was not detached stops the worker (at
// its next turn) and waits for it; tests do that, the tray application detaches.
class WorkerThread {
public:
    explicit WorkerThread(std::jthread thread) : thread_(std::move(thread)) {}
    WorkerThread(WorkerThread&&) noexcept = default;
    WorkerThread& operator=(WorkerThread&&) noexcept = default;
    ~WorkerThread() = default;

    void detach() { thread_.detach(); }

private:
    std::jthread thread_;
};

// Creates the worker's channel, stores a sender in shared->sender, and starts the thread
// "companion" running worker_loop with `shared`, the channel, `emit` and
// `start_with_session`. What the two functions reach must outlive the thread. The failure:
// the thread could not be started.
Result<WorkerThread> start_worker(std::shared_ptr<Shared> const& shared, EmitEvent emit,
                                  SessionQuery start_with_session, WorkerOptions options = {});

}  // namespace vc
