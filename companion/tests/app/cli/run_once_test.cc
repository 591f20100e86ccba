// Whole runs of the program's command-line mode over fixture game folders.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/child_process.h"
#include "app/cli/run_once.h"
#include "build_info.h"
#include "engine/queue.h"
#include "engine/state.h"
#include "lua/reader.h"
#include "support/isolated_env.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

// Matches the VC_SITE the fixture sets below, which has a trailing slash that the banner does not
// show.
std::string const kBanner = std::string("Velmora Companion ") + kVersion + " (site http://127.0.0.1:1)\n";
std::string const kNoAccounts =
    "No Velmora.lua in any WTF/Account/*/SavedVariables yet: play with the addon, then /reload or log out.\n";
// The summary line when the queue, the state and the account files are all empty.
std::string const kNothingWaiting = "0 batch(es) waiting (0 new from the files), 0 sent before, 0 refused before\n";
std::string const kNoGame = "No World of Warcraft folder found. Pass --game <folder>.\n";

// Each test gets a temporary home through IsolatedEnv and a site address on 127.0.0.1. no_proxy
// "*" keeps requests to it from going through a proxy set in the environment.
struct RunOnceTest : ::testing::Test {
    test::TempDir tmp;
    test::IsolatedEnv env{tmp};
    test::EnvGuard site{"VC_SITE", "http://127.0.0.1:1/"};
    test::EnvGuard no_proxy{"no_proxy", "*"};
    std::filesystem::path cwd = tmp / "cwd";

    RunOnceTest() {
        std::filesystem::create_directories(cwd);
        std::filesystem::create_directories(tmp / "scratch");
    }

    // Unlike the upload tests, nothing is added: each test passes --once itself, or leaves it out
    // to start the tray application.
    test::RunResult run(std::vector<std::string> const& args) {
        return test::run_program(VC_BINARY, args, cwd, tmp / "scratch");
    }
    // A game folder holding one flavor with a WTF folder and nothing else.
    std::filesystem::path bare_game(std::filesystem::path const& folder, std::string const& flavor) {
        std::filesystem::create_directories(folder / flavor / "WTF");
        return folder;
    }
    // The whole output of a dry run over a folder from bare_game: banner, game folder, the single
    // flavor line, no account files and nothing waiting.
    std::string bare_report(std::filesystem::path const& game, std::string const& flavor) {
        return kBanner + "Game folder: " + game.string() + "\n  " + flavor + " [main]: addon not installed\n" +
               kNoAccounts + kNothingWaiting;
    }
    // Stores only game_dir; the path is pasted in without JSON escaping, so it must contain no
    // quote or backslash.
    void store_game(std::filesystem::path const& game) {
        test::write_file(tmp / "data" / "config.json", "{\"game_dir\": \"" + game.string() + "\"}");
    }
};

