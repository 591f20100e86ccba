#include "app/tray/tray_app.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/tray/app_context.h"
#include "app/tray/page_commands.h"
#include "app/tray/tray_menu.h"
#include "app/worker/shell_services.h"
#include "app/worker/worker.h"
#include "platform/autostart.h"

namespace vc {
namespace {

// What the worker reaches of the shell, over the application handle. Called on the worker
// thread; the shell's emit is safe there.
class WorkerShell final : public ShellServices {
public:
    explicit WorkerShell(DesktopShell& app) : app_(app) {}

    Result<bool> start_with_session() override { return autostart_enabled(); }
    Result<void> emit(std::string_view event, std::string const& payload) override {
        app_.emit(std::string(event), payload);
        return success();
    }
    std::shared_ptr<Shared> managed_shared() override { return app_.state<Shared>(); }

private:
    DesktopShell& app_;
};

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
    // The worker keeps this for as long as the process runs.
    auto* worker_shell = new WorkerShell(app);
    auto worker = start_worker(*worker_shell, shared);
    if (!worker) return failure(worker.error());
    worker->detach();
    if (!started_at_log_on) show_main_window(app);
    return success();
}

void show_main_window(DesktopShell& app) {
    AppWindow* window = app.window(kMainWindow);
    if (window == nullptr) return;
    window->unminimize();
    window->show();
    window->focus();
}

void on_window_event(AppWindow& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested) return;
    event.prevent_close();
    window.hide();
}

void on_second_instance(DesktopShell& app, std::vector<std::string> const&, std::string const&) {
    show_main_window(app);
}

void run_app(Result<DesktopShell*> shell, bool started_at_log_on, std::vector<std::string> const& args) {
    if (!shell) {
        std::fprintf(stderr, "the companion app: %s\n", shell.error().c_str());
        end_process(1);
    }
    AppCallbacks setup;
    setup.on_second_instance = on_second_instance;
    setup.setup = [started_at_log_on](DesktopShell& app) { return setup_tray(app, started_at_log_on); };
    setup.on_window_event = on_window_event;
    setup.on_page_call = invoke_page_command;
    auto code = (*shell)->run(build_context_on_thread(), std::move(setup), args);
    if (!code) {
        std::fprintf(stderr, "the companion app: %s\n", code.error().c_str());
        end_process(1);
    }
    end_process(*code);
}

}  // namespace vc
