// The page's commands against a recording desktop: what each call answers and
// which command, if any, reaches the worker's channel.

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/tray/page_commands.h"
#include "app/worker/shared.h"
#include "app/worker/status.h"
#include "build_info.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

// One page call's answers, in the order given.
struct Answers {
    // Each answer the page call gave, appended by its answer callback. The callback holds this
    // through a shared pointer, so a late answer, such as pick_folder's when the dialog closes,
    // still lands here after call() has returned.
    std::vector<Result<std::string>> given;
    // True only for exactly one answer that succeeded with exactly this JSON text; a refusal, no
    // answer or a second answer makes it false.
    bool only(std::string const& json) const { return given.size() == 1 && given[0] && *given[0] == json; }
    // True only for exactly one answer that failed with exactly this text. A success, or more than
    // one answer, makes it false.
    bool refused(std::string const& text) const { return given.size() == 1 && !given[0] && given[0].error() == text; }
};

// A fake shell wired like the program: the worker channel's sender sits in the shared state, and
// the test keeps the receiving end, so received() shows what a command sent.
struct Page {
    test::FakeShell app;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Optional so that a test can reset it, which drops the receiving end and leaves the worker
    // gone.
    std::optional<Receiver<WorkerCommand>> worker;

    // With managed false the shared state is never registered with the shell. Every command that
    // needs it is then refused.
    explicit Page(bool managed = true) {
        auto [sender, receiver] = make_channel<WorkerCommand>();
        // The sender is stored inside the shared state under its guard, which is where the
        // commands look for it.
        shared->sender.with([&](Sender<WorkerCommand>& slot) { slot = sender; });
        worker.emplace(std::move(receiver));
        if (managed) app.manage(shared);
    }

    // Calls the command; returns whether it was handled, its answers recorded in `answers`.
    bool call(std::string const& command, std::string const& arguments, std::shared_ptr<Answers> const& answers) {
        // The answer callback captures the Answers pointer by value, so it keeps the record alive
        // for as long as the call may still answer.
        PageCall call{command, arguments, [answers](Result<std::string> answer) { answers->given.push_back(answer); }};
        // False means the command was not one of the page's and is left to the shell; nothing is
        // answered then.
        return invoke_page_command(app, call);
    }
    // Defaults to empty object arguments and expects the command to be handled; the name is
    // printed if it is not.
    std::shared_ptr<Answers> call(std::string const& command, std::string const& arguments = "{}") {
        auto answers = std::make_shared<Answers>();
        EXPECT_TRUE(call(command, arguments, answers)) << command;
        return answers;
    }
    // Drains the channel without waiting: the deadline is now, so only commands already queued
    // come back, in the order sent.
    std::vector<WorkerCommand> received() {
        std::vector<WorkerCommand> commands;
        while (auto command = worker->receive_until(std::chrono::steady_clock::now())) commands.push_back(*command);
        return commands;
    }
};

TEST(PageCommands, EachCommandSendsItsMessageAndAnswersNull) {
    struct Case {
        char const* command;
        char const* arguments;
        WorkerCommand sent;
    };
    // Extra arguments are ignored. The flavor name is passed on unchanged, empty or with markup.
    // The surrogate pair decodes to one code point, and the escaped backslash stays a literal
    // backslash followed by text.
    Case const cases[] = {
        {"upload_now", "{}", UploadNow{}},
        {"upload_now", R"({"name":"ignored"})", UploadNow{}},
        {"find_folder", "{}", SetGameFolder{}},
        {"set_flavor", R"({"name":"_retail_"})", SetFlavor{"_retail_"}},
        {"set_flavor", R"({"name":""})", SetFlavor{""}},
        {"set_flavor", R"({"name":"no such <flavor> \"x\""})", SetFlavor{"no such <flavor> \"x\""}},
        // A surrogate pair is text; a lone surrogate elsewhere than in the argument is no matter.
        {"set_flavor", R"({"name":"\ud83d\ude00 \\ud800"})", SetFlavor{"\U0001F600 \\ud800"}},
        {"set_flavor", R"({"\ud800":"\udc00","name":"_retail_","list":["\ud800"]})", SetFlavor{"_retail_"}},
        {"set_setting", R"({"key":"paused","value":true})", SetPaused{true}},
        {"set_setting", R"({"key":"paused","value":false})", SetPaused{false}},
        {"set_setting", R"({"value":true,"key":"auctionator"})", SetAuctionator{true}},
        {"set_setting", R"({"key":"send_hotfix","value":false})", SetSendHotfix{false}},
    };
    // A fresh Page for each case, so no command from an earlier case is left in the channel.
    for (auto const& c : cases) {
        Page page;
        auto answers = page.call(c.command, c.arguments);
        EXPECT_TRUE(answers->only("null")) << c.command << ' ' << c.arguments;
        // Exactly one command per call, equal to the expected one.
        EXPECT_EQ(page.received(), std::vector<WorkerCommand>{c.sent}) << c.command << ' ' << c.arguments;
        EXPECT_TRUE(page.app.desktop_calls.empty()) << c.command << ' ' << c.arguments;
    }
}

