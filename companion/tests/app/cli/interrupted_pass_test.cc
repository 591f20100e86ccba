// A writing reading pass killed at any moment leaves queue.json, state.json and Uploaded.lua
// each whole: the file from before the pass or the one the pass writes. The pass runs in a
// child that stops itself at every step of every file write; the test kills it there.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/child_process.h"
#include "common/clock.h"
#include "engine/queue.h"
#include "engine/state.h"
#include "platform/files.h"
#include "support/addon_game.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

namespace fs = std::filesystem;

std::string account_file() {
    std::string out = "VelmoraDB = {\n\t[\"addon\"] = \"1.4.2\",\n\t[\"batches\"] = {\n";
    for (int b = 0; b < 20; ++b) {
        out += "\t\t[\"17000" + std::to_string(10000 + b) + "-1\"] = { loot = { { item = " + std::to_string(1000 + b) +
               ", source = \"Creature-0-3162-1-664-11305-EF6E3A0713\" } } },\n";
    }
    return out + "\t},\n}\n";
}

std::vector<std::string> lines_of(std::string const& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct InterruptedPassTest : ::testing::Test, test::AddonGame {
    fs::path err_file = tmp / "scratch" / "err";
    std::string old_queue;
    std::string old_state;

    InterruptedPassTest() {
        test::write_file(addon_file, account_file());
        State state;
        // The first is pruned by the pass, so the new state differs; the second stays.
        state.uploaded = {{"1000000000-1", 5}, {"1700009999-1", system_clock().unix_now()}};
        old_state = state_text(state);
        old_queue = queue_text({{"1600000000-1", make_queued("1.0", Json::parse(R"({"loot":[1]})"))}});
        fs::create_directories(tmp / "scratch");
    }

    void restore_old_files() { put_back(old_queue, old_state); }
    std::unique_ptr<test::Child> start() {
        return std::make_unique<test::Child>(VC_INTERRUPT_PASS, std::vector<std::string>{game.string()}, tmp.path(),
                                             tmp / "scratch" / "out", err_file);
    }
    // The points at which the child has stopped so far, as it reported them.
    std::vector<std::string> points_met() const { return lines_of(test::read_file(err_file).value_or("")); }
};

TEST_F(InterruptedPassTest, AKillAtAnyStepOfAnyWriteLeavesEveryFileWhole) {
    // A whole run, going on at every stop: the points, and the files the pass writes.
    restore_old_files();
    {
        auto child = start();
        while (child->wait_stopped()) child->resume();
        ASSERT_EQ(child->wait(), 0) << test::read_file(err_file).value_or("");
    }
    std::vector<std::string> const points = points_met();
    std::vector<std::string> expected;
    for (char const* name : {"queue.json", "state.json", "Uploaded.lua"}) {
        for (char const* step : {"make_folder", "open", "write", "flush", "rename", "done"}) {
            expected.push_back(std::string(step) + " " + name);
        }
    }
    ASSERT_EQ(points, expected);
    std::string const new_queue = test::read_file(queue_file).value_or("");
    std::string const new_state = test::read_file(state_file).value_or("");
    ASSERT_EQ(parse_queue(new_queue).size(), 21u);
    ASSERT_EQ(parse_state(new_state).uploaded.size(), 1u);
    std::regex const whole_uploaded(
        R"(Velmora_Uploaded = \{ at = \d+, by = "companion", companion = "[^"]+", batches = \{ \["1700009999-1"\] = true \} \}
)");
    ASSERT_TRUE(std::regex_match(test::read_file(uploaded_file).value_or(""), whole_uploaded));

    for (std::size_t kill_at = 0; kill_at < points.size(); ++kill_at) {
        std::string const& point = points[kill_at];
        restore_old_files();
        auto child = start();
        for (std::size_t stop = 0; stop < kill_at; ++stop) {
            ASSERT_TRUE(child->wait_stopped()) << point;
            child->resume();
        }
        ASSERT_TRUE(child->wait_stopped()) << point;
        ASSERT_EQ(points_met().back(), point);
        ASSERT_EQ(child->kill(), 128 + SIGKILL) << point;

        // A file is the new one exactly when its rename came before the kill.
        auto replaced = [&](char const* name) {
            for (std::size_t i = 0; i <= kill_at; ++i) {
                if (points[i] == std::string("done ") + name) return true;
            }
            return false;
        };
        EXPECT_EQ(test::read_file(queue_file), replaced("queue.json") ? new_queue : old_queue) << point;
        EXPECT_EQ(test::read_file(state_file), replaced("state.json") ? new_state : old_state) << point;
        auto uploaded = test::read_file(uploaded_file);
        if (replaced("Uploaded.lua")) {
            EXPECT_TRUE(uploaded && std::regex_match(*uploaded, whole_uploaded)) << point;
        } else {
            EXPECT_FALSE(uploaded) << point;
        }
    }
}

}  // namespace
}  // namespace vc
