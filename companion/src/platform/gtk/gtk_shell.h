#pragma once
// The GTK module's shell and the parts it is made of. The module hands one shell to the
// program (backend_entry.cc); the tests make theirs directly.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/desktop_shell.h"

namespace vc {

// A new shell on GTK 3 and WebKitGTK. Nothing of GTK is set up before its first call.
std::unique_ptr<DesktopShell> make_gtk_shell();

namespace gtk {

// Queues `task` on the default main context, to run when that context's loop next runs on the
// main thread; never at once on the calling thread, even where no loop runs. Any thread.
void queue_on_main_context(std::function<void()> task);

// The parts behind DesktopShell's members of the same names.
Result<std::shared_ptr<TrayMenu>> make_tray_menu(std::vector<TrayMenuItem> const& items);  // tray_status_notifier.cc
Result<void> make_tray_icon(TrayIconOptions options, std::shared_ptr<TrayMenu> const& menu);
void choose_folder(std::string const& title, std::function<void(FolderChoice)> done);  // folder_picker_gtk.cc
Result<void> open_url(std::string const& url);                                         // url_opener_gio.cc

}  // namespace gtk
}  // namespace vc