TEST(PageCommands, BadArgumentsAreRefusedWithATextAndSendNothing) {
    struct Case {
        char const* command;
        char const* arguments;
        char const* text;
    };
    // Arguments that are not an object, such as an array or null, count as a missing argument.
    // Setting keys match exactly: case, a trailing space and the empty key are unknown, and the
    // key is echoed unescaped in the refusal.
    Case const cases[] = {
        {"set_flavor", "{}", "command set_flavor: missing argument name"},
        {"set_flavor", R"({"name":null})", "command set_flavor: argument name must be a text"},
        {"set_flavor", R"({"name":7})", "command set_flavor: argument name must be a text"},
        {"set_flavor", R"({"name":["_retail_"]})", "command set_flavor: argument name must be a text"},
        {"set_flavor", R"(["_retail_"])", "command set_flavor: missing argument name"},
        // A lone surrogate makes a JavaScript string that is no text.
        {"set_flavor", R"({"name":"\ud800"})", "command set_flavor: argument name must be a text"},
        {"set_flavor", R"({"name":"a\udfffb"})", "command set_flavor: argument name must be a text"},
        {"set_flavor", R"({"name":"\ud800\ud800\udc00"})", "command set_flavor: argument name must be a text"},
        {"set_setting", R"({"key":"paused\udbff","value":true})", "command set_setting: argument key must be a text"},
        {"set_setting", R"({"key":"paused","value":"true"})", "command set_setting: argument value must be a boolean"},
        {"set_setting", R"({"key":"paused","value":1})", "command set_setting: argument value must be a boolean"},
        {"set_setting", R"({"key":"paused","value":null})", "command set_setting: argument value must be a boolean"},
        {"set_setting", R"({"key":"paused"})", "command set_setting: missing argument value"},
        // The arguments are taken before the key is looked at.
        {"set_setting", R"({"key":"no_such_key"})", "command set_setting: missing argument value"},
        {"set_setting", R"({"key":"autostart","value":"yes"})",
         "command set_setting: argument value must be a boolean"},
        {"set_setting", R"({"value":true})", "command set_setting: missing argument key"},
        {"set_setting", R"({"key":true,"value":true})", "command set_setting: argument key must be a text"},
        {"set_setting", "null", "command set_setting: missing argument key"},
        {"set_setting", R"({"key":"Paused","value":true})", "unknown setting Paused"},
        {"set_setting", R"({"key":"paused ","value":true})", "unknown setting paused "},
        {"set_setting", R"({"key":"","value":false})", "unknown setting "},
        {"set_setting", R"({"key":"<b>\"x\"</b>","value":false})", "unknown setting <b>\"x\"</b>"},
    };
    // A refused call must neither send to the worker nor touch the desktop.
    for (auto const& c : cases) {
        Page page;
        auto answers = page.call(c.command, c.arguments);
        EXPECT_TRUE(answers->refused(c.text)) << c.arguments;
        EXPECT_TRUE(page.received().empty()) << c.arguments;
        EXPECT_TRUE(page.app.desktop_calls.empty()) << c.arguments;
    }
}

// Only exact names are handled. Other casings, a near prefix or one extra letter are left to the
// shell, with no answer and nothing sent.
TEST(PageCommands, OtherNamesAreLeftToTheShell) {
    for (char const* name : {"", "get_Status", "GET_STATUS", "upload_no", "upload_noww", "debug_logs", "setting"}) {
        Page page;
        auto answers = std::make_shared<Answers>();
        EXPECT_FALSE(page.call(name, "{}", answers)) << name;
        EXPECT_TRUE(answers->given.empty()) << name;
        EXPECT_TRUE(page.received().empty()) << name;
    }
}

