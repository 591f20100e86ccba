// The tray's handlers against a recording application: which command reaches the worker's
// channel, what happens to the window, and when the application is asked to end.

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "app/tray/tray_menu.h"
#include "app/worker/shared.h"
#include "platform/gtk/gtk_shell.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using Event = TrayIconEvent;

// The recording desktop with the real tray menu of the GTK shell.
struct FakeApp final : test::FakeShell {
    // The GTK shell is built only to supply the two tray calls overridden below. Every other call
    // stays with the recording base, so the tests get the real menu objects while window calls and
    // exits are recorded.
    std::unique_ptr<DesktopShell> gtk = make_gtk_shell();
    Result<std::shared_ptr<TrayMenu>> make_tray_menu(std::vector<TrayMenuItem> const& items) override {
        return gtk->make_tray_menu(items);
    }
    Result<void> make_tray_icon(TrayIconOptions options, std::shared_ptr<TrayMenu> const& menu) override {
        return gtk->make_tray_icon(std::move(options), menu);
    }
};

// A managed Shared whose channel the test reads as the worker would.
struct Tray {
    FakeApp app;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::optional<Receiver<WorkerCommand>> worker;

    // Puts a fresh sender into shared before the app manages shared, so any handler that reaches
    // Shared through the app finds a working sender. The receiver is kept here so received() reads
    // exactly what the worker would.
    Tray() {
        auto [sender, receiver] = make_channel<WorkerCommand>();
        shared->sender.with([&](Sender<WorkerCommand>& slot) { slot = sender; });
        worker.emplace(std::move(receiver));
        app.manage(shared);
    }
    void set_paused(bool paused) {
        shared->status.with([&](Status& status) { status.paused = paused; });
    }
    // Drains without waiting. A deadline of now makes each receive_until look only at what is
    // already queued, so the loop stops at the first empty read.
    std::vector<WorkerCommand> received() {
        std::vector<WorkerCommand> commands;
        while (auto command = worker->receive_until(std::chrono::steady_clock::now())) commands.push_back(*command);
        return commands;
    }
};

// The window calls the tests expect whenever the main window is brought up, in this order.
std::vector<std::string> const kShown = {"unminimize", "show", "focus"};

TEST(TrayMenu, ItemsTextsKindsAndOrder) {
    using Kind = TrayMenuItem::Kind;
    auto items = tray_menu_items();
    // ASSERT rather than EXPECT, because the loop below indexes the five-entry expected table by
    // the items' count; a different size would read past it.
    ASSERT_EQ(items.size(), 5u);
    struct Expected {
        char const* id;
        char const* text;
        Kind kind;
    };
    // The separator is expected to carry an empty id and text. Every item, the check item
    // included, is expected to start enabled and unchecked.
    Expected const expected[] = {
        {"open", "Open", Kind::plain}, {"upload", "Upload now", Kind::plain}, {"pause", "Pause uploads", Kind::check},
        {"", "", Kind::separator},     {"quit", "Quit", Kind::plain},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].id, expected[i].id) << i;
        EXPECT_EQ(items[i].text, expected[i].text) << i;
        EXPECT_EQ(items[i].kind, expected[i].kind) << i;
        EXPECT_TRUE(items[i].enabled) << i;
        EXPECT_FALSE(items[i].checked) << i;
    }
}

TEST(TrayMenu, EachItemSendsItsCommandOrActs) {
    struct Case {
        char const* id;
        bool paused;  // in the latest published status
        std::vector<WorkerCommand> commands;
        std::vector<std::string> window_calls;
        std::vector<int> exits;
    };
    // Each case starts from a fresh Tray. Ids that differ only by case, by a trailing space, or
    // that are empty or unknown act on nothing, so only exact ids match. Pause sends the opposite
    // of the published paused flag: false gives SetPaused{true}. Quit records one exit with code
    // 0.
    Case const cases[] = {
        {"upload", false, {UploadNow{}}, {}, {}},
        {"upload", true, {UploadNow{}}, {}, {}},
        {"pause", false, {SetPaused{true}}, {}, {}},
        {"pause", true, {SetPaused{false}}, {}, {}},
        {"open", false, {}, kShown, {}},
        {"quit", false, {}, {}, {0}},
        {"Upload", false, {}, {}, {}},
        {"pause ", false, {}, {}, {}},
        {"OPEN", false, {}, {}, {}},
        {"", false, {}, {}, {}},
        {"main", false, {}, {}, {}},
    };
    for (auto const& c : cases) {
        Tray tray;
        tray.set_paused(c.paused);
        on_tray_menu_event(tray.app, c.id);
        EXPECT_EQ(tray.received(), c.commands) << '"' << c.id << '"';
        EXPECT_EQ(tray.app.main_window.calls, c.window_calls) << '"' << c.id << '"';
        EXPECT_EQ(tray.app.exits, c.exits) << '"' << c.id << '"';
    }
}

