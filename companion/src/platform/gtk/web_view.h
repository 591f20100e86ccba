#pragma once
// The window's WebKitWebView: the page files served from the program's own scheme with the
// policy header, navigation kept to that origin, the script bridge and native alert boxes.
// Main thread only.

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "platform/desktop_shell.h"

namespace vc::gtk {

// A call from the page, with its answer to be given exactly once (see PageCall).
using PageCallHandler = std::function<void(PageCall&)>;

// A web view inside `window` that shows `start_page` of the program's origin; page calls go
// to `on_call`. The view belongs to the window. It has a WebKit context of its own that serves
// the program's scheme and keeps no web data, and that goes with it, WebKit's network process
// with it.
GtkWidget* create_web_view(GtkWindow* window, AppContext const& context, std::string const& start_page,
                           PageCallHandler on_call);

// Takes the view out of its window and lets it go, its page process with it: a reload that
// waits for the end of the pause after a page process ended is dropped, and none follows.
void destroy_web_view(GtkWidget* web_view);

// Hands `event` and its JSON payload to the page's listeners.
void emit_to_page(GtkWidget* web_view, std::string const& event, std::string const& payload_json);

}  // namespace vc::gtk
