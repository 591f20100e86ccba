// The tray's handlers against a recording application: which command reaches the worker's
// channel, what happens to the window, and when the application is asked to end.

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "app/worker/shared.h"
#include "app/tray/tray_app.h"
#include "app/tray/tray_menu.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using Event = TrayIconEvent;

struct FakeWindow final : AppWindow {
    std::string name = "main";
    std::vector<std::string> calls;
    std::string const& label() const override { return name; }
    Result<void> unminimize() override { return record("unminimize"); }
    Result<void> show() override { return record("show"); }
    Result<void> hide() override { return record("hide"); }
    Result<void> focus() override { return record("focus"); }
    bool visible() const override { return false; }
    Result<void> record(char const* call) {
        calls.emplace_back(call);
        return failure("a window that refuses everything");  // each step runs anyway
    }
};

struct FakeApp final : App {
    FakeWindow main_window;
    bool has_window = true;
    bool loop_ended = false;  // run_on_main_thread then drops its task
    int main_thread_tasks = 0;
    std::vector<int> exits;
    std::any state_value;

    AppWindow* window(std::string_view label) override {
        return has_window && label == main_window.name ? &main_window : nullptr;
    }
    void exit(int code) override { exits.push_back(code); }
    void emit(std::string, std::string) override {}
    void run_on_main_thread(std::function<void()> task) override {
        if (loop_ended) return;
        ++main_thread_tasks;
        task();
    }
    bool manage(std::any value) override {
        if (state_value.has_value()) return false;
        state_value = std::move(value);
        return true;
    }
    std::any const* managed() const override { return state_value.has_value() ? &state_value : nullptr; }
};

// A managed Shared whose channel the test reads as the worker would.
struct Tray {
    FakeApp app;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::optional<Receiver<WorkerCommand>> worker;

    Tray() {
        auto [sender, receiver] = make_channel<WorkerCommand>();
        shared->sender.with([&](Sender<WorkerCommand>& slot) { slot = sender; });
        worker.emplace(std::move(receiver));
        app.manage(shared);
    }
    void set_paused(bool paused) {
        shared->status->with([&](Status& status) { status.paused = paused; });
    }
    std::vector<WorkerCommand> received() {
        std::vector<WorkerCommand> commands;
        while (auto command = worker->receive_until(std::chrono::steady_clock::now())) commands.push_back(*command);
        return commands;
    }
};

std::vector<std::string> const kShown = {"unminimize", "show", "focus"};

TEST(TrayMenu, ItemsTextsKindsAndOrder) {
    using Kind = TrayMenuItem::Kind;
    auto items = tray_menu_items();
    ASSERT_EQ(items.size(), 5u);
    struct Expected {
        char const* id;
        char const* text;
        Kind kind;
    };
    Expected const expected[] = {
        {"open", "Open", Kind::plain},           {"upload", "Upload now", Kind::plain},
        {"pause", "Pause uploads", Kind::check}, {"", "", Kind::separator},
        {"quit", "Quit", Kind::plain},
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

TEST(TrayMenu, NothingBreaksWithoutWorkerWindowOrState) {
    Tray tray;
    tray.worker.reset();  // the worker is gone: commands are dropped
    on_tray_menu_event(tray.app, "upload");
    on_tray_menu_event(tray.app, "pause");
    tray.app.has_window = false;
    on_tray_menu_event(tray.app, "open");
    on_tray_icon_event(tray.app, {Event::Kind::click, Event::Button::left, Event::State::up});
    EXPECT_TRUE(tray.app.main_window.calls.empty());
    EXPECT_TRUE(tray.app.exits.empty());

    FakeApp bare;  // no managed state at all
    on_tray_menu_event(bare, "quit");
    EXPECT_TRUE(bare.exits.empty());
}

TEST(TrayIcon, OnlyTheLeftReleaseShowsTheWindow) {
    struct Case {
        Event event;
        bool shows;
    };
    Case const cases[] = {
        {{Event::Kind::click, Event::Button::left, Event::State::up}, true},
        {{Event::Kind::click, Event::Button::left, Event::State::down}, false},
        {{Event::Kind::click, Event::Button::right, Event::State::up}, false},
        {{Event::Kind::click, Event::Button::middle, Event::State::up}, false},
        {{Event::Kind::move, Event::Button::left, Event::State::up}, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Tray tray;
        on_tray_icon_event(tray.app, cases[i].event);
        EXPECT_EQ(tray.app.main_window.calls, cases[i].shows ? kShown : std::vector<std::string>{}) << "case " << i;
        EXPECT_TRUE(tray.received().empty()) << "case " << i;
    }
}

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