// Opening the menu is expected to prepare the hidden window's page without showing it, and to send
// nothing to the worker.
TEST(TrayMenu, TheMenuOpeningPreparesTheHiddenWindowsPage) {
    Tray tray;
    on_tray_menu_opening(tray.app);
    EXPECT_EQ(tray.app.main_window.calls, std::vector<std::string>{"prepare_page"}) << "not shown";
    EXPECT_TRUE(tray.received().empty());
}

// The toggle is worked out from shared->status on each click, not from earlier clicks. With paused
// false, two pause clicks both send SetPaused{true}. Only after the status says paused does the
// next click send SetPaused{false}.
TEST(TrayMenu, PauseFollowsThePublishedStatusNotTheClicks) {
    Tray tray;
    // Two clicks before the worker publishes again: both read the same status.
    on_tray_menu_event(tray.app, "pause");
    on_tray_menu_event(tray.app, "upload");
    on_tray_menu_event(tray.app, "pause");
    EXPECT_EQ(tray.received(), (std::vector<WorkerCommand>{SetPaused{true}, UploadNow{}, SetPaused{true}}));
    tray.set_paused(true);
    on_tray_menu_event(tray.app, "pause");
    EXPECT_EQ(tray.received(), std::vector<WorkerCommand>{SetPaused{false}});
}

// With the receiver dropped, sends fail without effect. With has_window false, opening the menu,
// "open" and a left click touch no window. A FakeApp that never managed a Shared ignores quit
// entirely, so its exits stay empty.
TEST(TrayMenu, NothingBreaksWithoutWorkerWindowOrState) {
    Tray tray;
    tray.worker.reset();  // the worker is gone: commands are dropped
    on_tray_menu_event(tray.app, "upload");
    on_tray_menu_event(tray.app, "pause");
    tray.app.has_window = false;
    on_tray_menu_opening(tray.app);
    on_tray_menu_event(tray.app, "open");
    on_tray_icon_event(tray.app, {Event::Kind::click, Event::Button::left});
    EXPECT_TRUE(tray.app.main_window.calls.empty());
    EXPECT_TRUE(tray.app.exits.empty());

    FakeApp bare;  // no managed state at all
    on_tray_menu_event(bare, "quit");
    EXPECT_TRUE(bare.exits.empty());
}

// Only a left-button click shows the window. Other buttons and a move event do nothing, and no
// icon event sends a command.
TEST(TrayIcon, OnlyTheLeftReleaseShowsTheWindow) {
    struct Case {
        Event event;
        bool shows;
    };
    Case const cases[] = {
        {{Event::Kind::click, Event::Button::left}, true},
        {{Event::Kind::click, Event::Button::right}, false},
        {{Event::Kind::click, Event::Button::middle}, false},
        {{Event::Kind::move, Event::Button::left}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Tray tray;
        on_tray_icon_event(tray.app, cases[i].event);
        EXPECT_EQ(tray.app.main_window.calls, cases[i].shows ? kShown : std::vector<std::string>{}) << "case " << i;
        EXPECT_TRUE(tray.received().empty()) << "case " << i;
    }
}

// Unsetting both variables lets setup build the menu with no session bus and no display. Setting
// the mark goes through the app's main-thread queue, counted once per call. Once loop_ended is
// set, the call returns a failure instead of running.
TEST(TrayMenu, SetUpStoresThePauseItemWhichSetsItsMarkOnTheMainThread) {
    test::EnvGuard no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // the menu without a tray
    test::EnvGuard no_x("DISPLAY", std::nullopt);
    Tray tray;
    ASSERT_TRUE(setup_tray_menu(tray.app, tray.shared));
    auto item = tray.shared->pause_item.copy();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->set_checked(true));
    EXPECT_EQ(tray.app.main_thread_tasks, 1);
    tray.app.loop_ended = true;
    EXPECT_FALSE(item->set_checked(false)) << "an ended event loop runs nothing, and says so";
}

}  // namespace
}  // namespace vc
