#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

struct EngineTest : ::testing::Test {
    test::TempDir tmp;
    test::EnvGuard home{"HOME", (tmp / "home").string()};
    test::EnvGuard data{"VC_HOME", (tmp / "data").string()};
    test::EnvGuard wine{"WINEPREFIX", (tmp / "wine").string()};
    test::EnvGuard xdg_data{"XDG_DATA_HOME", std::nullopt};
    test::EnvGuard xdg_config{"XDG_CONFIG_HOME", std::nullopt};
};

TEST_F(EngineTest, FirstStartOnAnEmptyDataFolderCreatesNothing) {
    Engine engine = load_engine();
    EXPECT_EQ(engine.config, Config{});
    EXPECT_EQ(engine.state, State{});
    EXPECT_TRUE(engine.queue.empty());
    EXPECT_TRUE(engine.errors.empty());
    EXPECT_FALSE(engine.dry_run);
    EXPECT_FALSE(engine.game.game_dir);
    EXPECT_TRUE(engine.seen_addon_files.empty());
    EXPECT_NE(engine.http, nullptr);
    EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "home" / ".config"));
}

TEST_F(EngineTest, ABrokenStateLeavesAValidQueueInForce) {
    test::write_file(tmp / "data" / "state.json", "{\"batches_sent\": 1.0}");
    test::write_file(tmp / "data" / "queue.json",
                     "{\"batches\": {\"1700000000-1\": {\"addon\": \"1.2\", \"batch\": {\"loot\": [1]}}}}");
    Engine engine = load_engine();
    EXPECT_EQ(engine.state, State{});
    ASSERT_EQ(engine.queue.size(), 1u);
    EXPECT_EQ(engine.queue.at("1700000000-1").batch, "{\"loot\":[1]}");
}

TEST_F(EngineTest, ABrokenQueueLeavesAValidStateInForce) {
    test::write_file(tmp / "data" / "state.json", "{\"batches_sent\": 5}");
    test::write_file(tmp / "data" / "queue.json", "{\"batches\": {\"x\": {\"addon\": 1, \"batch\": null}}}");
    Engine engine = load_engine();
    EXPECT_EQ(engine.state.batches_sent, 5u);
    EXPECT_TRUE(engine.queue.empty());
}

// A data file that could not be used is left as it is when read, and kept as {name}.bad by
// the save that replaces it; a later damaged copy replaces the older .bad. A missing or good
// file leaves no .bad.
TEST_F(EngineTest, AnUnusableDataFileIsKeptAsideBeforeTheSaveReplacesIt) {
    struct Case {
        char const* name;
        std::string first_damage;
        std::string second_damage;
        std::string good;
        std::function<void(Engine&)> save;
        std::function<std::string(Engine const&)> text;  // what the save writes
    };
    Case const cases[] = {
        {"queue.json", "NaN", "{\"batches\": {\"x\": {\"addon\": 1, \"batch\": null}}}",
         "{\"batches\": {\"1700000000-1\": {\"addon\": \"1.2\", \"batch\": [1]}}}", save_engine_queue,
         [](Engine const& e) { return queue_text(e.queue); }},
        {"state.json", "{\"batches_sent\": 1.0}", std::string("\xEF\xBB\xBF{}"), "{\"batches_sent\": 5}",
         save_engine_state, [](Engine const& e) { return state_text(e.state); }},
        {"config.json", "{\"paused\": null}", "{\"flavor\": \"a\", \"flavor\": \"b\"}", "{\"paused\": true}",
         save_engine_config, [](Engine const& e) { return config_text(e.config).value(); }},
    };
    auto const folder = tmp / "data";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const file = folder / c.name;
        auto const kept = folder / (std::string(c.name) + ".bad");
        std::filesystem::remove_all(folder);

        test::write_file(file, c.first_damage);
        Engine engine = load_engine();
        EXPECT_EQ(test::read_file(file), c.first_damage) << "reading leaves the file as it is";
        EXPECT_FALSE(std::filesystem::exists(kept));
        c.save(engine);
        EXPECT_TRUE(engine.save_failures.empty());
        EXPECT_EQ(test::read_file(kept), c.first_damage);
        EXPECT_EQ(test::read_file(file), c.text(engine));

        test::write_file(file, c.second_damage);
        engine = load_engine();
        c.save(engine);
        EXPECT_EQ(test::read_file(kept), c.second_damage) << "the newest damaged copy is kept";
        EXPECT_EQ(test::read_file(file), c.text(engine));

        std::filesystem::remove_all(folder);
        engine = load_engine();
        c.save(engine);
        test::write_file(file, c.good);
        engine = load_engine();
        c.save(engine);
        EXPECT_FALSE(std::filesystem::exists(kept)) << "a missing or good file has nothing to keep";
    }
}

