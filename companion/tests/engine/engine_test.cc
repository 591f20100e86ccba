#include <gtest/gtest.h>

#include "engine/engine.h"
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
