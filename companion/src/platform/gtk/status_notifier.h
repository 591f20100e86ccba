#pragma once
// The tray icon as a StatusNotifierItem on a D-Bus connection (tray_status_notifier.cc). The
// shell keeps its one icon until the process ends; the tests make and drop theirs.

#include <gio/gio.h>

#include <memory>

#include "common/result.h"
#include "platform/desktop_shell.h"

namespace vc::gtk {

// A shown icon. Destroying it takes back all it set up: its objects on the bus (the item and
// its menu), its subscriptions and its pending calls and timers; no callback of its options
// runs after that. The protocol has no call to leave a tray: a tray that still lists the item
// finds nothing at its path.
class StatusNotifierIcon {
public:
    virtual ~StatusNotifierIcon() = default;
};

// Shows `menu` (made by make_tray_menu) as an icon on `bus`, which it keeps a reference to;
// with no bus there is no icon, and that is no failure. The menu always goes on the session
// bus, where libdbusmenu exports it. The failure: the item's object cannot be exported on `bus`, or `menu` is not such
// a menu.
Result<std::unique_ptr<StatusNotifierIcon>> show_status_notifier_icon(TrayIconOptions options,
                                                                      std::shared_ptr<TrayMenu> const& menu,
                                                                      GDBusConnection* bus);

}  // namespace vc::gtk