// The summary counts: the queued 1650000000-1 plus two new batches. 1600000000-9 is in the file
// but already uploaded, so it is not new. "2 sent before" is the size of state.uploaded and "1
// refused before" the size of state.bad.
TEST_F(RunOnceTest, ReportsTheGameTheFilesAndTheWaitingBatchesWithoutWritingAFile) {
    auto game = tmp / "World of Warcraft";
    auto beta_addon = game / "_classic_beta_" / "Interface" / "AddOns" / "Velmora";
    // A .toc with a version, a data pack with a version and a .flavor.info together give the first
    // flavor line its version, data version and "(Velmora/beta)" label. _retail_ has an addon
    // folder but no .toc, so its version shows as "?".
    test::write_file(beta_addon / "Velmora.toc", "## Interface: 11500\n## Version: 1.4.2\n");
    test::write_file(beta_addon / "Data" / "Pack.lua", "VelmoraPack = { version = \"2024.1\" }\n");
    test::write_file(game / "_classic_beta_" / ".flavor.info", "uid\nwow_classic_beta\n");
    std::filesystem::create_directories(game / "_retail_" / "Interface" / "AddOns" / "Velmora");
    std::filesystem::create_directories(game / "_classic_" / "WTF");
    auto good = game / "_classic_beta_" / "WTF" / "Account" / "ACC1" / "SavedVariables" / "Velmora.lua";
    test::write_file(good,
                     "VelmoraDB = { addon = \"1.4.2\", batches = {\n"
                     "  [\"1700000000-1\"] = { loot = { 1, 2 }, kills = {}, character = \"me\" },\n"
                     "  [\"1700000000-2\"] = { realm = \"R\" },\n"
                     "  [\"1600000000-9\"] = { loot = { 1 } },\n"
                     "} }\n");
    // A file cut off inside a table; the expected error text comes from the same Lua reader, so
    // the test does not hard-code the message.
    std::string const broken = "VelmoraDB = { batches = { [\"1700000000-3\"] = { loot = {";
    auto bad = game / "_retail_" / "WTF" / "Account" / "ACC2" / "SavedVariables" / "Velmora.lua";
    test::write_file(bad, broken);

    State state;
    state.uploaded = {{"1600000000-9", 1}, {"1600000000-8", 2}};
    state.bad = {{"1600000000-7", BadBatch{3, 400, "no"}}};
    test::write_file(tmp / "data" / "state.json", state_text(state));
    QueueMap queue{{"1650000000-1", make_queued("1.0", Json::parse(R"({"quests":{"7":1}})"))}};
    test::write_file(tmp / "data" / "queue.json", queue_text(queue));

    auto result = run({"--once", "--game", game.string()});
    // Read paths are shown with <account> in place of the account folder name.
    std::string const accounts = game.string() + "/_classic_beta_/WTF/Account/<account>/SavedVariables/Velmora.lua";
    std::string const broken_shown = game.string() + "/_retail_/WTF/Account/<account>/SavedVariables/Velmora.lua";
    std::string const expected = kBanner + "Game folder: " + game.string() + "\n" +
                                 "  _classic_beta_ (Velmora/beta) [main]: addon installed 1.4.2, data 2024.1\n"
                                 "  _classic_: addon not installed\n"
                                 "  _retail_: addon installed ?\n"
                                 "Reading " +
                                 accounts + "\n" + "Reading " + broken_shown + "\n" + "  error: " + broken_shown +
                                 ": " + lua_error_display(read_lua_global(broken, "VelmoraDB").failure()) + "\n" +
                                 "3 batch(es) waiting (2 new from the files), 2 sent before, 1 refused before\n"
                                 "  1650000000-1 (addon 1.0): quests 1\n"
                                 "  1700000000-1 (addon 1.4.2): character 1, loot 2\n"
                                 "  1700000000-2 (addon 1.4.2): empty\n";
    // The upload half of the report follows these lines.
    EXPECT_EQ(result.out.substr(0, expected.size()), expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.code, 0);

    // A run without --send writes nothing: state and queue are unchanged byte for byte, and
    // neither config.json nor Uploaded.lua nor an addon Data folder appears.
    EXPECT_EQ(test::read_file(tmp / "data" / "state.json"), state_text(state));
    EXPECT_EQ(test::read_file(tmp / "data" / "queue.json"), queue_text(queue));
    EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "config.json"));
    EXPECT_FALSE(std::filesystem::exists(beta_addon / "Data" / "Uploaded.lua"));
    EXPECT_FALSE(std::filesystem::exists(game / "_retail_" / "Interface" / "AddOns" / "Velmora" / "Data"));
}

// An option counts only as an exact, whole argument. Without --once the tray application starts
// and fails, as no display is open. A --game with nothing after it is exit code 2, unless a folder
// was already given. A case or a value that differs leaves the argument unknown, so the stored
// game is used.
TEST_F(RunOnceTest, TheCommandLineIsReadByExactWholeArguments) {
    auto stored = bare_game(tmp / "stored", "_retail_");
    auto other = bare_game(tmp / "other", "_classic_");
    store_game(stored);
    std::string const tray_line = "the companion app: cannot open the display\n";
    struct Case {
        char const* name;
        std::vector<std::string> args;
        int code;
        std::string out;
        std::string err;
    };
    Case const cases[] = {
        {"no arguments", {}, 1, "", tray_line},
        {"unknown arguments only", {"--ONCE", "--once=1", "once"}, 1, "", tray_line},
        {"autostart first", {"--autostart", "--once"}, 0, bare_report(stored, "_retail_"), ""},
        {"game last", {"--once", "--game"}, 2, "", "--game needs a folder\n"},
        {"second game ignored", {"--once", "--game", other.string(), "--game"}, 0, bare_report(other, "_classic_"), ""},
        {"game before once", {"--game", other.string(), "--once"}, 0, bare_report(other, "_classic_"), ""},
        {"the folder may look like an option", {"--game", "--once"}, 1, kBanner + kNoGame, ""},
        {"options differing in case or with a value",
         {"--once", "--Game", other.string(), "--game=x", "--SEND"},
         0,
         bare_report(stored, "_retail_"),
         ""},
    };
    for (Case const& c : cases) {
        auto result = run(c.args);
        EXPECT_EQ(result.code, c.code) << c.name;
        EXPECT_EQ(result.out, c.out) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }
    // None of those was a run with --send.
    EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "state.json"));
    EXPECT_FALSE(std::filesystem::exists(tmp / "data" / "queue.json"));
}

