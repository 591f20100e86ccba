"""A bare WebKit view, the floor of the tray benchmark's show-to-drawn figures:

    page_floor.py

Makes a hidden window, prints "ready" once its main loop runs, and on a line on its standard
input makes a web view of the same WebKit as the program's (WebKitGTK 4.1 on GTK 3) in the
window, loads a page of one paragraph into it and shows the window, all in that one turn of the
main loop. The paragraph is busy (aria-busy) until the frame after the one that follows the
page's script, as the program's status is after it draws a record, so that the benchmark reads
it being drawn the same way, through the accessibility bus, under the name "vc-page-floor".
Ends when its standard input closes.
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

NAME = "vc-page-floor"

PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Floor</title></head>
<body><p id="mark" aria-busy="true">One paragraph of text, drawn once.</p>
<script>
requestAnimationFrame(() => requestAnimationFrame(() => document.getElementById("mark").removeAttribute("aria-busy")));
</script></body></html>
"""


def main():
    GLib.set_prgname(NAME)
    Gtk.init(None)
    window = Gtk.Window(title=NAME)
    window.set_default_size(440, 680)  # the program's window
    window.connect("delete-event", lambda *_: Gtk.main_quit())

    def on_input(channel, condition):
        line = channel.readline()
        if not line:
            Gtk.main_quit()
            return False
        if window.get_child() is None:
            view = WebKit2.WebView()
            window.add(view)
            view.load_html(PAGE, "about:blank")
            window.show_all()
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()


if __name__ == "__main__":
    main()
