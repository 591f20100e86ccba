/*
 * Brings the "main" window forward by unminimizing, showing and focusing it, and turns a close
 * request into hiding it.
 */
#include "app/tray/main_window.h"

#include "app/tray/app_context.h"

namespace vc {

void show_main_window(DesktopShell& app) {
    AppWindow* window = app.window(kMainWindow);
    if (window == nullptr) return;
    window->unminimize();
    window->show();
    window->focus();
}

void on_window_event(AppWindow& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested) return;
    // The close is cancelled first, so the window is only hidden and the process keeps running.
    event.prevent_close();
    window.hide();
}

}  // namespace vc
