#include "app/worker/worker.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stop_token>
#include <system_error>
#include <type_traits>
#include <utility>

#include "app/worker/watch_wtf.h"
#include "engine/intake.h"
#include "hotfix/item_cache_upload.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "site/answers.h"
#include "site/session.h"
#include "upload/send.h"

namespace vc {
namespace {

// A setting holds in memory whether its save succeeds or not: a failed save is kept in the
// engine's save failures, which the status lists until a later save of config.json succeeds.
// config.json is saved only when a setting changes, so a save that failed (a data folder
// that refused writes for a while) is tried again at every turn until it succeeds; otherwise
// the change would be lost at the next start. A publish shows when its error line changed.
void retry_failed_settings_save(Worker& worker) {
    Engine& engine = worker.engine;
    if (!engine.save_failures.failed("config.json")) return;
    auto const before = engine.save_failures.texts();
    save_engine_config(engine);
    if (engine.save_failures.texts() != before) publish_status(worker);
}

// Steps turn their failures into state; anything that still escapes must not end the worker.
template <class F>
void run_guarded(F&& work) {
    try {
        work();
    } catch (std::exception const& error) {
        std::fprintf(stderr, "companion worker: %s\n", error.what());
    }
}

void discover_and_read(Worker& worker) {
    find_game(worker.engine);
    rewatch_wtf(worker);
    read_all_step(worker, false);
}

}  // namespace

Worker::Worker(Engine engine_, std::shared_ptr<Shared> shared_, Sender<WorkerCommand> sender_,
               Receiver<WorkerCommand> receiver_, EmitEvent emit_, SessionQuery start_with_session_)
    : engine(std::move(engine_)),
      shared(std::move(shared_)),
      sender(std::move(sender_)),
      receiver(std::move(receiver_)),
      emit(std::move(emit_)),
      start_with_session(std::move(start_with_session_)) {}

void publish_status(Worker& worker, std::optional<std::string> busy) {
    auto autostart = worker.start_with_session();
    StatusInputs inputs;
    inputs.worker_errors = worker.errors;
    inputs.retry_at = worker.retry_at;
    inputs.now = worker.engine.clock->steady_now();
    inputs.busy = std::move(busy);
    inputs.autostart = autostart.ok() && *autostart;
    Status record = build_status(worker.engine, inputs);

    Status stored = record;
    worker.shared->status.with([&](Status& latest) { latest = std::move(stored); });

    std::shared_ptr<CheckItem> item = worker.shared->pause_item.copy();
    // Carried out on the main thread; no lock is held while waiting for it.
    if (item) (void)item->set_checked(record.paused);

    worker.emit("status", status_to_json(record));
}

std::uint64_t retry_wait(std::optional<std::uint64_t> suggested, std::uint64_t& backoff) {
    std::uint64_t const wait = std::clamp(suggested.value_or(backoff), kShortestRetrySeconds, kLongestRetrySeconds);
    backoff = std::min(backoff, kLongestRetrySeconds / 2) * 2;
    return wait;
}

SteadyTime debounce_deadline(SteadyTime now, std::optional<SteadyTime>& first_change) {
    if (!first_change) first_change = now;
    return std::min(now + kDebounceAfterLatest, *first_change + kDebounceAfterFirst);
}

void read_all_step(Worker& worker, bool force) {
    publish_status(worker, kBusyReading);
    (void)read_addon_db(worker.engine, force);
    // A large file's value tree is gone by now; its pages go back to the system.
    release_free_memory();
    send_step(worker, false);
    item_cache_step(worker, false);
}

void send_step(Worker& worker, bool force) {
    Engine& engine = worker.engine;
    if (engine.config.paused && !force) return;
    if (engine.queue.empty()) {
        if (force) engine.state.last_message = "Nothing new to send";
        return;
    }
    publish_status(worker, kBusySending);
    SendResult const result = send_batches(engine);
    // Planning and compressing a full queue leaves as much free memory behind.
    release_free_memory();
    if (result.retry == Retry::done) {
        worker.backoff = kStartBackoffSeconds;
        worker.retry_at.reset();
        return;
    }
    std::optional<std::uint64_t> suggested;
    if (result.retry == Retry::failed_wait) suggested = result.seconds;
    std::uint64_t const wait = retry_wait(suggested, worker.backoff);
    worker.retry_at = worker.engine.clock->steady_now() + std::chrono::seconds(wait);
}

void item_cache_step(Worker& worker, bool force) {
    Engine& engine = worker.engine;
    if (!engine.config.send_hotfix) return;
    if (!force && engine.config.paused) return;
    publish_status(worker, kBusyItemCache);
    // The engine's state carries the pass's message and wait.
    (void)send_item_cache(engine, force);
}

void start_up(Worker& worker) {
    rewatch_wtf(worker);
    publish_status(worker, kBusyStarting);
    if (!worker.engine.config.token) {
        auto registered = register_engine(worker.engine);
        if (!registered) {
            worker.errors.push_back("Register: " + registered.error() + " (trying again at the next upload)");
        }
    }
    read_all_step(worker, true);
    publish_status(worker);
    worker.last_scan = worker.engine.clock->steady_now();
}

void handle_command(Worker& worker, WorkerCommand const& command) {
    Engine& engine = worker.engine;
    if (std::holds_alternative<FilesChanged>(command)) {
        worker.debounce_at = debounce_deadline(worker.engine.clock->steady_now(), worker.first_change);
        return;
    }
    std::visit(
        [&](auto const& message) {
            using M = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<M, UploadNow>) {
                (void)read_addon_db(engine, true);
                release_free_memory();
                worker.retry_at.reset();
                send_step(worker, true);
                item_cache_step(worker, true);
            } else if constexpr (std::is_same_v<M, SetGameFolder>) {
                engine.config.game_dir = message.folder;
                engine.config.flavor.reset();
                save_engine_config(engine);
                find_game(engine);
                rewatch_wtf(worker);
                read_all_step(worker, true);
            } else if constexpr (std::is_same_v<M, SetFlavor>) {
                engine.config.flavor = message.name;
                save_engine_config(engine);
            } else if constexpr (std::is_same_v<M, SetAuctionator>) {
                engine.config.auctionator = message.on;
                save_engine_config(engine);
            } else if constexpr (std::is_same_v<M, SetSendHotfix>) {
                engine.config.send_hotfix = message.on;
                save_engine_config(engine);
                if (message.on) item_cache_step(worker, false);
            } else if constexpr (std::is_same_v<M, SetPaused>) {
                engine.config.paused = message.paused;
                save_engine_config(engine);
                if (!message.paused) send_step(worker, false);
            } else if constexpr (std::is_same_v<M, Refresh>) {
                find_game(engine);
            }
        },
        command);
    publish_status(worker);
}

