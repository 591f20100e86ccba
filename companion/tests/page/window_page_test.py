"""The page in the real program, read and driven through the accessibility bus: what it shows
of the fixture game, and what its buttons and switches change on disk and at the local site.

    window_page_test.py PROGRAM DEMO_SITE OUTPUT_DIR

Run by run_page_tests (an X server, a session bus with its accessibility bus, and a locale
that is not installed).
"""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pyatspi  # noqa: E402
from desktop import ProgramTest, each_node, first_node, node_text, page_drawn, page_texts, program_app, wait_for  # noqa: E402

NOT_FOUND = "Not found: pick the World of Warcraft folder below"
DIALOG_TITLE = "Pick the World of Warcraft folder"
REFRESH_SECONDS = 30  # the page's own refresh


def find_control(role, name, app_name="velmora-companion"):
    """The page's control of that role and name, or None."""
    try:
        app = program_app(app_name)
        return first_node(app, lambda node: node.getRole() == role and node.name == name) if app is not None else None
    except Exception:  # a node that went while being read
        return None


def page_nodes(app_name="velmora-companion"):
    """Every node of the program's page: (role, name, text or None, object attributes)."""
    nodes = []

    def visit(node):
        attributes = dict(a.split(":", 1) for a in node.getAttributes())
        nodes.append((node.getRole(), node.name, node_text(node), attributes))

    each_node(visit, app_name)
    return nodes


def window_picture(window, path):
    """The window's picture, kept at `path`; None while it shows a plain background only."""
    subprocess.run(["import", "-window", str(window.id), path], check=True)
    colours = subprocess.run(["identify", "-format", "%k", path], check=True, capture_output=True, text=True)
    with open(path, "rb") as f:
        return f.read() if int(colours.stdout) > 16 else None


