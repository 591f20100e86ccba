// The GTK shell's window with the program's own page, driven from inside its running loop: the
// page and WebKit's page and network processes exist only while the window is shown or its
// page is prepared (let go after a short time hidden here), a reload after a dead page process
// never outlives the page, a status answer sent just before a status event is not drawn over
// the event's record, and what is sent to the loop once it has ended. Needs an X server (run
// under xvfb-run).

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <webkit2/webkit2.h>

#include "app/tray/app_context.h"
#include "app/tray/built_in_files.h"
#include "app/worker/status.h"
#include "platform/desktop_shell.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_context_queue.h"

namespace vc {
namespace {

using namespace std::chrono_literals;

// The live processes below this one whose name (as the kernel keeps it, 15 bytes) starts with
// `name`.
std::vector<pid_t> processes_named(std::string_view name) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::string const pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto const end = line.rfind(')');
        auto const open = line.find('(');
        if (end == std::string::npos || open == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0;
        if (std::sscanf(line.c_str() + end + 1, " %c %d", &state, &parent) != 2 || state == 'Z') continue;
        children[parent].push_back(std::stoi(pid));
        names[std::stoi(pid)] = line.substr(open + 1, end - open - 1);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> todo{::getpid()};
    while (!todo.empty()) {
        pid_t const next = todo.back();
        todo.pop_back();
        for (pid_t child : children[next]) {
            if (names[child].starts_with(name)) found.push_back(child);
            todo.push_back(child);
        }
    }
    return found;
}

std::vector<pid_t> page_processes() {
    return processes_named("WebKitWebProces");
}

std::vector<pid_t> network_processes() {
    return processes_named("WebKitNetworkPr");
}

bool kill_the_page_process() {
    auto const processes = page_processes();
    return processes.size() == 1 && ::kill(processes[0], SIGKILL) == 0;
}

// Runs the main loop (from inside the running loop) until `done` holds or `limit` has passed;
// whether it held.
template <class Check>
bool spin_until(Check done, std::chrono::milliseconds limit) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

void spin_for(std::chrono::milliseconds time) {
    spin_until([] { return false; }, time);
}

// What `script` gives as text in `view`'s page, from inside a running loop or once it has ended;
// nothing if it fails or takes longer than `limit`.
std::optional<std::string> read_page(GtkWidget* view, char const* script, std::chrono::milliseconds limit) {
    struct Reading {
        bool done = false;
        bool given_up = false;
        std::optional<std::string> text;
    };
    auto* reading = new Reading;  // freed by the callback once given up on
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* waiting = static_cast<Reading*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value != nullptr && !waiting->given_up) {
                char* text = jsc_value_to_string(value);
                waiting->text = text;
                g_free(text);
            }
            if (value != nullptr) g_object_unref(value);
            if (waiting->given_up) {
                delete waiting;
            } else {
                waiting->done = true;
            }
        },
        reading);
    if (!spin_until([&] { return reading->done; }, limit)) {
        reading->given_up = true;
        return std::nullopt;
    }
    auto text = reading->text;
    delete reading;
    return text;
}

// The program's context for a shell of the test's own: another single-instance key, and the
// window let go after `kept` hidden.
AppContext test_context(char const* name, std::chrono::milliseconds kept) {
    AppContext context = build_context(built_in_pages(), built_in_icon_png());
    context.identifier = std::string("pro.corvath.velmora.") + name + "_" + std::to_string(::getpid());
    context.windows.at(0).page_kept_hidden = kept;
    return context;
}

// Never freed, like the program's: sources of its loop may point to it.
DesktopShell& new_shell() {
    return *make_gtk_shell().release();
}

// Hooks that answer the page's get_status, counting the calls in `loads`.
AppCallbacks counting_loads(int& loads) {
    AppCallbacks hooks;
    hooks.on_page_call = [&loads](DesktopShell&, PageCall& call) {
        if (call.command != "get_status") return false;
        ++loads;
        call.answer(status_to_json(Status{}));
        return true;
    };
    return hooks;
}

constexpr auto kKeptHidden = 2s;
constexpr auto kLoad = 30s;  // a loaded machine's slowest page load