// The copy is made executable for its owner. Without the window module beside it, only the tray
// start fails; the --once run still gives its usual output.
TEST_F(RunOnceTest, WithoutItsWindowModuleOnlyTheTrayApplicationFails) {
    // A copy of the program in a folder of its own, with no window module beside it.
    std::filesystem::path const alone = tmp / "alone" / "velmora-companion";
    std::filesystem::create_directories(alone.parent_path());
    std::filesystem::copy_file(VC_BINARY, alone);
    std::filesystem::permissions(alone, std::filesystem::perms::owner_all);

    auto tray = test::run_program(alone, {}, cwd, tmp / "scratch");
    EXPECT_EQ(tray.code, 1);
    EXPECT_THAT(tray.err, ::testing::StartsWith("the companion app: the window module velmora-companion-shell.so is "
                                                "missing (looked for " +
                                                (alone.parent_path() / "velmora-companion-shell.so").string()));

    auto once = test::run_program(alone, {"--once"}, cwd, tmp / "scratch");
    EXPECT_EQ(once.code, 1);
    EXPECT_EQ(once.out, kBanner + kNoGame);
    EXPECT_EQ(once.err, "");
}

// The module's build id is read from its file: a module of another build is refused before any
// of its code runs (the foreign module's static initialiser and entry end the process with a
// line of their own), and a file that is no whole module is refused with the reason.
TEST_F(RunOnceTest, AWindowModuleOfAnotherBuildIsRefusedBeforeAnyOfItsCodeRuns) {
    std::filesystem::path const alone = tmp / "foreign" / "velmora-companion";
    std::filesystem::create_directories(alone.parent_path());
    std::filesystem::copy_file(VC_BINARY, alone);
    std::filesystem::permissions(alone, std::filesystem::perms::owner_all);
    auto const module = alone.parent_path() / "velmora-companion-shell.so";
    std::string const own = test::read_file(std::filesystem::path(VC_BINARY).parent_path() / module.filename()).value();
    // Being larger than 4096 bytes keeps the half-length cut a different case from the cut at 20
    // bytes inside the header.
    ASSERT_GT(own.size(), 4096u);

    std::string const foreign_build = module.string() + " was built for another version of the program\n";
    auto const unreadable = [&](std::string const& why) {
        return "cannot load " + module.string() + ": " + why + "\n";
    };
    struct Case {
        char const* what;
        std::string bytes;
        std::string err;
    };
    Case const cases[] = {
        {"a module of another build", test::read_file(VC_FOREIGN_SHELL).value(), foreign_build},
        {"an ELF file without a build id", test::read_file(VC_BINARY).value(), foreign_build},
        {"the module cut short", own.substr(0, own.size() / 2), unreadable("truncated or malformed ELF file")},
        {"the module cut inside its header", own.substr(0, 20), unreadable("truncated or malformed ELF file")},
        {"a text file", "not a module\n", unreadable("not an ELF file")},
    };
    for (Case const& c : cases) {
        test::write_file(module, c.bytes);
        auto tray = test::run_program(alone, {}, cwd, tmp / "scratch");
        EXPECT_EQ(tray.code, 1) << c.what;
        EXPECT_EQ(tray.err, "the companion app: " + c.err) << c.what;
    }
}

// The command-line mode never maps the toolkit: the program itself needs none of its libraries.
TEST_F(RunOnceTest, TheProgramNeedsNoToolkitLibrary) {
    // ldd lists the shared libraries the program loads; libc in the list shows that the output
    // really is that list.
    auto listed = test::run_program("/usr/bin/ldd", {VC_BINARY}, cwd, tmp / "scratch");
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_THAT(listed.out, ::testing::HasSubstr("libc.so"));
    for (char const* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "libdbusmenu"}) {
        EXPECT_THAT(listed.out, ::testing::Not(::testing::HasSubstr(library))) << library;
    }
}