class PageInTheWindow(ProgramTest):
    def setUp(self):
        super().setUp()
        # A second flavor without the add-on beside the fixture's _retail_.
        os.makedirs(os.path.join(self.game, "_classic_", "WTF"))
        self.autostart_entry = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", "velmora-companion.desktop")

    def open_page(self):
        """The mapped window, once the page is drawn in it: the accessibility bus is read only
        after WebKit's page process has registered there (its page process was seen to crash
        when the bus was read while it registered)."""
        window = self.main_window()
        wait_for("the page drawn", lambda: window_picture(window, os.path.join(self.tmp, "first.png")))
        return window

    def wait_for_text(self, fragment):
        try:
            return super().wait_for_text(fragment)
        except AssertionError as error:
            raise AssertionError("%s; %s" % (error, self.page_processes())) from None

    def page_processes(self):
        """Whether each launched program still has its WebKit page process, for a failure."""
        states = []
        for process in self.processes:
            children = subprocess.run(["ps", "-o", "args=", "--ppid", str(process.pid)], capture_output=True, text=True).stdout
            states.append("program %d %s, %s" % (process.pid, "running" if process.poll() is None else "ended",
                                                 "with its page process" if "WebKitWebProcess" in children else
                                                 "without a page process"))
        apps = []
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                apps.append("%s(%d)" % (app.name, app.childCount) if app is not None else "none")
            except Exception as error:  # noqa: BLE001
                apps.append(repr(error))
        return "; ".join(states) + "; accessible applications: " + ", ".join(apps)

    def control(self, role, name):
        return wait_for("the control " + repr(name), lambda: find_control(role, name))

    def press(self, name):
        self.control(pyatspi.ROLE_PUSH_BUTTON, name).queryAction().doAction(0)

    def toggle(self, name):
        self.control(pyatspi.ROLE_CHECK_BOX, name).queryAction().doAction(0)

    def checked(self, name):
        return self.control(pyatspi.ROLE_CHECK_BOX, name).getState().contains(pyatspi.STATE_CHECKED)

    def config(self):
        return self.data_file("config.json") or {}

    def test_the_page_shows_the_game_and_redraws_on_each_status(self):
        self.configure(paused=True, flavor="_retail_")
        self.start_site()
        launched = time.monotonic()
        self.launch()
        window = self.open_page()
        self.wait_for_text(self.game)
        self.wait_for_text("2 sessions (paused)")
        texts = page_texts()
        # The footer's site control, a button, is read by its name (see the test of assistive
        # technology below).
        for text in ("Game folder", "Game version", "Installed (1.4.2)", "Waiting to send", "never", "Nothing yet."):
            self.assertIn(text, texts)
        combo = self.control(pyatspi.ROLE_COMBO_BOX, "Game version")  # named by its label
        options = sorted(combo.getChildAtIndex(0).getChildAtIndex(i).name for i in range(combo.getChildAtIndex(0).childCount))
        self.assertEqual(options, ["_classic_ – no addon", "_retail_"])

        # The worker's status event after a change to the add-on file redraws the page: it comes
        # long before the page's own refresh could have asked.
        self.write_batches(["1733000000-1", "1733000500-2", "1733001000-3"])
        self.wait_for_text("3 sessions (paused)")
        self.assertLess(time.monotonic() - launched, REFRESH_SECONDS, "drawn from the status event")

        # "Upload now" sends even while paused.
        self.press("Upload now")
        wait_for("the batches sent", lambda: (self.data_file("state.json") or {}).get("batches_sent") == 3)
        self.wait_for_text("0 sessions (paused)")
        self.wait_for_text("just now")
        self.assertIn("Boss kills", page_texts())

        # The folder dialog opens over the window; the page keeps answering while it is open,
        # and closing it changes nothing.
        self.press("Change game folder…")
        dialog = wait_for("the folder dialog", lambda: self.screen.mapped(DIALOG_TITLE))[0]
        self.write_batches(["1733000000-1", "1733000500-2", "1733001000-3", "1733001500-4"])
        self.wait_for_text("1 session (paused)")
        self.screen.request_close(dialog)
        wait_for("the dialog to close", lambda: not self.screen.mapped(DIALOG_TITLE))
        self.assertEqual(self.config().get("game_dir"), self.game)
        self.assertEqual(self.screen.mapped("Velmora Companion"), [window])

    def test_the_switches_and_folder_buttons_change_the_settings(self):
        self.configure(paused=False, auctionator=False, flavor="_retail_")
        self.start_site()
        self.launch()
        self.open_page()
        self.wait_for_text(self.game)
        wait_for("the batches sent", lambda: (self.data_file("state.json") or {}).get("batches_sent") == 2)

        self.toggle("Pause uploads")
        wait_for("paused in config.json", lambda: self.config().get("paused") is True)
        self.toggle("Send Auctionator prices")
        wait_for("auctionator in config.json", lambda: self.config().get("auctionator") is True)
        wait_for("both switches drawn on", lambda: self.checked("Pause uploads") and self.checked("Send Auctionator prices"))
        self.toggle("Pause uploads")
        wait_for("resumed in config.json", lambda: self.config().get("paused") is False)

        self.assertFalse(os.path.exists(self.autostart_entry))
        self.toggle("Start at login")
        wait_for("the autostart entry", lambda: os.path.exists(self.autostart_entry))
        with open(self.autostart_entry) as entry:
            self.assertIn("Exec=", entry.read())
        wait_for("the switch drawn on", lambda: self.checked("Start at login"))
        self.toggle("Start at login")
        wait_for("the autostart entry removed", lambda: not os.path.exists(self.autostart_entry))
        wait_for("the switch drawn off", lambda: not self.checked("Start at login"))

        # Find it again forgets the chosen folder; this home has no game to find.
        self.press("Find it again")
        wait_for("the folder forgotten", lambda: self.config().get("game_dir") is None)
        self.wait_for_text(NOT_FOUND)

    def spoken(self, check):
        """The page's nodes once one of them passes check(role, name, text, attributes)."""
        return wait_for("a node of the page", lambda: [n for n in page_nodes() if check(*n)])

    def test_assistive_technology_reads_what_the_page_shows(self):
        self.configure(paused=True, flavor="_retail_")
        site = self.start_site()
        self.launch()
        self.open_page()
        self.wait_for_text("2 sessions (paused)")

        # The version and the site control, both in the footer.
        self.spoken(lambda role, name, text, _: role == pyatspi.ROLE_PARAGRAPH and re.fullmatch(r"v\d+(\.\d+)+.*", text or ""))
        self.control(pyatspi.ROLE_PUSH_BUTTON, "Open corvath.pro")

        # While the site does not answer the worker stays busy: its label is read, in a polite
        # live region.
        def busy_labels():
            return [n for n in page_nodes() if n[0] == pyatspi.ROLE_STATUS_BAR and (n[2] or "").endswith("…")]

        wait_for("the start-up work done", lambda: not busy_labels())
        os.kill(site.process.pid, signal.SIGSTOP)
        try:
            self.press("Upload now")
            busy = self.spoken(lambda role, name, text, attributes: text == "Sending…")[0]
            self.assertEqual((busy[0], busy[3].get("live"), busy[3].get("container-live")),
                             (pyatspi.ROLE_STATUS_BAR, "polite", "polite"))
        finally:
            os.kill(site.process.pid, signal.SIGCONT)
        wait_for("the batches sent", lambda: (self.data_file("state.json") or {}).get("batches_sent") == 2)
        wait_for("the busy label gone", lambda: not busy_labels())

        # The message after the upload, then the errors of a file that does not read, are in
        # live regions.
        message = self.spoken(lambda role, name, text, attributes: attributes.get("container-live") == "polite"
                              and role == pyatspi.ROLE_PARAGRAPH and text)[0]
        self.assertNotIn("Sending", message[2])
        with open(self.saved, "w") as lua:
            lua.write("VelmoraDB = { [\"batches\"] = {\n")
        errors = self.spoken(lambda role, name, text, attributes: role == pyatspi.ROLE_LIST_ITEM and name)
        self.assertEqual({n[3].get("container-live") for n in errors}, {"polite"})

        # The totals: each count cell has its kind as row header and its column's header; the
        # corner, empty on screen, is named.
        table = self.control(pyatspi.ROLE_TABLE, "").queryTable()
        header = lambda node: (node.getRole(), node.name or node.queryText().getText(0, -1))  # noqa: E731
        self.assertEqual([header(table.getColumnHeader(c)) for c in range(table.nColumns)],
                         [(pyatspi.ROLE_COLUMN_HEADER, "Kind"), (pyatspi.ROLE_COLUMN_HEADER, "Last upload"),
                          (pyatspi.ROLE_COLUMN_HEADER, "All")])
        self.assertEqual(header(table.getRowHeader(1)), (pyatspi.ROLE_ROW_HEADER, "Boss kills"))
        self.assertEqual(table.getAccessibleAt(1, 2).queryText().getText(0, -1), "2")

    def picture(self, window, path):
        """Keeps the window's picture once the page has painted the latest status it drew."""
        wait_for("the page to paint its status", page_drawn)
        window_picture(window, path)

    def page_process(self, program):
        """The pid of the program's WebKit page process, or None."""
        listed = subprocess.run(["ps", "-o", "pid=,args=", "--ppid", str(program.pid)], capture_output=True, text=True).stdout
        for line in listed.splitlines():
            pid, _, args = line.strip().partition(" ")
            if "WebKitWebProcess" in args:
                return int(pid)
        return None

    def new_page_process(self, program, old):
        """The program's page process once it is another than `old`."""

        def replaced():
            pid = self.page_process(program)
            return pid if pid not in (None, old) else None

        return wait_for("a new page process", replaced)

    def test_page_processes_that_die_are_replaced_and_the_page_shows_again(self):
        self.configure(paused=True, flavor="_retail_")
        self.start_site()
        program = self.launch()
        window = self.open_page()
        self.wait_for_text("2 sessions (paused)")
        first = wait_for("the page process", lambda: self.page_process(program))
        os.kill(first, signal.SIGKILL)
        killed = time.monotonic()
        second = self.new_page_process(program, first)
        # The second death 2 s after the first, well within the pause between two reloads:
        # its reload is put off to the end of the pause, not dropped.
        time.sleep(max(0.0, killed + 2 - time.monotonic()))
        os.kill(second, signal.SIGKILL)
        self.assertLess(time.monotonic() - killed, 5, "the second death came within the pause")
        self.new_page_process(program, second)
        after = os.path.join(self.tmp, "after.png")
        wait_for("the page drawn again", lambda: window_picture(window, after))
        self.picture(window, after)
        self.wait_for_text("2 sessions (paused)")
        self.assertIsNone(program.poll(), "the program runs on")

    def test_screenshots_in_the_light_and_the_dark_scheme(self):
        self.configure(flavor="_retail_")
        self.start_site()
        for scheme, theme in (("light", None), ("dark", "Adwaita:dark")):
            env = dict(self.env)
            env.pop("GTK_THEME", None)
            if theme:
                env["GTK_THEME"] = theme
            program = self.launch(env=env)
            window = self.open_page()
            self.wait_for_text(self.game)
            wait_for("the totals", lambda: "Boss kills" in page_texts())
            self.wait_for_text("0 sessions")
            self.picture(window, os.path.join(self.output_dir, "window-%s.png" % scheme))
            # And at the smallest size the window allows.
            subprocess.run(["xdotool", "windowsize", str(window.id), "360", "420"], check=True)
            wait_for("the smallest size", lambda: self.screen.geometry(window)[2:] == (360, 420))
            self.picture(window, os.path.join(self.output_dir, "window-%s-360x420.png" % scheme))
            program.kill()
            program.wait()
            wait_for("the window to go", lambda: not self.screen.windows("Velmora Companion"))


if __name__ == "__main__":
    ProgramTest.program, ProgramTest.site_program, ProgramTest.output_dir = sys.argv[1:4]
    os.makedirs(ProgramTest.output_dir, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)