// A page prepared while the window is hidden (the tray's menu opening) loads at once, and is the
// page that the next show finds; not followed by a show, it goes after the time hidden, counted
// from the latest preparation. First, as it ends with no page: the shells of these tests stay,
// and so does the page of the next one's window, shown at its end.
TEST(ShellPage, APagePreparedWhileHiddenIsUsedByTheNextShowOrLetGo) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    DesktopShell& shell = new_shell();
    constexpr auto kept = 4s;  // the second preparation comes well within it on a loaded machine
    int loads = 0;             // the page's get_status calls: one per page load
    AppCallbacks hooks = counting_loads(loads);
    hooks.setup = [&](DesktopShell& app) -> Result<void> {
        AppWindow& window = *app.window("main");
        auto const& gtk_window = static_cast<gtk::GtkAppWindow&>(window);
        auto const loaded = [&](int count) { return spin_until([&] { return loads == count; }, kLoad); };
        auto const one_process = [] { return page_processes().size() == 1; };
        auto const let_go = [&] { return gtk_window.web_view() == nullptr && page_processes().empty(); };

        // Prepared, the hidden window gets its page and a page process, and the page loads.
        window.prepare_page();
        EXPECT_NE(gtk_window.web_view(), nullptr);
        EXPECT_FALSE(window.visible());
        EXPECT_TRUE(loaded(1));
        EXPECT_TRUE(spin_until(one_process, 5s));

        // Not shown, it goes once hidden for the time since it was last prepared.
        spin_for(1s);
        window.prepare_page();  // the menu opened again
        auto const again = std::chrono::steady_clock::now();
        EXPECT_TRUE(spin_until(let_go, kept + 10s));
        EXPECT_GE(std::chrono::steady_clock::now() - again, kept);
        EXPECT_EQ(loads, 1);

        // Prepared, then shown within the time: the show uses that page, and keeps it.
        window.prepare_page();
        EXPECT_TRUE(loaded(2));
        EXPECT_TRUE(spin_until(one_process, 5s));
        auto const prepared = page_processes();
        GtkWidget* const view = gtk_window.web_view();
        window.show();
        window.prepare_page();  // shown: nothing
        spin_for(kept + 1s);
        EXPECT_EQ(gtk_window.web_view(), view);
        EXPECT_EQ(page_processes(), prepared);
        EXPECT_EQ(loads, 2);

        // Hidden, it goes after the time as any page does.
        window.hide();
        EXPECT_TRUE(spin_until(let_go, kept + 10s));
        app.exit(0);
        return success();
    };
    auto code = shell.run(test_context("prepared_page_test", kept), std::move(hooks), {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

TEST(ShellPage, WebKitsProcessesLiveWhileTheWindowIsShownAndAReloadNeverOutlivesThePage) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // the only instance
    DesktopShell& shell = new_shell();
    int loads = 0;  // the page's get_status calls: one per page load
    AppCallbacks hooks = counting_loads(loads);
    hooks.setup = [&](DesktopShell& app) -> Result<void> {
        AppWindow& window = *app.window("main");
        auto const loaded = [&](int count) { return spin_until([&] { return loads == count; }, kLoad); };
        auto const one_process = [] { return page_processes().size() == 1; };
        auto const one_network_process = [] { return network_processes().size() == 1; };
        auto const none_left = [] { return page_processes().empty() && network_processes().empty(); };

        spin_for(1s);
        EXPECT_TRUE(page_processes().empty()) << "no page before the window is shown";
        EXPECT_TRUE(network_processes().empty());
        app.emit("status", "{}");  // dropped: there is no page

        window.show();
        EXPECT_TRUE(loaded(1));
        EXPECT_TRUE(spin_until(one_process, 5s));
        EXPECT_TRUE(spin_until(one_network_process, 5s));
        auto const first = page_processes();
        auto const first_network = network_processes();

        // Shown again within the time, the page stays as it was.
        window.hide();
        spin_for(200ms);
        window.show();
        spin_for(kKeptHidden + 1s);
        EXPECT_EQ(page_processes(), first);
        EXPECT_EQ(network_processes(), first_network);
        EXPECT_EQ(loads, 1);

        // Hidden for the time, the page and WebKit's processes go; shown, a new page loads in
        // new ones.
        window.hide();
        auto const hidden = std::chrono::steady_clock::now();
        EXPECT_TRUE(spin_until([] { return page_processes().empty(); }, 10s));
        EXPECT_TRUE(spin_until(none_left, 10s)) << network_processes().size() << " network process(es) left";
        EXPECT_GE(std::chrono::steady_clock::now() - hidden, kKeptHidden);
        app.emit("status", "{}");
        window.show();
        EXPECT_TRUE(loaded(2));
        EXPECT_TRUE(spin_until(one_process, 5s));
        EXPECT_TRUE(spin_until(one_network_process, 5s));

        // A page process that dies is replaced at once; one that dies again within the pause
        // waits for its end. A page let go in that wait is not loaded again.
        EXPECT_TRUE(kill_the_page_process());
        EXPECT_TRUE(loaded(3));
        EXPECT_TRUE(kill_the_page_process());
        window.hide();
        auto const& gtk_window = static_cast<gtk::GtkAppWindow&>(window);
        EXPECT_TRUE(spin_until([&] { return gtk_window.web_view() == nullptr; }, kKeptHidden + 5s));
        int const loads_when_let_go = loads;  // 3 unless the pause ended first, on a slow machine
        spin_for(6s);                         // past the end of the pause
        EXPECT_TRUE(none_left());
        EXPECT_EQ(loads, loads_when_let_go);

        window.show();
        EXPECT_TRUE(loaded(loads_when_let_go + 1));
        EXPECT_TRUE(spin_until(one_network_process, 5s));
        app.exit(0);
        return success();
    };
    auto code = shell.run(test_context("page_test", kKeptHidden), std::move(hooks), {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

// Runs `script` in the page and returns its value as text, or "" when it gave none.
std::string evaluate(GtkWidget* web_view, char const* script) {
    struct Outcome {
        bool done = false;
        std::string text;
    };
    auto outcome = std::make_shared<Outcome>();
    // The callback holds the outcome too, so that it may come after this has given up.
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(web_view), script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Outcome>> held(static_cast<std::shared_ptr<Outcome>*>(data));
            Outcome& out = **held;
            out.done = true;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value == nullptr) return;
            char* text = jsc_value_to_string(value);
            out.text = text;
            g_free(text);
            g_object_unref(value);
        },
        new std::shared_ptr<Outcome>(outcome));
    spin_until([&] { return outcome->done; }, 10s);
    return outcome->text;
}

// What the page shows of the record it drew last, once it has painted it: "queued|paused ticked".
constexpr char kShown[] = R"js(
  document.getElementById("status").hasAttribute("aria-busy") ? "" :
    document.getElementById("queued").textContent + "|" + document.getElementById("paused").checked)js";

