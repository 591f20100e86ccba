// The tray application's start-up (setup_tray) in the GTK shell's running loop, with the real
// worker publishing into it from its own thread: each status drawn by the page, the "Pause
// uploads" mark set through run_on_main_thread and seen by a client of the tray menu on a
// private session bus, the page's calls answered from other threads (where the last copy of
// each answer goes too), and the loop ended from another thread. Built with ThreadSanitizer,
// this is where the program's threads meet the main loop. Needs an X server (run under
// xvfb-run); skipped without.
//
// The worker is detached, as in the program, and runs until the process ends: this program
// ends as the program does, with _Exit once the test has reported, so no static object is
// destroyed under it.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/tray/app_context.h"
#include "app/tray/built_in_files.h"
#include "app/tray/page_commands.h"
#include "app/tray/tray_app.h"
#include "app/worker/shared.h"
#include "build_info.h"
#include "platform/desktop_shell.h"
#include "platform/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

// The threads that answer the page's calls, joined once the loop has ended.
struct AnswerThreads {
    std::mutex mutex;
    std::vector<std::jthread> threads;

    // `call` answered on a thread of its own, which also drops its answer function.
    void answer_elsewhere(PageCall& call) {
        call.answer = [this, answer = std::move(call.answer)](Result<std::string> given) mutable {
            std::lock_guard lock(mutex);
            threads.emplace_back([answer = std::move(answer), given = std::move(given)]() mutable {
                answer(std::move(given));
                answer = nullptr;
            });
        };
    }
};

// The web view inside the application's windows, or null.
WebKitWebView* find_web_view() {
    WebKitWebView* found = nullptr;
    std::function<void(GtkWidget*)> visit = [&](GtkWidget* widget) {
        if (found != nullptr) return;
        if (WEBKIT_IS_WEB_VIEW(widget)) {
            found = WEBKIT_WEB_VIEW(widget);
        } else if (GTK_IS_CONTAINER(widget)) {
            gtk_container_forall(
                GTK_CONTAINER(widget),
                [](GtkWidget* child, gpointer data) { (*static_cast<decltype(visit)*>(data))(child); }, &visit);
        }
    };
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window != nullptr; window = window->next) visit(GTK_WIDGET(window->data));
    g_list_free(windows);
    return found;
}

// What the page shows of the latest record it drew: "version|paused ticked|status drawn".
constexpr char kPageState[] = R"js(
  [document.getElementById("version").textContent,
   document.getElementById("paused").checked,
   !document.getElementById("status").hasAttribute("aria-busy")].join("|"))js";

// The test's side, on the main thread: reads the page and the tray menu as a tray does and
// drives the worker through the managed Shared.
struct Watch {
    DesktopShell* app = nullptr;
    DbusmenuClient* menu = nullptr;
    std::atomic<bool> page_loaded = false;  // the page made its first call: it listens
    std::string page_state;                 // the latest kPageState read
    bool reading = false;
    int phase = 0;
    std::vector<int> marks_seen;  // the pause item's check states once the client has it, each change once
    std::optional<std::jthread> ender;

    // The pause item's check state as the menu's client has it; -1 while it has none.
    int pause_mark() const {
        DbusmenuMenuitem* root = dbusmenu_client_get_root(menu);
        if (root == nullptr) return -1;
        for (GList* child = dbusmenu_menuitem_get_children(root); child != nullptr; child = child->next) {
            auto* item = DBUSMENU_MENUITEM(child->data);
            char const* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
            if (label == nullptr || std::string(label) != "Pause uploads") continue;
            if (!dbusmenu_menuitem_property_exist(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE)) return -1;
            return dbusmenu_menuitem_property_get_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE);
        }
        return -1;
    }

    void read_page() {
        WebKitWebView* view = find_web_view();
        if (view == nullptr || reading) return;
        reading = true;
        webkit_web_view_evaluate_javascript(
            view, kPageState, -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<Watch*>(data);
                self->reading = false;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value == nullptr) return;
                char* text = jsc_value_to_string(value);
                self->page_state = text;
                g_free(text);
                g_object_unref(value);
            },
            this);
    }

    // A burst of commands, each making the worker publish again, ending with the pause setting.
    void send(bool paused) {
        auto shared = app->state<Shared>();
        ASSERT_TRUE(shared);
        for (int i = 0; i < 5; ++i) send_engine_command(*shared, Refresh{});
        send_engine_command(*shared, SetPaused{paused});
    }

    // One look, every 50 ms: the page and the menu's client first, then uploads paused (the page's switch ticked and
    // the tray's mark on), then resumed (both off); then the loop is ended from another thread.
    void step() {
        int const mark = pause_mark();
        if (mark != -1 && (marks_seen.empty() || marks_seen.back() != mark)) marks_seen.push_back(mark);
        read_page();
        std::string const drawn_version = std::string("v") + kVersion;
        if (phase == 0 && page_loaded.load() && mark == 0) {
            send(true);
            phase = 1;
        } else if (phase == 1 && page_state == drawn_version + "|true|true" && mark == 1) {
            send(false);
            phase = 2;
        } else if (phase == 2 && page_state == drawn_version + "|false|true" && mark == 0) {
            phase = 3;
            ender.emplace([shell = app] { shell->exit(0); });
        }
    }
};

