/*
 * Tests reading, writing and resolving the settings. ConfigFile points the data folder and
 * XDG_CONFIG_HOME into a fresh temporary folder and clears VC_SITE, so parse_config, save_config
 * and load_config touch only that folder. The tests fix which file contents fall back to defaults
 * and the exact layout save_config writes. They also show that the token is stored only in
 * protected form, under a key kept below XDG_CONFIG_HOME. SiteBase checks how site_base picks and
 * trims the site address.
 */
#include <gtest/gtest.h>

#include "build_info.h"
#include "engine/config.h"
#include "platform/token_protection.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using test::EnvGuard;
using test::TempDir;
namespace fs = std::filesystem;

// The data folder and the token key both live in the test's own folder.
class ConfigFile : public ::testing::Test {
protected:
    // TempDir is declared first because the guards below use its path, and members are built in
    // declaration order.
    TempDir dir;
    EnvGuard home{"VC_HOME", (dir / "data").string()};
    EnvGuard config_home{"XDG_CONFIG_HOME", (dir / "config").string()};
    // std::nullopt keeps any VC_SITE from the surrounding environment out of these tests.
    EnvGuard site{"VC_SITE", std::nullopt};
    fs::path file = dir / "data" / "config.json";
};

// Applies one lambda to a default Config, so each expected case names only the fields that differ
// from the defaults.
Config with(auto change) {
    Config config;
    change(config);
    return config;
}

TEST_F(ConfigFile, ReadingRules) {
    struct Case {
        std::string bytes;
        Config expected;
    };
    Config const defaults;
    // A byte-order mark, text after the value, a trailing comma or a duplicate key discards the
    // whole file, even fields that would otherwise be read, while trailing white space is
    // accepted.
    Case const cases[] = {
        {"", defaults},
        {" \t\r\n", defaults},
        {"null", defaults},
        {"true", defaults},
        {"\"text\"", defaults},
        {"{}", defaults},
        {"[]", defaults},
        {"{\"token\": \"abc\"}", with([](Config& c) { c.token = "abc"; })},
        {"\xEF\xBB\xBF{\"token\": \"abc\"}", defaults},
        {"{\"paused\": null}", defaults},
        {"{\"paused\": 1}", defaults},
        {"{\"token\": 5}", defaults},
        {"{\"site\": null, \"other\": [1, {\"x\": null}]}", defaults},
        {"{\"token\": \"a\", \"token\": \"b\"}", defaults},
        {"{\"paused\": true, \"other\": 1, \"other\": 2}", defaults},
        {"{\"game_dir\": \"\", \"flavor\": \"_retail_\", \"send_hotfix\": false}", with([](Config& c) {
             // An empty game_dir string reads as an empty path.
             c.game_dir = fs::path();
             c.flavor = "_retail_";
             c.send_hotfix = false;
         })},
        {"{\"paused\": true}\n\n", with([](Config& c) { c.paused = true; })},
        {"{\"paused\": true} x", defaults},
        {"{\"paused\": true,}", defaults},
        {"[\"/g\", \"_classic_\", \"https://s\", \"inst\", \"tok\", true, true, false]", with([](Config& c) {
             c.game_dir = "/g";
             c.flavor = "_classic_";
             c.site = "https://s";
             c.install = "inst";
             c.token = "tok";
             c.auctionator = c.paused = true;
             c.send_hotfix = false;
         })},
        {"[null, null, null, \"inst\"]", with([](Config& c) { c.install = "inst"; })},
        {"[null, null, null, null, null, false, false, true, 1]", defaults},
        {"[1]", defaults},
    };
    for (auto const& c : cases) EXPECT_EQ(parse_config(c.bytes), c.expected) << c.bytes;
}

TEST_F(ConfigFile, DefaultLayout) {
    // Saving the defaults writes every field in a fixed order with two-space indentation and no
    // final newline, with unset text fields as null.
    ASSERT_TRUE(save_config(Config{}));
    EXPECT_EQ(test::read_file(file),
              "{\n"
              "  \"game_dir\": null,\n"
              "  \"flavor\": null,\n"
              "  \"site\": null,\n"
              "  \"install\": null,\n"
              "  \"token\": null,\n"
              "  \"auctionator\": false,\n"
              "  \"paused\": false,\n"
              "  \"send_hotfix\": true\n"
              "}");
    EXPECT_FALSE(fs::exists(dir / "config")) << "no key is made without a token";
}

TEST_F(ConfigFile, MissingFileGivesDefaultsAndWritesNothing) {
    EXPECT_EQ(load_config(), Config{});
    // A missing file is no failure, and loading does not create the data folder.
    EXPECT_FALSE(fs::exists(dir / "data"));
}

