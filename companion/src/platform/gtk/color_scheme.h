#pragma once
// The desktop's preferred colour scheme, as the settings portal tells it.

#include <gio/gio.h>

namespace vc::gtk {

// Asks for the dark variant of the theme (GTK's gtk-application-prefer-dark-theme), so that
// the windows' frames turn dark with the page, while the settings portal on `bus` says the
// desktop prefers dark, and follows its changes from then on. Without a portal, or one that
// does not know the setting, GTK's own settings stay as they are. Main thread; once.
void follow_color_scheme(GDBusConnection* bus);

}  // namespace vc::gtk
