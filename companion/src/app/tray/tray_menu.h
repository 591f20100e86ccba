#pragma once
// The tray icon's menu and its handlers. Main thread only, like every hook of the shell.

#include <memory>
#include <string_view>
#include <vector>

#include "app/worker/shared.h"
#include "common/result.h"
#include "platform/desktop_shell.h"

namespace vc {

// The icon's id; the worker thread's name "companion" is another thing.
inline constexpr char kTrayIconId[] = "main";
// The menu's item ids, as a click reports them.
inline constexpr char kTrayOpen[] = "open";
inline constexpr char kTrayUpload[] = "upload";
inline constexpr char kTrayPause[] = "pause";
inline constexpr char kTrayQuit[] = "quit";

// The tray menu, its "Pause uploads" item in `shared` and the tray icon.
Result<void> setup_tray_menu(DesktopShell& app, std::shared_ptr<Shared> const& shared);

// "Open", "Upload now", the check item "Pause uploads" (off), a separator and "Quit", in
// display order; all enabled, none with an access key.
std::vector<TrayMenuItem> tray_menu_items();

// One click on a menu item, by its id compared exactly: "upload" sends UploadNow; "pause"
// sends SetPaused with the opposite of the latest published status's `paused` (not of the
// check mark); "open" brings the window forward; "quit" ends the application with code 0.
// Any other id does nothing.
void on_tray_menu_event(DesktopShell& app, std::string_view id);

// The tray is about to show the menu: the main window's page is prepared (made while the
// window is hidden), as Open may follow.
void on_tray_menu_opening(DesktopShell& app);

// A left click on the icon (reported on the button's release) brings the window forward;
// every other event (another button, the wheel) is ignored.
void on_tray_icon_event(DesktopShell& app, TrayIconEvent const& event);

}  // namespace vc
