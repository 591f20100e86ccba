#pragma once
// The tray application: one instance per user session with its window "main", its page and
// the background worker. Everything here runs on the main thread, inside the shell's hooks.

#include <memory>
#include <string>
#include <vector>

#include "app/worker/shared.h"
#include "common/result.h"
#include "platform/desktop_shell.h"

namespace vc {

// Builds the context on its own thread, runs `shell` (the desktop the program loaded, or why it
// could not) with the hooks below and ends the process: with the exit code asked for (0 from
// "Quit"), or, when there is no shell or it cannot start, with "the companion app: " and the
// failure on standard error and code 1. A later launch hands itself over to the running
// instance and ends with 0. `args` are the arguments after the program's path; only
// `started_at_log_on` is taken from them.
[[noreturn]] void run_app(Result<DesktopShell*> shell, bool started_at_log_on, std::vector<std::string> const& args);

// The shell's set-up hook: makes Shared the managed state, builds the tray, starts the worker
// thread "companion" and shows the window unless the program was started at log-on. The
// failure (the tray or the worker cannot be set up) stops the start-up.
Result<void> setup_tray(DesktopShell& app, bool started_at_log_on);

// Brings the window "main" forward: unminimized, shown, focused. Nothing when there is no
// such window.
void show_main_window(DesktopShell& app);

// A close request hides the window instead; other events are left alone.
void on_window_event(AppWindow& window, WindowEvent& event);

// A later launch, whatever its arguments and folder: the window comes forward.
void on_second_instance(DesktopShell& app, std::vector<std::string> const& args, std::string const& cwd);

}  // namespace vc
