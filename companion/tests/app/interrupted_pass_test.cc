// A writing reading pass killed at any moment leaves queue.json and state.json each whole:
// either the file from before the pass or the one the pass writes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/child_process.h"
#include "engine/queue.h"
#include "engine/state.h"
#include "platform/files.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using Clock = std::chrono::steady_clock;

// About 15 MB of saved variables: 200 batches of 500 loot records.
std::string large_account_file() {
    // The key is "17000" followed by a number from 10000 to 10199, so the 200 batch keys run from
    // "1700010000-1" to "1700010199-1", all distinct and all sorting after the old queue's single
    // key "1600000000-1".
    std::string out = "VelmoraDB = {\n\t[\"addon\"] = \"1.4.2\",\n\t[\"batches\"] = {\n";
    for (int b = 0; b < 200; ++b) {
        out += "\t\t[\"17000" + std::to_string(10000 + b) + "-1\"] = {\n\t\t\t[\"loot\"] = {\n";
        for (int r = 0; r < 500; ++r) {
            // Item ids step by 7 from 1000, so r = 499 gives 4493; only the size and the count of
            // records matter to the test.
            out += "\t\t\t\t{\n\t\t\t\t\t[\"item\"] = " + std::to_string(1000 + r * 7) +
                   ",\n\t\t\t\t\t[\"source\"] = \"Creature-0-3162-1-664-11305-EF6E3A0713\",\n\t\t\t\t\t[\"x\"] = 0.7211,\n"
                   "\t\t\t\t\t[\"note\"] = \"loot of batch " + std::to_string(b) + "\",\n\t\t\t\t},\n";
        }
        out += "\t\t\t},\n\t\t},\n";
    }
    return out + "\t},\n}\n";
}

// Each test gets its own temporary folder and isolated environment; the old files' text is kept so
// it can be written back before every run and compared with afterwards.
struct InterruptedPassTest : ::testing::Test {
    test::TempDir tmp;
    test::IsolatedEnv env{tmp};
    std::filesystem::path game = tmp / "game";
    std::filesystem::path queue_file = tmp / "data" / "queue.json";
    std::filesystem::path state_file = tmp / "data" / "state.json";
    std::string old_queue;
    std::string old_state;

    InterruptedPassTest() {
        std::filesystem::create_directories(game / "_retail_" / "Interface" / "AddOns" / "Velmora");
        test::write_file(game / "_retail_" / "WTF" / "Account" / "ACC" / "SavedVariables" / "Velmora.lua",
                         large_account_file());
        // Built in memory and turned into text with the program's own state_text and queue_text,
        // so old_state and old_queue are byte for byte what the program would write.
        State state;
        // The first is pruned by the pass, so the new state differs; the second stays.
        state.uploaded = {{"1000000000-1", 5}, {"1700009999-1", now_unix()}};
        old_state = state_text(state);
        old_queue = queue_text({{"1600000000-1", make_queued("1.0", Json::parse(R"({"loot":[1]})"))}});
        std::filesystem::create_directories(tmp / "scratch");
    }

    // Called before every run, so each kill point starts from the same old bytes whatever the
    // previous killed run left behind.
    void restore_old_files() {
        test::write_file(queue_file, old_queue);
        test::write_file(state_file, old_state);
    }
    // A fresh child on each call, owned by the returned pointer.
    std::unique_ptr<test::Child> start() {
        return std::make_unique<test::Child>(VC_INTERRUPT_PASS, std::vector<std::string>{game.string()}, tmp.path(),
                                             tmp / "scratch" / "out", tmp / "scratch" / "err");
    }
    // The temporary path a write is expected to go through before the rename, hidden and tagged
    // with the child's pid: queue.json of pid 4242 gives ".queue.json.4242.tmp" in the same
    // folder.
    std::filesystem::path temp_of(std::filesystem::path const& file, test::Child const& child) const {
        return file.parent_path() / ("." + file.filename().string() + "." + std::to_string(child.pid()) + ".tmp");
    }
};

TEST_F(InterruptedPassTest, EveryFileIsTheOldOrTheNewOneWhole) {
    // One undisturbed run first, to time it and to capture the new files that every killed run is
    // compared against.
    restore_old_files();
    auto started = Clock::now();
    ASSERT_EQ(start()->wait(), 0);
    auto const duration = Clock::now() - started;
    std::string const new_queue = test::read_file(queue_file).value_or("");
    std::string const new_state = test::read_file(state_file).value_or("");
    // The 200 batches of the account file plus the one old entry give 201; the first of the two
    // uploaded marks is pruned, leaving 1.
    ASSERT_EQ(parse_queue(new_queue).size(), 201u);
    ASSERT_EQ(parse_state(new_state).uploaded.size(), 1u);

    // When to kill: at fractions of a whole run, or at the moments the pass writes its files.
    struct Point {
        std::string name;
        Clock::duration after;                             // used when there is no trigger
        std::function<bool(test::Child const&)> trigger;  // polled while the child runs
        bool must_hit;                                     // the child must still be running then
    };
    std::vector<Point> points;
    // Only kills at up to half the run must land, since the later fractions may come after a
    // faster run has already ended.
    for (int percent : {5, 25, 50, 75, 90, 97}) {
        // A 2 s run killed at 25% is killed 500 ms after it starts.
        points.push_back({std::to_string(percent) + "% of a run", duration * percent / 100, nullptr, percent <= 50});
    }
    points.push_back({"queue.json being written", {},
                      [&](test::Child const& child) { return std::filesystem::exists(temp_of(queue_file, child)); }, true});
    points.push_back({"queue.json replaced", {},
                      [&](test::Child const&) {
                          std::error_code ec;
                          // The error_code form does not throw while the file is missing between
                          // writes; that simply counts as not replaced yet.
                          auto size = std::filesystem::file_size(queue_file, ec);
                          return !ec && size != old_queue.size();
                      },
                      false});
    points.push_back({"state.json being written", {},
                      [&](test::Child const& child) { return std::filesystem::exists(temp_of(state_file, child)); }, false});

    for (Point const& point : points) {
        restore_old_files();
        auto child = start();
        auto begin = Clock::now();
        bool hit = false;
        while (!child->ended()) {
            auto elapsed = Clock::now() - begin;
            if (point.trigger ? point.trigger(*child) : elapsed >= point.after) {
                // A hit counts only when kill returns 128 + SIGKILL, the code of a child ended by
                // that signal rather than one that had already finished.
                hit = child->kill() == 128 + SIGKILL;
                break;
            }
            // A guard against a stuck child: a 3 s undisturbed run allows 4 × 3 + 10 = 22 s.
            if (elapsed > 4 * duration + std::chrono::seconds(10)) {
                child->kill();
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (point.must_hit) {
            EXPECT_TRUE(hit) << point.name;
        }

        auto queue = test::read_file(queue_file);
        auto state = test::read_file(state_file);
        ASSERT_TRUE(queue && state) << point.name;
        EXPECT_TRUE(*queue == old_queue || *queue == new_queue) << point.name << ": queue.json of " << queue->size() << " bytes";
        EXPECT_TRUE(*state == old_state || *state == new_state) << point.name << ": state.json " << *state;
        // Cross-checks the bytes by content: the old queue holds 1 entry and the new one 201, the
        // old state 2 uploaded marks and the new one 1.
        EXPECT_EQ(parse_queue(*queue).size(), *queue == old_queue ? 1u : 201u) << point.name;
        EXPECT_EQ(parse_state(*state).uploaded.size(), *state == old_state ? 2u : 1u) << point.name;
    }
}

}  // namespace
}  // namespace vc
