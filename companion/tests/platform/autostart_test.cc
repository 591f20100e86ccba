/*
 * Checks the autostart entry that enable_autostart writes, autostart_enabled reads and
 * disable_autostart removes or hides, with HOME and the XDG configuration variables pointed into a
 * temporary folder. Each case builds its own AutostartEnv, so every case starts from fresh
 * folders. An entry is the kHead lines plus either an Exec line (the program path with
 * --autostart) or Hidden=true. The query's answer comes from the user's folder if it holds an
 * entry, else from the first system folder that does.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/autostart.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using test::EnvGuard;
using test::TempDir;
namespace fs = std::filesystem;

constexpr char kHead[] = "[Desktop Entry]\nType=Application\nName=Velmora Companion\n";

// The user's and the system's configuration folders inside a temporary folder.
struct AutostartEnv {
    TempDir tmp;
    EnvGuard home{"HOME", (tmp / "home").string()};
    EnvGuard config{"XDG_CONFIG_HOME", (tmp / "config").string()};
    // The relative entry between the two system folders is passed over, so an entry in sys2 is
    // still found.
    EnvGuard dirs{"XDG_CONFIG_DIRS", (tmp / "sys1").string() + ":relative:" + (tmp / "sys2").string()};

    fs::path user() const { return tmp / "config" / "autostart" / "velmora-companion.desktop"; }
    fs::path system(char const* dir) const { return tmp / dir / "autostart" / "velmora-companion.desktop"; }
};

// A path is quoted when it holds a space or a character reserved by the Exec rules. Inside quotes,
// $, ` and " get a backslash, and the whole value is then escaped again as an entry string. Each
// such backslash, and each backslash in the path, therefore doubles, giving \\$ and four
// backslashes. % is doubled even unquoted, a tab is written as \t and non-ASCII UTF-8 stays as it
// is.
TEST(Autostart, EntryQuotesTheProgramPathByTheDesktopEntryRules) {
    struct Case {
        char const* program;
        char const* exec;
    };
    Case const cases[] = {
        {"/usr/bin/velmora-companion", "/usr/bin/velmora-companion --autostart"},
        {"/opt/My Apps/vc", R"("/opt/My Apps/vc" --autostart)"},
        {"/opt/100%/vc", "/opt/100%%/vc --autostart"},
        {"/opt/a$b`c\"d/vc", R"("/opt/a\\$b\\`c\\"d/vc" --autostart)"},
        {"/opt/back\\slash/vc", R"("/opt/back\\\\slash/vc" --autostart)"},
        {"/opt/it's (x)/vc", R"("/opt/it's (x)/vc" --autostart)"},
        {"/opt/tab\there/vc", R"("/opt/tab\there/vc" --autostart)"},
        {"/opt/Ünïcode/vc", "/opt/Ünïcode/vc --autostart"},
    };
    for (auto const& c : cases) {
        AutostartEnv env;
        auto enabled = enable_autostart(c.program);
        ASSERT_TRUE(enabled) << c.program << ": " << enabled.error();
        EXPECT_EQ(test::read_file(env.user()), std::string(kHead) + "Exec=" + c.exec + "\n") << c.program;
        auto query = autostart_enabled();
        ASSERT_TRUE(query) << query.error();
        EXPECT_TRUE(*query) << c.program;
    }
}

// A relative path, invalid UTF-8 or a bell character is refused, and no entry is written.
TEST(Autostart, RefusesPathsAnEntryCannotHold) {
    AutostartEnv env;
    for (char const* program : {"relative/vc", "/opt/\xff/vc", "/opt/bell\a/vc"}) {
        auto enabled = enable_autostart(program);
        ASSERT_FALSE(enabled) << program;
        EXPECT_NE(enabled.error().find("cannot be written in an autostart entry"), std::string::npos)
            << enabled.error();
    }
    EXPECT_FALSE(fs::exists(env.user()));
}

// Only Hidden=true, spelt exactly and in the [Desktop Entry] group, hides an entry. Spaces around
// key and value and a trailing CR are allowed, while True, a commented line or another group leave
// it on. A user entry, hidden or not, outranks any system entry.
TEST(Autostart, QueryLetsTheUserEntryDecideElseTheFirstSystemEntry) {
    using Entry = std::optional<std::string>;
    std::string const on = std::string(kHead) + "Exec=vc --autostart\n";
    std::string const hidden = std::string(kHead) + "Hidden=true\n";
    struct Case {
        char const* name;
        Entry user, sys1, sys2;
        bool expected;
    };
    Case const cases[] = {
        {"no entry anywhere", {}, {}, {}, false},
        {"user entry", on, {}, {}, true},
        {"hidden user entry", hidden, {}, {}, false},
        {"hidden user entry over a system entry", hidden, on, {}, false},
        {"user entry over a hidden system entry", on, hidden, {}, true},
        {"system entry", {}, on, {}, true},
        {"second system folder", {}, {}, on, true},
        {"first system folder wins", {}, hidden, on, false},
        {"spaces and CR around the key", "[Desktop Entry]\r\n Hidden = true \r\n", {}, {}, false},
        {"Hidden=false", std::string(kHead) + "Hidden=false\n", {}, {}, true},
        {"Hidden=true in another group",
         "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n",
         {},
         {},
         true},
        {"commented out", "[Desktop Entry]\n#Hidden=true\n", {}, {}, true},
        {"Hidden=True is not a boolean", "[Desktop Entry]\nHidden=True\n", {}, {}, true},
    };
    for (auto const& c : cases) {
        AutostartEnv env;
        if (c.user) test::write_file(env.user(), *c.user);
        if (c.sys1) test::write_file(env.system("sys1"), *c.sys1);
        if (c.sys2) test::write_file(env.system("sys2"), *c.sys2);
        auto query = autostart_enabled();
        ASSERT_TRUE(query) << c.name << ": " << query.error();
        EXPECT_EQ(*query, c.expected) << c.name;
    }
}

// Turning off with no entry succeeds. With only a system entry, turning off writes a user entry
// with Hidden=true and leaves the system file alone. Enabling again replaces that hidden entry.
TEST(Autostart, OffRemovesTheEntryOrHidesTheSystemOne) {
    AutostartEnv env;
    ASSERT_TRUE(disable_autostart()) << "nothing to remove";
    ASSERT_TRUE(enable_autostart("/usr/bin/vc"));
    ASSERT_TRUE(disable_autostart());
    EXPECT_FALSE(fs::exists(env.user()));
    EXPECT_TRUE(fs::is_empty(env.user().parent_path())) << "no temporary file left behind";

    test::write_file(env.system("sys2"), std::string(kHead) + "Exec=vc --autostart\n");
    ASSERT_TRUE(autostart_enabled().value());
    ASSERT_TRUE(disable_autostart());
    EXPECT_EQ(test::read_file(env.user()), std::string(kHead) + "Hidden=true\n");
    EXPECT_FALSE(autostart_enabled().value());
    EXPECT_TRUE(fs::exists(env.system("sys2"))) << "the system's entry is left alone";

    ASSERT_TRUE(enable_autostart("/usr/bin/vc")) << "on again over the hidden entry";
    EXPECT_TRUE(autostart_enabled().value());
}

// When XDG_CONFIG_HOME is unset or relative, the entry goes under HOME/.config. With neither
// variable set, both writing and asking fail.
TEST(Autostart, FallsBackToHomeWhenTheConfigFolderIsUnsetOrRelative) {
    for (std::optional<std::string> config : {std::optional<std::string>{}, std::optional<std::string>{"rel/config"}}) {
        AutostartEnv env;
        EnvGuard unset("XDG_CONFIG_HOME", config);
        ASSERT_TRUE(enable_autostart("/usr/bin/vc"));
        EXPECT_TRUE(fs::exists(env.tmp / "home" / ".config" / "autostart" / "velmora-companion.desktop"));
        EXPECT_FALSE(fs::exists(env.user()));
    }
    AutostartEnv env;
    EnvGuard no_config("XDG_CONFIG_HOME", std::nullopt), no_home("HOME", std::nullopt);
    EXPECT_FALSE(enable_autostart("/usr/bin/vc"));
    EXPECT_FALSE(autostart_enabled());
}

// Each block puts something in the way: a file where the autostart folder belongs, a file where
// the config folder belongs, then a folder where the entry belongs.
TEST(Autostart, FoldersInTheWayGiveFailureTexts) {
    {
        AutostartEnv env;
        test::write_file(env.user().parent_path(), "a file where the folder belongs");
        auto enabled = enable_autostart("/usr/bin/vc");
        ASSERT_FALSE(enabled);
        EXPECT_EQ(enabled.error(), "cannot write " + env.user().string() + ": Not a directory");
        EXPECT_EQ(test::read_file(env.user().parent_path()), "a file where the folder belongs");
        auto query = autostart_enabled();
        // With a file above the entry's path, no entry can exist there, so the query answers false
        // and turning off succeeds.
        ASSERT_TRUE(query) << "no entry can be there";
        EXPECT_FALSE(*query);
        EXPECT_TRUE(disable_autostart());
    }
    {
        AutostartEnv env;
        test::write_file(env.tmp / "config", "the config folder is a file");
        auto enabled = enable_autostart("/usr/bin/vc");
        ASSERT_FALSE(enabled);
        EXPECT_NE(enabled.error().find("cannot write " + env.user().string() + ": "), std::string::npos)
            << enabled.error();
    }
    {
        AutostartEnv env;
        fs::create_directories(env.user() / "inside");
        EXPECT_FALSE(enable_autostart("/usr/bin/vc"));
        auto query = autostart_enabled();
        // A folder in the entry's place makes the query and the removal fail with the path in
        // their text, and the folder and its contents stay.
        ASSERT_FALSE(query) << "an entry that cannot be read is no answer";
        EXPECT_NE(query.error().find("cannot read " + env.user().string()), std::string::npos) << query.error();
        auto disabled = disable_autostart();
        ASSERT_FALSE(disabled);
        EXPECT_EQ(disabled.error().rfind("cannot remove " + env.user().string() + ": ", 0), 0u) << disabled.error();
        EXPECT_TRUE(fs::is_directory(env.user() / "inside"));
    }
}

// running_program must give an absolute path to an existing regular file, here the test program
// itself.
TEST(Autostart, RunningProgramIsThisTestProgram) {
    auto program = running_program();
    ASSERT_TRUE(program) << program.error();
    EXPECT_TRUE(program->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*program));
}

}  // namespace
}  // namespace vc
