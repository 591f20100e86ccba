#pragma once
// The worker driven turn by turn on the test's thread: a fixture game folder where the game
// discovery looks by default, the local test site, a fake clock for the timers, and a shell
// that records every status it is handed.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/worker/shared.h"
#include "app/worker/worker.h"
#include "common/json.h"
#include "support/fake_clock.h"
#include "support/site_env.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace vc::test {

// Records the check marks it is asked to set.
class RecordingItem final : public CheckItem {
public:
    Result<void> set_checked(bool checked) override {
        std::lock_guard lock(mutex_);
        marks_.push_back(checked);
        return success();
    }
    std::vector<bool> marks() {
        std::lock_guard lock(mutex_);
        return marks_;
    }

private:
    std::mutex mutex_;
    std::vector<bool> marks_;
};

// The shell as the worker reaches it: records every event emitted and answers the session
// query as the test says. Safe to call from the worker's thread while the test reads.
class RecordingShell {
public:
    // The two functions the worker is given; they call this object, which must outlive them.
    EmitEvent emitter() {
        return [this](std::string event, std::string payload) { emit(std::move(event), std::move(payload)); };
    }
    SessionQuery session_query() {
        return [this] { return start_with_session(); };
    }

    Result<bool> start_with_session() {
        std::lock_guard lock(mutex_);
        if (!autostart_ok_) return failure("no session manager");
        return autostart_;
    }
    void emit(std::string event, std::string payload) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({std::move(event), std::move(payload)});
            if (on_emit_) on_emit_();
        }
        emitted_.notify_all();
    }

    void answer_autostart(bool ok, bool on) {
        std::lock_guard lock(mutex_);
        autostart_ok_ = ok;
        autostart_ = on;
    }
    // Runs on the emitting thread, with the shell's lock held.
    void on_emit(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_emit_ = std::move(hook);
    }

    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }
    // The "status" payloads from number `from` on, parsed.
    std::vector<Json> statuses(std::size_t from = 0) {
        std::vector<Json> out;
        auto all = events();
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(Json::parse(all[i].second));
        return out;
    }
    Json last() { return statuses().back(); }
    // The busy label of each status from number `from` on; "-" for none.
    std::vector<std::string> labels(std::size_t from = 0) {
        std::vector<std::string> out;
        for (auto const& s : statuses(from)) out.push_back(s["busy"].is_null() ? "-" : s["busy"].get<std::string>());
        return out;
    }
    // Waits (up to a minute) until a status satisfies `wanted`.
    bool wait_for(std::function<bool(Json const&)> const& wanted) {
        std::unique_lock lock(mutex_);
        return emitted_.wait_for(lock, std::chrono::minutes(1), [&] {
            for (auto const& [name, payload] : events_) {
                if (wanted(Json::parse(payload))) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable emitted_;
    std::vector<std::pair<std::string, std::string>> events_;
    std::function<void()> on_emit_;
    bool autostart_ok_ = true;
    bool autostart_ = false;
};

// "VelmoraDB = ..." holding one small loot batch per id.
inline std::string velmora_lua(std::vector<std::string> const& ids, std::string const& addon = "1.0") {
    std::string lua = "VelmoraDB = { addon = \"" + addon + "\", batches = {\n";
    int item = 1;
    for (auto const& id : ids)
        lua += "  [\"" + id + "\"] = { loot = { { item = " + std::to_string(item++) + " } } },\n";
    return lua + "} }\n";
}

class WorkerTest : public SiteEnv {
protected:
    using Labels = std::vector<std::string>;

    TestSite site;
    FakeClock clock;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    RecordingShell shell;
    std::shared_ptr<RecordingItem> pause_item = std::make_shared<RecordingItem>();
    std::unique_ptr<Worker> worker;
    // The watch allowance the worker's watchers share; none: the system's limit alone.
    std::shared_ptr<WatchBudget> watch_budget;
    // How the worker's watchers read their events; none: the system's reads.
    std::shared_ptr<WatchReads> watch_reads;

    // Where the discovery finds the game without a setting: Wine's C: drive.
    std::filesystem::path const game = dir / "wine" / "drive_c" / "Program Files (x86)" / "World of Warcraft";
    std::filesystem::path const retail = game / "_retail_";

    WorkerTest() {
        std::filesystem::create_directories(retail / "WTF");
        shared->pause_item.with([&](std::shared_ptr<CheckItem>& item) { item = pause_item; });
    }

    void SetUp() override { ASSERT_TRUE(site.running()) << site.error(); }

    std::filesystem::path account_file(std::string const& account, std::filesystem::path const& flavor_dir = {}) const {
        auto const& flavor = flavor_dir.empty() ? retail : flavor_dir;
        return flavor / "WTF" / "Account" / account / "SavedVariables" / "Velmora.lua";
    }

    // Builds the worker as its thread would (after `tweak` on the fresh engine) and does the
    // start-up work.
    void start(std::function<void(Engine&)> const& tweak = {}) {
        use_site(site.base_url());
        Engine engine = load_engine(quick_client(), clock);
        if (tweak) tweak(engine);
        auto [tx, rx] = make_channel<WorkerCommand>();
        shared->sender.with([&](Sender<WorkerCommand>& kept) { kept = tx; });
        worker = std::make_unique<Worker>(std::move(engine), shared, tx, std::move(rx), shell.emitter(),
                                          shell.session_query());
        worker->watch_budget = watch_budget;
        worker->watch_reads = watch_reads;
        start_up(*worker);
    }

    // One turn that takes what is already in the channel, without waiting.
    void turn() { worker_turn(*worker, worker->receiver.receive_until(SteadyTime{})); }

    // One turn that takes no message: only the timers fire. Late events from the folder
    // watcher then cannot push a debounce deadline the test has just passed.
    void timers() { worker_turn(*worker, std::nullopt); }

    void command(WorkerCommand message) {
        send_engine_command(*shared, std::move(message));
        turn();
    }

    std::size_t uploads() const { return site.requests_to(kUploadPath).size(); }
};

}  // namespace vc::test