void check_timers(Worker& worker) {
    SteadyTime const now = worker.engine.clock->steady_now();
    if (worker.debounce_at && now >= *worker.debounce_at) {
        worker.debounce_at.reset();
        worker.first_change.reset();
        discover_and_read(worker);
        publish_status(worker);
    } else if (worker.retry_at && now >= *worker.retry_at) {
        worker.retry_at.reset();
        send_step(worker, false);
        publish_status(worker);
    } else if (now - worker.last_scan >= kPeriodicPass) {
        discover_and_read(worker);
        worker.last_scan = now;
        publish_status(worker);
    }
}

void worker_turn(Worker& worker, std::optional<WorkerCommand> const& message) {
    retry_failed_settings_save(worker);
    if (message) handle_command(worker, *message);
    check_timers(worker);
}

void worker_loop(std::shared_ptr<Shared> shared, Sender<WorkerCommand> sender, Receiver<WorkerCommand> receiver,
                 EmitEvent emit, SessionQuery start_with_session, WorkerOptions const& options, std::stop_token stop) {
    Engine engine = options.make_engine ? options.make_engine() : load_engine();
    // Temporary files left by crashed runs of the program go before this run writes any.
    (void)remove_dead_temp_files(data_dir());
    Worker worker(std::move(engine), std::move(shared), sender, std::move(receiver), std::move(emit),
                  std::move(start_with_session));
    // A stop request wakes the wait below; the message itself is never acted on.
    std::stop_callback wake(stop, [&sender] { (void)sender.send(FilesChanged{}); });

    run_guarded([&] { start_up(worker); });
    for (;;) {
        if (stop.stop_requested()) return;
        // The wait is real time whatever the clock: it only bounds how late the timers are seen.
        auto const real_now = std::chrono::steady_clock::now();
        std::optional<WorkerCommand> message;
        if (real_now < SteadyTime::max() - kReceiveWait) {
            message = worker.receiver.receive_until(real_now + kReceiveWait);
        } else {
            message = worker.receiver.receive();
        }
        if (stop.stop_requested()) return;
        if (!message && worker.receiver.disconnected()) return;
        run_guarded([&] { worker_turn(worker, message); });
    }
}

Result<WorkerThread> start_worker(std::shared_ptr<Shared> const& shared, EmitEvent emit,
                                  SessionQuery start_with_session, WorkerOptions options) {
    auto [sender, receiver] = make_channel<WorkerCommand>();
    shared->sender.with([&](Sender<WorkerCommand>& kept) { kept = sender; });
    try {
        std::jthread thread([shared, sender = std::move(sender), receiver = std::move(receiver), emit = std::move(emit),
                             start_with_session = std::move(start_with_session),
                             options = std::move(options)](std::stop_token stop) mutable {
            name_this_thread("companion");
            worker_loop(std::move(shared), std::move(sender), std::move(receiver), std::move(emit),
                        std::move(start_with_session), options, std::move(stop));
        });
        return WorkerThread(std::move(thread));
    } catch (std::system_error const& error) {
        return failure(std::string("the worker thread: ") + error.what());
    }
}

}  // namespace vc
