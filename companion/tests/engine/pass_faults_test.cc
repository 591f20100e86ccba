// A reading pass whose file writes fail, one step at a time: every file stays whole, no
// temporary file stays behind, and no batch is lost.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/engine.h"
#include "engine/intake.h"
#include "engine/queue.h"
#include "engine/state.h"
#include "platform/files.h"
#include "support/addon_game.h"
#include "support/write_faults.h"

namespace vc {
namespace {

namespace fs = std::filesystem;

// The ids the fixture's files hold: queued before, new in the add-on's file, taken and refused.
std::vector<std::string> const kIds{"1600000000-1", "1700000000-1", "1700000000-2", "1700000000-3", "1700000000-4"};

// How many of the queue, `uploaded` and `bad` hold `id`.
std::size_t places(QueueMap const& queue, State const& state, std::string const& id) {
    return queue.count(id) + state.uploaded.count(id) + state.bad.count(id);
}

struct PassFaults : ::testing::Test, test::AddonGame {
    std::string old_queue;
    std::string old_state;

    PassFaults() {
        test::write_file(addon_file,
                         "VelmoraDB = { addon = \"1.4.2\", batches = {\n"
                         "  [\"1700000000-1\"] = { loot = { 1 } },\n"
                         "  [\"1700000000-2\"] = { kills = { 2 } },\n"
                         "  [\"1700000000-3\"] = { loot = { 3 } },\n"
                         "  [\"1700000000-4\"] = { loot = { 4 } },\n"
                         "} }\n");
        State state;
        state.uploaded = {{"1700000000-3", system_clock().unix_now()}};
        state.bad = {{"1700000000-4", BadBatch{system_clock().unix_now(), 422, "refused"}}};
        old_state = state_text(state);
        old_queue = queue_text({{"1600000000-1", make_queued("1.0", Json::parse(R"({"loot":[9]})"))}});
    }

    void restore_old_files() { put_back(old_queue, old_state); }
    Engine pass() {
        Engine engine = load_engine();
        engine.config.game_dir = game;
        find_game(engine);
        (void)read_addon_db(engine, true);
        return engine;
    }
};

TEST_F(PassFaults, AFailedWriteKeepsEveryFileWholeAndLosesNoBatch) {
    restore_old_files();
    std::size_t steps = 0;
    Engine clean = [&] {
        test::FailingWrites none;
        Engine engine = pass();
        steps = none.steps.size();
        return engine;
    }();
    ASSERT_EQ(steps, 15u) << "queue.json, state.json and Uploaded.lua, five steps each";
    ASSERT_EQ(clean.queue.size(), 3u);

    for (std::size_t fail_at = 0; fail_at < steps; ++fail_at) {
        restore_old_files();
        std::optional<Engine> engine;
        std::string where;
        {
            test::FailingWrites hook(fail_at, ENOSPC);
            engine = pass();
            ASSERT_TRUE(hook.failed());
            where = "failing step " + std::to_string(fail_at) + " of " + hook.targets[fail_at].filename().string();
            auto whole = [&](fs::path const& file, std::optional<std::string> const& old) {
                auto written = hook.written.find(file);
                return test::read_file(file) == (written != hook.written.end() ? written->second : old);
            };
            EXPECT_TRUE(whole(queue_file, old_queue)) << where;
            EXPECT_TRUE(whole(state_file, old_state)) << where;
            EXPECT_TRUE(whole(uploaded_file, std::nullopt)) << where;
        }
        EXPECT_TRUE(test::temp_files_below(tmp.path()).empty()) << where;
        // The failure changes nothing in memory.
        EXPECT_EQ(engine->queue, clean.queue) << where;
        EXPECT_EQ(engine->state, clean.state) << where;

        // On disk a batch is in one place at most; one whose queue.json did not get written is
        // still in the add-on's file, and the next pass puts everything in its one place.
        QueueMap const queue = load_queue();
        State const state = load_state();
        for (auto const& id : kIds) EXPECT_LE(places(queue, state, id), 1u) << where << ": " << id;
        EXPECT_EQ(places(queue, state, "1600000000-1"), 1u) << where;
        Engine const next = pass();
        for (auto const& id : kIds) {
            EXPECT_EQ(places(next.queue, next.state, id), 1u) << where << ": " << id;
            EXPECT_EQ(places(load_queue(), load_state(), id), 1u) << where << ": " << id;
        }
    }
}

}  // namespace
}  // namespace vc
