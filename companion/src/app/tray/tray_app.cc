#include "app/tray/tray_app.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "app/tray/app_context.h"
#include "app/tray/main_window.h"
#include "app/tray/page_commands.h"
#include "app/tray/tray_menu.h"
#include "app/worker/worker.h"
#include "platform/autostart.h"

namespace vc {
namespace {

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // The worker thread is never waited for: the process ends here whatever it is doing, and
    // the data folder's files stay whole since each is replaced by a rename.
    std::_Exit(code);
}

}  // namespace

Result<void> setup_tray(DesktopShell& app, bool started_at_log_on) {
    auto shared = std::make_shared<Shared>();
    app.manage(shared);  // set-up runs once, so this is the one managed Shared
    if (auto tray = setup_tray_menu(app, shared); !tray) return tray;
    // The shell's emit may be called from the worker's thread; the shell outlives it.
    auto worker = start_worker(shared, std::bind_front(&DesktopShell::emit, &app), autostart_enabled);
    if (!worker) return failure(worker.error());
    worker->detach();
    if (!started_at_log_on) show_main_window(app);
    return success();
}

void on_second_instance(DesktopShell& app, std::vector<std::string> const&, std::string const&) {
    show_main_window(app);
}

void run_app(Result<DesktopShell*> shell, bool started_at_log_on, std::vector<std::string> const& args) {
    if (!shell) {
        std::fprintf(stderr, "the companion app: %s\n", shell.error().c_str());
        end_process(1);
    }
    AppCallbacks hooks;
    hooks.on_second_instance = on_second_instance;
    hooks.setup = [started_at_log_on](DesktopShell& app) { return setup_tray(app, started_at_log_on); };
    hooks.on_window_event = on_window_event;
    hooks.on_page_call = invoke_page_command;
    auto code = (*shell)->run(build_context_on_thread(), std::move(hooks), args);
    if (!code) {
        std::fprintf(stderr, "the companion app: %s\n", code.error().c_str());
        end_process(1);
    }
    end_process(*code);
}

}  // namespace vc