// debug_log is answered even without the shared state, and even when its arguments are not JSON.
TEST(PageCommands, DebugLogAnswersNullWhateverItIsGiven) {
    Page unmanaged(false);
    for (char const* arguments : {"{}", R"({"lines":5})", "[1,2]", "not json"}) {
        EXPECT_TRUE(unmanaged.call("debug_log", arguments)->only("null")) << arguments;
    }
}

// The missing shared state is checked first. With "{}" as arguments, set_flavor would otherwise
// answer that its name is missing.
TEST(PageCommands, WithoutTheSharedStateEveryOtherCommandIsRefusedBeforeItsArguments) {
    for (char const* command : {"get_status", "open_site", "upload_now", "find_folder", "set_flavor", "set_setting"}) {
        Page page(false);
        EXPECT_TRUE(page.call(command, "{}")->refused("the state shared is not managed")) << command;
        EXPECT_TRUE(page.app.desktop_calls.empty()) << command;
    }
}

// get_status serializes whatever record is stored now and ignores any arguments.
TEST(PageCommands, GetStatusCopiesTheLatestRecord) {
    Page page;
    EXPECT_TRUE(page.call("get_status")->only(status_to_json(Status{})));
    // Pins the field names, their order and the default values of an empty record.
    EXPECT_TRUE(
        page.call("get_status")
            ->only(
                R"({"version":"","site":"","game_dir":null,"flavors":[],"flavor":null,"addon_installed":false,)"
                R"("addon_version":null,"pack_version":null,"accounts":0,"queued":0,"refused":0,"registered":false,)"
                R"("install":null,"last_upload":null,"last_message":null,"totals":{},"last_counts":{},"batches_sent":0,)"
                R"("auctionator":false,"send_hotfix":false,"hotfix_last":null,"hotfix_message":null,"paused":false,)"
                R"("autostart":false,"busy":null,"retry_in":null,"errors":[]})"));
    Status published;
    published.version = kVersion;
    published.queued = 3;
    published.errors = {"<b>bad</b>"};
    // The record is replaced under the shared guard. The next call sees it, and the error text
    // with markup is passed through as is.
    page.shared->status.with([&](Status& status) { status = published; });
    EXPECT_TRUE(page.call("get_status", R"({"extra":1})")->only(status_to_json(published)));
    EXPECT_TRUE(page.received().empty());
}

TEST(PageCommands, OpenSiteUsesThePublishedSiteElseTheBuiltInAddress) {
    // The expected address drops any trailing slashes from the built-in site, so the path is
    // joined with a single slash.
    std::string builtin = kBuiltinSite;
    while (builtin.ends_with('/')) builtin.pop_back();
    struct Case {
        std::string site;
        std::string opened;
    };
    // An empty published site falls back to the built-in one. A published site keeps its own path,
    // for example /base, and /addon?ref=companion is appended.
    Case const cases[] = {
        {"", "open " + builtin + "/addon?ref=companion"},
        {"https://example.test", "open https://example.test/addon?ref=companion"},
        {"http://127.0.0.1:8080/base", "open http://127.0.0.1:8080/base/addon?ref=companion"},
    };
    for (auto const& c : cases) {
        Page page;
        page.shared->status.with([&](Status& status) { status.site = c.site; });
        EXPECT_TRUE(page.call("open_site")->only("null")) << c.site;
        EXPECT_EQ(page.app.desktop_calls, std::vector<std::string>{c.opened});
        EXPECT_TRUE(page.received().empty());
    }
    Page page;
    // The shell's refusal text becomes the call's answer unchanged.
    page.app.refuse = "no program opens https addresses";
    EXPECT_TRUE(page.call("open_site")->refused("no program opens https addresses"));
}

