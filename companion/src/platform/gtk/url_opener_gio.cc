// Opening an address through GIO: the handler the desktop's settings (mimeapps.list) give for
// its scheme, started with the display's launch context so that it comes to the front.

#include <gdk/gdk.h>
#include <gio/gio.h>

#include "platform/gtk/gtk_shell.h"

namespace vc::gtk {

Result<void> GtkShell::open_url(std::string const& url) {
    GAppLaunchContext* context = nullptr;
    if (GdkDisplay* display = gdk_display_get_default()) {
        context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    }
    GError* error = nullptr;
    bool opened = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    if (context != nullptr) g_object_unref(context);
    if (opened) return success();
    std::string text = "cannot open " + url + ": " + (error != nullptr ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    return failure(text);
}

}  // namespace vc::gtk