TEST_F(ConfigFile, RoundTripKeepsTheTokenProtected) {
    Config config;
    // The quote, backslash and control byte exercise the escaping that is checked in the saved
    // text below.
    config.game_dir = "/games/World of \"Warcraft\"\\x\x01";
    config.flavor = "_retail_";
    config.site = "https://example.test/";
    config.install = "inst-1";
    config.token = "clear-token-value";
    config.auctionator = true;
    config.paused = true;
    config.send_hotfix = false;
    ASSERT_TRUE(save_config(config));
    auto text = test::read_file(file).value_or("");
    EXPECT_EQ(text.find("clear-token-value"), std::string::npos) << text;
    // The file holds the token only in protected form, beginning with kProtectedTokenPrefix, yet
    // load_config gives back the clear value.
    EXPECT_NE(text.find("\"token\": \"" + std::string(kProtectedTokenPrefix)), std::string::npos) << text;
    EXPECT_NE(text.find("\\\"Warcraft\\\"\\\\x\\u0001"), std::string::npos) << text;
    EXPECT_EQ(load_config(), config);
}

TEST_F(ConfigFile, ClearTokenIsUsedAndProtectedAtTheNextSave) {
    // A token stored in the clear is taken as it stands on load, and the next save replaces it
    // with the protected form.
    test::write_file(file, "{\"token\": \"plain-token\", \"install\": \"i\"}");
    auto config = load_config();
    EXPECT_EQ(config.token, "plain-token");
    ASSERT_TRUE(save_config(config));
    auto text = test::read_file(file).value_or("");
    EXPECT_EQ(text.find("plain-token"), std::string::npos) << text;
    EXPECT_EQ(load_config().token, "plain-token");
}

TEST_F(ConfigFile, TokenUnderAnotherKeyCountsAsNone) {
    Config config;
    config.token = "secret";
    config.install = "i";
    ASSERT_TRUE(save_config(config));
    // Pointing XDG_CONFIG_HOME elsewhere hides the key used for the save, so the stored token
    // cannot be opened and reads as none, while the other fields still load.
    EnvGuard other("XDG_CONFIG_HOME", (dir / "other").string());
    auto read = load_config();
    EXPECT_EQ(read.token, std::nullopt);
    EXPECT_EQ(read.install, "i") << "the rest of the file still counts";
}

TEST_F(ConfigFile, TokenWithoutAKeyIsWrittenAsNull) {
    // A plain file where the key's folder should go keeps the key from being made. The save still
    // succeeds, but it writes the token as null and never in the clear.
    test::write_file(dir / "config", "a file where the key's folder should be");
    Config config;
    config.token = "secret";
    ASSERT_TRUE(save_config(config));
    auto text = test::read_file(file).value_or("");
    EXPECT_NE(text.find("\"token\": null"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST_F(ConfigFile, GameFolderThatIsNotUtf8IsRefused) {
    test::write_file(file, "old");
    Config config;
    // A game folder holding a byte that is not valid UTF-8 makes save_config fail with this
    // message, and the old file stays untouched.
    config.game_dir = fs::path("/games/\xff");
    auto saved = save_config(config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(test::read_file(file), "old");
}

TEST(SiteBase, TrimmingRules) {
    using Text = std::optional<std::string>;
    struct Case {
        Text env, setting;
        std::string expected;
    };
    std::string const builtin = kBuiltinSite;
    // VC_SITE wins when something is left after trimming Unicode white space; blank, empty or
    // invalid UTF-8 falls through to the setting. A setting that is blank after the space trim
    // falls back to kBuiltinSite. Trailing slashes go only after those checks, so "///" gives the
    // empty text and a space before a slash survives. Case and the inner path are kept.
    Case const cases[] = {
        {"  https://env.test//  ", "https://set.test", "https://env.test"},
        {"   ", "https://set.test", "https://set.test"},
        {"", "https://set.test", "https://set.test"},
        {"\xff", "https://set.test", "https://set.test"},
        {"\xE3\x80\x80https://env.test\xC2\xA0\t", {}, "https://env.test"},
        {{}, "https://set.test/ ", "https://set.test"},
        {{}, "https://set.test /", "https://set.test "},
        {{}, "///", ""},
        {{}, " \n ", builtin},
        {{}, {}, builtin},
        {{}, "HTTP://Mixed.Case/path//", "HTTP://Mixed.Case/path"},
    };
    for (auto const& c : cases) {
        EnvGuard env("VC_SITE", c.env);
        Config config;
        config.site = c.setting;
        EXPECT_EQ(site_base(config), c.expected) << c.env.value_or("(unset)") << " | " << c.setting.value_or("(none)");
    }
}

}  // namespace
}  // namespace vc