TEST(PageCommands, PickFolderAnswersWhenTheDialogCloses) {
    struct Case {
        FolderChoice choice;
        std::vector<Result<std::string>> answers;
        std::vector<WorkerCommand> sent;
    };
    std::filesystem::path chosen = "/games/World of Warcraft";
    // A cancelled dialog answers "false" and sends nothing. A chosen folder answers "true" and
    // sends SetGameFolder with that path. A failure is answered with its own text and sends
    // nothing.
    Case const cases[] = {
        {std::optional<std::filesystem::path>{}, {std::string("false")}, {}},
        {std::optional{chosen}, {std::string("true")}, {SetGameFolder{chosen}}},
        {failure("the chosen item is not a local folder"), {failure("the chosen item is not a local folder")}, {}},
    };
    for (auto const& c : cases) {
        Page page;
        auto answers = page.call("pick_folder");
        // The call is handled but stays unanswered until the dialog's callback runs.
        EXPECT_TRUE(answers->given.empty()) << "no answer while the dialog is open";
        EXPECT_EQ(page.app.desktop_calls, std::vector<std::string>{"dialog Pick the World of Warcraft folder"});
        ASSERT_TRUE(page.app.dialog);
        // Other calls are answered meanwhile.
        EXPECT_TRUE(page.call("upload_now")->only("null"));
        EXPECT_EQ(page.received(), std::vector<WorkerCommand>{UploadNow{}});

        // Calling the stored dialog callback stands for the dialog closing with this choice.
        page.app.dialog(c.choice);
        ASSERT_EQ(answers->given.size(), 1u);
        // Compares the success flag, then the text, which is the value for a success and the error
        // text for a failure.
        EXPECT_EQ(answers->given[0].ok(), c.answers[0].ok());
        EXPECT_EQ(answers->given[0] ? *answers->given[0] : answers->given[0].error(),
                  c.answers[0] ? *c.answers[0] : c.answers[0].error());
        EXPECT_EQ(page.received(), c.sent);
    }
}

TEST(PageCommands, ACommandToAWorkerThatIsGoneIsDroppedAndStillAnswered) {
    Page page;
    // With no receiver left, sends go nowhere. Every answer must still be the same as with a live
    // worker.
    page.worker.reset();
    EXPECT_TRUE(page.call("upload_now")->only("null"));
    EXPECT_TRUE(page.call("set_setting", R"({"key":"paused","value":true})")->only("null"));
    auto picked = page.call("pick_folder");
    page.app.dialog(std::optional<std::filesystem::path>{"/games/wow"});
    EXPECT_TRUE(picked->only("true"));
}

// The start with the session: the XDG autostart entry in a temporary config folder, changed,
// then Refresh sent; a failed change answers its text and sends nothing.
TEST(PageCommands, AutostartChangesTheSessionEntryThenSendsRefresh) {
    test::TempDir tmp;
    // Both config variables point into the temporary folder, so the entry is written there and not
    // in the user's session.
    test::EnvGuard config("XDG_CONFIG_HOME", (tmp / "config").string());
    test::EnvGuard dirs("XDG_CONFIG_DIRS", (tmp / "system").string());
    // The session entry that turning the setting on must create and turning it off must remove.
    auto entry = tmp / "config" / "autostart" / "velmora-companion.desktop";
    Page page;
    auto on = std::make_shared<Answers>();
    ASSERT_TRUE(page.call("set_setting", R"({"key":"autostart","value":true})", on));
    EXPECT_TRUE(on->only("null"));
    EXPECT_TRUE(std::filesystem::exists(entry));
    auto off = std::make_shared<Answers>();
    ASSERT_TRUE(page.call("set_setting", R"({"key":"autostart","value":false})", off));
    EXPECT_TRUE(off->only("null"));
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Each successful change sends one Refresh, so the two changes send two.
    EXPECT_EQ(page.received(), (std::vector<WorkerCommand>{Refresh{}, Refresh{}}));

    // A config folder that is a file: the change fails with a text and nothing is sent.
    std::ofstream(tmp / "blocked") << "a file";
    test::EnvGuard blocked("XDG_CONFIG_HOME", (tmp / "blocked").string());
    auto refused = std::make_shared<Answers>();
    ASSERT_TRUE(page.call("set_setting", R"({"key":"autostart","value":true})", refused));
    ASSERT_EQ(refused->given.size(), 1u);
    EXPECT_FALSE(refused->given[0]);
    // Only checks that some text is given, since the failure's wording comes from the filesystem.
    EXPECT_FALSE(refused->given[0].error().empty());
    // A failed change sends no Refresh.
    EXPECT_TRUE(page.received().empty());
}

}  // namespace
}  // namespace vc
