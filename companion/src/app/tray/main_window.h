#pragma once
// The window "main" as the tray application handles it: brought forward by the tray, a later
// launch and the start-up, hidden instead of closed. Main thread only.

#include "platform/desktop_shell.h"

namespace vc {

// Brings the window "main" forward: unminimized, shown, focused. Nothing when there is no
// such window.
void show_main_window(DesktopShell& app);

// A close request hides the window instead; other events are left alone.
void on_window_event(AppWindow& window, WindowEvent& event);

}  // namespace vc