TEST(ShellMainLoop, TheTrayStartUpPublishesIntoThePageAndTheMenu) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    // Set for good, not restored: the worker outlives this test and may read them until the
    // process ends.
    static test::TempDir* const tmp = new test::TempDir;
    for (auto const& [name, value] :
         std::vector<std::pair<char const*, std::string>>{{"HOME", (*tmp / "home").string()},
                                                          {"VC_HOME", (*tmp / "data").string()},
                                                          {"WINEPREFIX", (*tmp / "wine").string()},
                                                          {"XDG_DATA_HOME", (*tmp / "xdg-data").string()},
                                                          {"XDG_CONFIG_HOME", (*tmp / "xdg-config").string()},
                                                          {"VC_SITE", "http://127.0.0.1:9"},  // nothing listens there
                                                          {"NO_AT_BRIDGE", "1"}}) {
        ::setenv(name, value.c_str(), 1);
    }
    // A session bus of the test's own, where the tray menu is served and read.
    // Starting it unsets DISPLAY, which WebKit's page process still needs.
    std::string const display = std::getenv("DISPLAY");
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    ::setenv("DISPLAY", display.c_str(), 1);

    // Never freed, like the program's: the worker may reach it until the process ends.
    static DesktopShell* const shell = make_gtk_shell().release();
    AnswerThreads answers;
    Watch watch;
    watch.app = shell;

    AppCallbacks hooks;
    hooks.setup = [&](DesktopShell& app) -> Result<void> {
        if (auto started = setup_tray(app, false); !started) return started;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (connection == nullptr) return failure("no session bus");
        watch.menu = dbusmenu_client_new(g_dbus_connection_get_unique_name(connection), "/MenuBar");
        g_object_unref(connection);
        g_timeout_add(
            50,
            [](gpointer data) -> gboolean {
                static_cast<Watch*>(data)->step();
                return G_SOURCE_CONTINUE;
            },
            &watch);
        // A stuck loop fails here rather than at the test runner's limit.
        g_timeout_add_seconds(
            240,
            [](gpointer data) -> gboolean {
                auto* seen = static_cast<Watch*>(data);
                ADD_FAILURE() << "the loop did not end: phase " << seen->phase << ", the page read \""
                              << seen->page_state << "\", the pause mark " << seen->pause_mark();
                std::fflush(stdout);
                std::_Exit(1);
            },
            &watch);
        return success();
    };
    hooks.on_page_call = [&](DesktopShell& app, PageCall& call) {
        answers.answer_elsewhere(call);
        watch.page_loaded = true;
        // Refused, so that whatever the page draws came with a status event.
        if (call.command == "get_status") {
            call.answer(failure("held back by the test"));
            return true;
        }
        return invoke_page_command(app, call);
    };

    auto code = shell->run(build_context(built_in_pages(), built_in_icon_png()), std::move(hooks), {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(watch.phase, 3);
    EXPECT_EQ(watch.marks_seen, (std::vector<int>{0, 1, 0})) << "the mark as the menu's client saw it";
    watch.ender.reset();
    std::lock_guard lock(answers.mutex);
    EXPECT_FALSE(answers.threads.empty());
    answers.threads.clear();
}

}  // namespace
}  // namespace vc

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int const code = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
