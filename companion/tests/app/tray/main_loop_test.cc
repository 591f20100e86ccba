// The GTK shell's main loop with the real worker publishing into it from its own thread: each
// status emitted to the page, the "Pause uploads" mark set through run_on_main_thread, the
// page's calls answered from other threads (where the last copy of each answer goes too), and
// the loop ended from the worker's thread. Built with ThreadSanitizer, this is where the
// program's threads meet the main loop. Needs an X server (run under xvfb-run); skipped without.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/tray/app_context.h"
#include "app/tray/built_in_files.h"
#include "app/tray/main_window.h"
#include "app/tray/page_commands.h"
#include "app/tray/tray_menu.h"
#include "app/worker/shared.h"
#include "app/worker/worker.h"
#include "platform/desktop_shell.h"
#include "platform/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

// The statuses the worker publishes once the page has loaded; the loop ends after them.
constexpr int kStatusesAfterLoad = 12;

// The worker's view of the running shell, counting the statuses it hands over.
class CountingHooks final {
public:
    explicit CountingHooks(DesktopShell& shell) : shell_(shell) {}

    void emit(std::string event, std::string payload) {
        bool const status = event == "status";
        shell_.emit(std::move(event), std::move(payload));
        if (status && page_loaded.load() && ++after_load == kStatusesAfterLoad) shell_.exit(0);
    }

    std::atomic<bool> page_loaded = false;
    std::atomic<int> after_load = 0;

private:
    DesktopShell& shell_;
};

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

TEST(ShellMainLoop, AWorkerPublishesIntoTheRunningLoopAndEndsIt) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    test::TempDir tmp;
    test::EnvGuard home("HOME", (tmp / "home").string()), data("VC_HOME", (tmp / "data").string()),
        wine("WINEPREFIX", (tmp / "wine").string()), xdg_data("XDG_DATA_HOME", (tmp / "xdg-data").string()),
        xdg_config("XDG_CONFIG_HOME", (tmp / "xdg-config").string()),
        site("VC_SITE", "http://127.0.0.1:9"),          // nothing listens there
        bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);  // the only instance, a tray without a host

    // Never freed, like the program's: the worker may reach it until it has stopped.
    static DesktopShell* const shell = make_gtk_shell().release();
    CountingHooks hooks(*shell);
    AnswerThreads answers;
    std::shared_ptr<Shared> shared;
    std::optional<WorkerThread> worker;

    AppCallbacks setup;
    setup.setup = [&](DesktopShell& app) -> Result<void> {
        shared = std::make_shared<Shared>();
        app.manage(shared);
        if (auto tray = setup_tray_menu(app, shared); !tray) return tray;
        auto started = start_worker(
            shared, [&](std::string event, std::string payload) { hooks.emit(std::move(event), std::move(payload)); },
            [] { return Result<bool>(false); });
        if (!started) return failure(started.error());
        worker.emplace(std::move(*started));
        show_main_window(app);
        // A stuck loop fails here rather than at the test runner's limit.
        g_timeout_add_seconds(
            240,
            [](gpointer) -> gboolean {
                ADD_FAILURE() << "the worker's statuses did not end the loop";
                std::_Exit(1);
            },
            nullptr);
        return success();
    };
    setup.on_page_call = [&](DesktopShell& app, PageCall& call) {
        answers.answer_elsewhere(call);
        bool const handled = invoke_page_command(app, call);
        if (call.command == "get_status" && !hooks.page_loaded.exchange(true)) {
            // Each command makes the worker publish again.
            for (int i = 0; i < kStatusesAfterLoad; ++i) {
                send_engine_command(*shared,
                                    i % 3 == 2 ? WorkerCommand{Refresh{}} : WorkerCommand{SetPaused{i % 3 == 0}});
            }
        }
        return handled;
    };

    auto code = shell->run(build_context(embedded_pages(), embedded_icon_png()), std::move(setup), {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(hooks.page_loaded.load());
    EXPECT_GE(hooks.after_load.load(), kStatusesAfterLoad);
    worker.reset();  // stops the worker and waits for it
    std::lock_guard lock(answers.mutex);
    EXPECT_FALSE(answers.threads.empty());
    answers.threads.clear();
}

}  // namespace
}  // namespace vc
