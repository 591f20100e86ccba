"""Helpers of the desktop tests: the program started as a user starts it, in a temporary
home with a fixture game and the local test site, read through X and the accessibility bus.

The tests run inside dbus-run-session and xvfb-run (see run_desktop_tests); every wait polls
for a state until a deadline, so a loaded machine only makes them slower.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import warnings

import pyatspi
from gi.repository import GLib
from Xlib import X, display, protocol

WAIT_SECONDS = 60
warnings.filterwarnings("ignore", category=DeprecationWarning, module="pyatspi")
TITLE = "Velmora Companion"


def wait_for(what, check, seconds=WAIT_SECONDS):
    """The first true value of check(), polled until the deadline; fails the test after it."""
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def pumped(check):
    """check() after the GLib main context has handled what waits: for a test that serves a
    D-Bus service of its own to the program."""
    def run():
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        return check()
    return run


class Screen:
    """The X server's top-level windows. With no window manager a window's position and size
    are those the program gave it."""

    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.width = self.display.screen().width_in_pixels
        self.height = self.display.screen().height_in_pixels

    def windows(self, title):
        found = []
        for window in self.root.query_tree().children:
            try:
                if window.get_wm_name() == title:
                    found.append(window)
            except Exception:  # gone while looking
                pass
        return found

    def mapped(self, title):
        return [w for w in self.windows(title) if w.get_attributes().map_state == X.IsViewable]

    def geometry(self, window):
        g = window.get_geometry()
        return g.x, g.y, g.width, g.height

    def icon_size(self, window):
        """The size of the first image of the window's icon, or None."""
        icon = window.get_full_property(self.display.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        return (icon.value[0], icon.value[1]) if icon else None

    def request_close(self, window):
        """What a window manager sends for the frame's close button: WM_DELETE_WINDOW."""
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.display.flush()

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], check=True)


def program_app(app_name="velmora-companion"):
    """The program's application node on the accessibility bus, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == app_name:
            return app
    return None


def children(node):
    return (child for child in (node.getChildAtIndex(i) for i in range(node.childCount)) if child is not None)


def first_node(node, matches):
    """The first node at or below `node`, in document order, for which matches(node) holds, or None."""
    if matches(node):
        return node
    for child in children(node):
        found = first_node(child, matches)
        if found is not None:
            return found
    return None


def each_node(visit, app_name="velmora-companion"):
    """Calls visit(node) for every node of the program's accessibility tree, in document order."""

    def walk(node):
        visit(node)
        for child in children(node):
            walk(child)

    try:
        app = program_app(app_name)
        if app is not None:
            walk(app)
    except Exception:  # an application or a node that left while being read
        pass


def node_text(node):
    """The node's text, or None when it has no text interface."""
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        return None


def page_texts(app_name="velmora-companion"):
    """Every text of the program's page as the accessibility bus shows it, in document order."""
    texts = []

    def visit(node):
        text = node_text(node)
        if text is not None and text.strip():
            texts.append(text.replace("\ufffc", "").strip())

    each_node(visit, app_name)
    return texts


def page_drawn(app_name="velmora-companion"):
    """Whether the program's page has been painted since it drew its latest status: the page
    marks its status busy from each record it draws until then. False while there is no page."""

    def busy(node):
        return node.getState().contains(pyatspi.STATE_BUSY) or any(busy(child) for child in children(node))

    try:
        app = program_app(app_name)
        page = first_node(app, lambda node: node.getRole() == pyatspi.ROLE_DOCUMENT_WEB) if app is not None else None
        return page is not None and not busy(page)
    except Exception:  # a node that went while being read
        return False


class Site:
    """The local test site (vc-demo-site): registers, takes uploads, runs until its input closes."""

    def __init__(self, program):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        self.url = "http://127.0.0.1:%d" % self.port

    def stop(self):
        self.process.communicate(timeout=WAIT_SECONDS)  # closes its input first


BATCH = '["%s"] = { ["kills"] = { { ["npc"] = %d, ["zone"] = "Molten Core" } } },'


def saved_variables(batch_ids):
    lines = "\n".join(BATCH % (batch, n + 1) for n, batch in enumerate(batch_ids))
    return 'VelmoraDB = {\n["addon"] = "1.4.2",\n["batches"] = {\n%s\n},\n}\n' % lines


class ProgramTest(unittest.TestCase):
    """A temporary home, data folder and Wine prefix; a game folder with one flavor and one
    account holding two batches, chosen in config.json."""

    program = None  # set by the test script from its arguments
    site_program = None
    output_dir = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vc-desktop-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.data = os.path.join(self.tmp, "data")
        self.game = os.path.join(self.tmp, "World of Warcraft")
        self.saved = os.path.join(self.game, "_retail_", "WTF", "Account", "ALICE", "SavedVariables", "Velmora.lua")
        addon = os.path.join(self.game, "_retail_", "Interface", "AddOns", "Velmora")
        for folder in (self.data, addon, os.path.dirname(self.saved), os.path.join(self.tmp, "home"), os.path.join(self.tmp, "wine")):
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(addon, "Velmora.toc"), "w") as toc:
            toc.write("## Interface: 110002\n## Title: Velmora\n## Version: 1.4.2\n")
        self.write_batches(["1733000000-1", "1733000500-2"])
        self.env = dict(os.environ)
        self.env.update(HOME=os.path.join(self.tmp, "home"), VC_HOME=self.data, WINEPREFIX=os.path.join(self.tmp, "wine"),
                        XDG_CONFIG_HOME=os.path.join(self.tmp, "home", ".config"),
                        XDG_DATA_HOME=os.path.join(self.tmp, "home", ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.tmp, "home", ".cache"))
        self.env.pop("VC_SITE", None)
        self.screen = Screen()
        self.addCleanup(self.screen.display.close)
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.communicate(timeout=WAIT_SECONDS)

    def write_batches(self, batch_ids):
        # Written beside the file and renamed over it, as the game does.
        with open(self.saved + ".tmp", "w") as lua:
            lua.write(saved_variables(batch_ids))
        os.replace(self.saved + ".tmp", self.saved)

    def configure(self, **settings):
        settings.setdefault("game_dir", self.game)
        with open(os.path.join(self.data, "config.json"), "w") as config:
            json.dump(settings, config)

    def start_site(self):
        site = Site(self.site_program)
        self.addCleanup(site.stop)
        self.env["VC_SITE"] = site.url
        return site

    def launch(self, *args, env=None):
        process = subprocess.Popen([self.program, *args], env=env or self.env, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.processes.append(process)
        return process

    def run_to_end(self, *args, env=None):
        process = self.launch(*args, env=env)
        out, err = process.communicate(timeout=WAIT_SECONDS)
        return process.returncode, out, err

    def main_window(self):
        return wait_for("the window to be mapped", lambda: self.screen.mapped(TITLE))[0]

    def wait_for_text(self, fragment):
        """The first text of the page that holds `fragment`, once there is one."""
        seen = []

        def found():
            seen[:] = page_texts()
            return next((text for text in seen if fragment in text), None)

        try:
            return wait_for("the page to show " + repr(fragment), found)
        except AssertionError as error:
            if self.output_dir:
                self.screen.screenshot(os.path.join(self.output_dir, "shell-failed-%s.png" % self._testMethodName))
            raise AssertionError("%s; the page shows %r" % (error, seen)) from None

    def data_file(self, name):
        try:
            with open(os.path.join(self.data, name)) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None