// The page asks for the status as the worker stores a new record: the main thread takes the
// call and reads the record before the store, and the worker's event follows the answer in the
// main thread's queue. WebKit settles the call's promise before the event's script runs, but
// what waits on the promise runs only at the end of that script, after the event's record was
// drawn: a page that drew every answer would end on the old record in most rounds.
TEST(ShellPage, AStatusAnswerSentJustBeforeAStatusEventIsNotDrawnOverIt) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    DesktopShell& shell = new_shell();
    std::vector<std::function<void(Result<std::string>)>> status_answers;  // held back, in call order
    AppCallbacks hooks;
    hooks.on_page_call = [&](DesktopShell&, PageCall& call) {
        if (call.command == "get_status") {
            status_answers.push_back(std::move(call.answer));
        } else {
            call.answer(std::string("null"));
        }
        return true;
    };
    auto const json = [](bool paused) {
        Status status;
        status.paused = paused;
        return status_to_json(status);
    };
    hooks.setup = [&](DesktopShell& app) -> Result<void> {
        AppWindow& window = *app.window("main");
        window.show();
        EXPECT_TRUE(spin_until([&] { return status_answers.size() == 1; }, kLoad));
        auto* const view = static_cast<gtk::GtkAppWindow&>(window).web_view();
        status_answers[0](json(false));
        auto const shown = [&](std::string const& expected) {
            return spin_until([&] { return evaluate(view, kShown) == expected; }, 5s);
        };
        EXPECT_TRUE(shown("0 sessions|false"));
        for (int round = 1; round <= 8; ++round) {
            bool const paused = round % 2 == 1;               // the new record's; the old one has the other
            std::size_t const calls = status_answers.size();  // the page's 30-second refresh may call too
            evaluate(view, "refresh()");
            EXPECT_TRUE(spin_until([&] { return status_answers.size() > calls; }, 5s));
            status_answers.back()(json(!paused));
            app.emit("status", json(paused));
            // Both handed to WebKit before the page is read.
            bool sent = false;
            gtk::queue_on_main_context([&] { sent = true; });
            EXPECT_TRUE(spin_until([&] { return sent; }, 5s));
            EXPECT_TRUE(shown(paused ? "0 sessions (paused)|true" : "0 sessions|false"))
                << "round " << round << ": the page shows \"" << evaluate(view, kShown) << '"';
        }
        status_answers.clear();  // a call the page's timer made is refused while the loop runs
        app.exit(0);
        return success();
    };
    auto code = shell.run(test_context("order_test", 60s), std::move(hooks), {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
}

TEST(ShellLoopEnd, ATaskSentOnceTheLoopHasEndedIsDropped) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    DesktopShell& shell = new_shell();
    AppCallbacks hooks;
    hooks.setup = [](DesktopShell& app) -> Result<void> {
        app.exit(0);
        return success();
    };
    auto code = shell.run(test_context("loop_end_test", 60s), std::move(hooks), {});
    ASSERT_TRUE(code) << code.error();

    bool ran = false;
    std::thread sender([&] {
        shell.run_on_main_thread([&] { ran = true; });  // returns without it
        shell.emit("status", "{}");
        shell.exit(3);
    });
    sender.join();
    EXPECT_FALSE(ran) << "ran on the sending thread";
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(ran) << "ran once the default context was run again";
}