TEST_F(RunOnceTest, TheArgumentAfterGameIsTheFolderWhateverItIs) {
    // Relative folders are taken from the working folder, so cwd/--send is the game folder here.
    bare_game(cwd / "--send", "_retail_");
    auto result = run({"--once", "--game", "--send"});
    // --send also counts as itself: the reading pass writes its files.
    std::string const report =
        kBanner + "Game folder: --send\n  _retail_ [main]: addon not installed\n" + kNoAccounts + kNothingWaiting;
    EXPECT_EQ(result.out.substr(0, report.size()), report);
    // state.json shows that the run was a sending one, as only sending runs write the data
    // folder's files.
    EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "state.json"));
}

// The run stops before it touches the data folder: not even the folder is created.
TEST_F(RunOnceTest, WithoutAGameFolderTheRunEndsAfterTheBanner) {
    auto result = run({"--once"});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, kBanner + kNoGame);
    EXPECT_FALSE(std::filesystem::exists(tmp / "data"));
}

TEST_F(RunOnceTest, AFolderWithoutFlavorsOrAccountsIsReportedAndTheRunGoesOn) {
    std::filesystem::create_directories(tmp / "empty");
    auto result = run({"--once", "--game", (tmp / "empty").string()});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, kBanner + "Game folder: " + (tmp / "empty").string() +
                              "\n  no flavor folder (_classic_beta_, ...) with Interface/AddOns or WTF in it\n" +
                              kNoAccounts + kNothingWaiting);
}

// Addons and account are written in other cases than usual; they are still found, and the report
// shows their real case in the read path.
TEST_F(RunOnceTest, FindsTheAddonAndTheAccountsInFoldersOfAnotherCase) {
    auto game = tmp / "game";
    test::write_file(game / "_retail_/Interface/Addons/Velmora/Velmora.toc", "## Version: 1.4.2\n");
    test::write_file(game / "_retail_/WTF/account/ME/SavedVariables/Velmora.lua",
                     "VelmoraDB = { addon = \"1.4.2\", batches = { [\"1700000000-1\"] = { loot = { 1 } } } }\n");
    auto result = run({"--once", "--game", game.string()});
    std::string const report = kBanner + "Game folder: " + game.string() + "\n" +
                               "  _retail_ [main]: addon installed 1.4.2\n"
                               "Reading " +
                               game.string() +
                               "/_retail_/WTF/account/<account>/SavedVariables/Velmora.lua\n"
                               "1 batch(es) waiting (1 new from the files), 0 sent before, 0 refused before\n"
                               "  1700000000-1 (addon 1.4.2): loot 1\n";
    EXPECT_EQ(result.out.substr(0, report.size()), report);
    EXPECT_EQ(result.code, 0);
}

// The child would get EPIPE, or SIGPIPE, on every write. WIFEXITED shows that no signal ended it,
// and config.json shows that it still went on to save its files.
TEST_F(RunOnceTest, AReaderThatWentAwayDoesNotStopTheRun) {
    // Standard output is a pipe whose reading end is already closed: every line fails to go
    // out, and the run still ends with its own code after writing its files.
    auto game = bare_game(tmp / "game", "_retail_");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    // execv needs writable char* arguments, so the strings are held in std::string and passed
    // through data().
    std::string program = VC_BINARY, once = "--once", send = "--send", game_flag = "--game", folder = game.string();
    std::vector<char*> argv{program.data(), once.data(), send.data(), game_flag.data(), folder.data(), nullptr};
    pid_t pid = ::fork();
    // In the child, the pipe's write end becomes standard output. _exit(127) runs only if execv
    // fails, and it skips the test process's exit handlers.
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(std::filesystem::exists(tmp / "data" / "config.json"));
}

TEST(ReportLines, FlavorLineAndCountsText) {
    // With no addon version the line says "not installed" and still shows the data version. An
    // empty version still counts as installed and leaves a trailing space. The boolean argument to
    // flavor_line adds "[main]".
    Flavor flavor{"_classic_", "/g/_classic_", std::nullopt, "7.1", false, false};
    EXPECT_EQ(flavor_line(flavor, false), "  _classic_: addon not installed, data 7.1\n");
    flavor = Flavor{"_beta_", "/g/_beta_", "", std::nullopt, true, true};
    EXPECT_EQ(flavor_line(flavor, true), "  _beta_ (Velmora/beta) [main]: addon installed \n");
    EXPECT_EQ(counts_text({}), "empty");
    // Categories are listed in byte order of their names ("auctionator" before "auctions"), with
    // counts printed without separators.
    EXPECT_EQ(counts_text({{"auctions", 1234567}, {"auctionator", 2}, {"loot", 1}}),
              "auctionator 2, auctions 1234567, loot 1");
}

}  // namespace
}  // namespace vc