// When the damaged file cannot be kept aside, the save leaves it as it is and fails with a
// text that says why; once the way is clear, the next save keeps it and writes the new file.
TEST_F(EngineTest, ADamagedFileThatCannotBeKeptAsideIsNotReplaced) {
    auto const file = tmp / "data" / "queue.json";
    auto const kept = tmp / "data" / "queue.json.bad";
    test::write_file(file, "NaN");
    test::write_file(kept / "in-the-way", "");
    Engine engine = load_engine();
    save_engine_queue(engine);
    ASSERT_EQ(engine.save_failures.texts().size(), 1u);
    EXPECT_NE(engine.save_failures.texts()[0].find("could not keep the unreadable file as queue.json.bad"),
              std::string::npos)
        << engine.save_failures.texts()[0];
    EXPECT_EQ(test::read_file(file), "NaN");

    std::filesystem::remove_all(kept);
    save_engine_queue(engine);
    EXPECT_TRUE(engine.save_failures.empty());
    EXPECT_EQ(test::read_file(kept), "NaN");
    EXPECT_EQ(test::read_file(file), queue_text(engine.queue));
}

// Two runs read the same damaged queue.json; what the other writer does between this run's
// read and its save decides what the save keeps as queue.json.bad. Only the very file that was
// read damaged (same inode, size and modification time) is kept; a file written since is never
// taken, so the damaged bytes another run already kept stay. The save itself goes on: the last
// writer's record wins.
TEST_F(EngineTest, OnlyTheFileThatWasReadDamagedIsKeptAside) {
    auto const folder = tmp / "data";
    auto const file = folder / "queue.json";
    auto const kept = folder / "queue.json.bad";
    std::string const damage = "{\"batches\": []}";
    std::string const good = "{\"batches\": {}}";  // the same size
    ASSERT_EQ(damage.size(), good.size());
    // Another file put over `file` by rename, with the given modification time.
    auto put_new_file = [&](std::string const& bytes, std::filesystem::file_time_type modified) {
        auto const beside = folder / "other-writer";
        test::write_file(beside, bytes);
        std::filesystem::last_write_time(beside, modified);
        std::filesystem::rename(beside, file);
    };
    struct Case {
        char const* what;
        std::function<void()> meanwhile;
        std::optional<std::string> kept_after;  // what queue.json.bad holds after the save
        char const* said;                       // in the line on standard error; "" for none
    };
    Case const cases[] = {
        {"nobody wrote it", [] {}, damage, "could not be read; kept as"},
        {"another run kept it as .bad and saved its own file",
         [&] {
             std::filesystem::rename(file, kept);
             ASSERT_TRUE(write_atomic(file, good));
         },
         damage, "has written it since"},
        {"another file of the same size and modification time",
         [&] { put_new_file(good, std::filesystem::last_write_time(file)); }, std::nullopt, "has written it since"},
        {"rewritten in place, the same size",
         [&] {
             auto const modified = std::filesystem::last_write_time(file);
             std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
             out << good;
             out.close();
             std::filesystem::last_write_time(file, modified + std::chrono::seconds(1));
         },
         std::nullopt, "has written it since"},
        {"removed", [&] { std::filesystem::remove(file); }, std::nullopt, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        test::write_file(file, damage);
        Engine engine = load_engine();
        engine.queue["1700000000-1"] = Queued{"1.2", "[1]"};
        c.meanwhile();
        testing::internal::CaptureStderr();
        save_engine_queue(engine);
        std::string const said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(engine.save_failures.empty());
        EXPECT_EQ(test::read_file(kept), c.kept_after);
        EXPECT_EQ(test::read_file(file), queue_text(engine.queue)) << "the save goes on";
        if (*c.said == '\0') {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        }
    }
}

TEST_F(EngineTest, AStoredGameFolderThatIsGoneStillGivesAnEngine) {
    test::write_file(tmp / "data" / "config.json", "{\"game_dir\": \"/nonexistent/World of Warcraft\"}");
    Engine engine = load_engine();
    EXPECT_EQ(engine.config.game_dir, std::filesystem::path("/nonexistent/World of Warcraft"));
    EXPECT_FALSE(engine.game.game_dir);
    EXPECT_TRUE(engine.game.flavors.empty());
}

TEST_F(EngineTest, FindsTheGameFromTheStoredFolder) {
    auto game = tmp / "World of Warcraft";
    std::filesystem::create_directories(game / "_retail_" / "WTF" / "Account" / "ACC" / "SavedVariables");
    test::write_file(game / "_retail_" / "WTF" / "Account" / "ACC" / "SavedVariables" / "Velmora.lua",
                     "VelmoraDB = {}\n");
    test::write_file(tmp / "data" / "config.json", "{\"game_dir\": \"" + game.string() + "\"}");
    Engine engine = load_engine();
    ASSERT_TRUE(engine.game.game_dir);
    EXPECT_EQ(*engine.game.game_dir, game);
    ASSERT_EQ(engine.game.flavors.size(), 1u);
    EXPECT_EQ(engine.game.account_files.size(), 1u);
    ASSERT_NE(current_install(engine), nullptr);
    EXPECT_EQ(current_install(engine)->name, "_retail_");
}

}  // namespace
}  // namespace vc