// A call the page made while the loop ran, answered from another thread once the loop has
// ended: the answer reaches WebKit neither on that thread nor when the main context runs again.
TEST(ShellLoopEnd, APageCallAnsweredOnceTheLoopHasEndedIsNotAnswered) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    DesktopShell& shell = new_shell();
    bool loaded = false;
    std::function<void(Result<std::string>)> held;  // the answer of the test's own call, kept
    AppCallbacks hooks;
    hooks.on_page_call = [&](DesktopShell&, PageCall& call) {
        if (call.command == "get_status") {
            loaded = true;
            call.answer(status_to_json(Status{}));
            return true;
        }
        if (call.command != "held") return false;
        held = std::move(call.answer);
        return true;
    };
    hooks.setup = [&](DesktopShell& app) -> Result<void> {
        app.window("main")->show();
        EXPECT_TRUE(spin_until([&] { return loaded; }, kLoad));
        auto const& window = static_cast<gtk::GtkAppWindow&>(*app.window("main"));
        EXPECT_EQ(read_page(window.web_view(), R"js(
          window.settled = "waiting";
          __VELMORA__.invoke("held").then(() => { window.settled = "answered"; },
                                          () => { window.settled = "refused"; });
          window.settled)js",
                            kLoad),
                  "waiting");
        EXPECT_TRUE(spin_until([&] { return held != nullptr; }, kLoad));
        app.exit(0);
        return success();
    };
    auto code = shell.run(test_context("late_answer_test", 60s), std::move(hooks), {});
    ASSERT_TRUE(code) << code.error();
    ASSERT_TRUE(held);

    std::thread answering([&] {
        held(std::string("true"));
        held = nullptr;  // the last copy of the answer goes too
    });
    answering.join();
    spin_for(1s);
    GtkWidget* view = static_cast<gtk::GtkAppWindow*>(shell.window("main"))->web_view();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(read_page(view, "window.settled", kLoad), "waiting") << "the page's call was answered after the loop";
}

}  // namespace
}  // namespace vc
