"""The page in WebKitGTK: WebKitWebDriver drives the MiniBrowser over a local server that serves
the page files under the program's security policy, with a stub in place of the script bridge
(stub_bridge.js) that records the calls and answers the status records the tests give.

    page_test.py UI_DIR BUILTIN_SITE OUTPUT_DIR

Run by run_page_tests, which gives it an X server of its own and the en_US locale.
"""

import base64
import contextlib
import copy
import hashlib
import http.server
import os
import sys
import threading
import time
import unittest
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select
from selenium.webdriver.webkitgtk.options import Options

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop import wait_for  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"
DRIVER = "/usr/bin/WebKitWebDriver"
HERE = os.path.dirname(os.path.abspath(__file__))

UI_DIR = BUILTIN_SITE = OUTPUT_DIR = None  # from the arguments

NOW = 1_750_000_000  # the page's clock in the tests that read times, Unix seconds
NOT_FOUND = "Not found: pick the World of Warcraft folder below"


def script_hash(script):
    """The policy's hash of main.js: SHA-256 of its bytes with CR LF as LF, in Base64."""
    digest = hashlib.sha256(script.replace(b"\r\n", b"\n")).digest()
    return "'sha256-" + base64.b64encode(digest).decode() + "'"


def policy():
    """The security policy the program serves its pages under."""
    with open(os.path.join(UI_DIR, "main.js"), "rb") as f:
        hashed = script_hash(f.read())
    return "default-src 'self' velmora:; style-src 'self'; script-src 'self' %s; img-src 'self' data:" % hashed


# Added to the page by /inline.html: none of it may run or apply under the policy.
INLINE = (
    '<script>window.__inline_script = true;</script>'
    '<style>#upload { visibility: hidden; }</style>'
)
INLINE_BODY = '<p id="inline-styled" style="display: none">styled inline</p>'


class PageServer:
    """Serves the page files from UI_DIR, the stub bridge put in before main.js, and a frame
    of 360 by 420 around the page. Every answer but the frame's carries the policy (unless
    ?csp=0); every path asked for is kept."""

    def __init__(self):
        self.requested = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = urllib.parse.parse_qs(url.query)
                server.requested.append(url.path)
                body, mime = server.file(url.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", mime)
                self.send_header("Cache-Control", "no-store")
                if url.path != "/frame.html" and query.get("csp") != ["0"]:
                    self.send_header("Content-Security-Policy", policy())
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.base = "http://127.0.0.1:%d" % self.httpd.server_port

    @staticmethod
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    def page(self, inline=False):
        html = self.read(os.path.join(UI_DIR, "index.html")).decode()
        main = '<script src="main.js" defer></script>'
        assert main in html
        html = html.replace(main, '<script src="stub.js"></script>\n  ' + main)
        if inline:
            html = html.replace("</head>", INLINE + "</head>").replace("<body>", "<body>" + INLINE_BODY)
        return html.encode()

    def file(self, path):
        if path == "/index.html":
            return self.page(), "text/html; charset=utf-8"
        if path == "/inline.html":
            return self.page(inline=True), "text/html; charset=utf-8"
        if path == "/frame.html":
            return (b'<!DOCTYPE html><html><body><iframe id="page" src="index.html" width="360" height="420" '
                    b'frameborder="0"></iframe></body></html>'), "text/html; charset=utf-8"
        if path == "/stub.js":
            return self.read(os.path.join(HERE, "stub_bridge.js")), "text/javascript"
        if path in ("/main.js", "/style.css"):
            mime = "text/javascript" if path.endswith(".js") else "text/css"
            return self.read(os.path.join(UI_DIR, path[1:])), mime
        return None, None

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def start_browser():
    options = Options()
    options.binary_location = MINIBROWSER
    options.add_argument("--automation")
    return webdriver.WebKitGTK(executable_path=DRIVER, options=options)


def painted(browser):
    """Returns once the page has painted what it drew (for a screenshot)."""
    browser.execute_async_script("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));")


def flavor(name, preferred=False, addon=True, selected=False):
    return {"name": name, "path": "/games/World of Warcraft/" + name, "preferred": preferred, "selected": selected,
            "addon_installed": addon, "addon_version": "1.4.2" if addon else None, "pack_version": None}


# A record as the worker publishes it: one flavor in use with the add-on, nothing waiting.
BASE = {
    "version": "0.2.3", "site": "https://corvath.pro", "game_dir": "/games/World of Warcraft",
    "flavors": [flavor("_retail_", preferred=True, selected=True)], "flavor": "_retail_",
    "addon_installed": True, "addon_version": "1.4.2", "pack_version": "12", "accounts": 1, "queued": 0,
    "refused": 0, "registered": True, "install": None, "last_upload": None, "last_message": None,
    "totals": {}, "last_counts": {}, "batches_sent": 0, "auctionator": False, "send_hotfix": True,
    "hotfix_last": None, "hotfix_message": None, "paused": False, "autostart": False, "busy": None,
    "retry_in": None, "errors": [],
}


def record(**changes):
    r = copy.deepcopy(BASE)
    r.update(changes)
    return r


# What the tests read of the page: for each id its text, whether it is hidden, disabled and
# checked; the select's options; the totals rows; the error items and any element inside them.
SNAPSHOT = """
const ids = ["busy", "game-dir", "flavor-label", "flavor-row", "addon", "pack", "queued", "last-upload",
  "message", "errors", "upload", "totals-none", "totals", "autostart", "paused", "auctionator", "send_hotfix",
  "hotfix-message", "pick", "find", "install-id-row", "install-id", "log-section", "log", "site", "version"];
const shot = {};
for (const id of ids) {
  const e = document.getElementById(id);
  shot[id] = {text: e.textContent, hidden: e.hidden, disabled: !!e.disabled, checked: !!e.checked};
}
const select = document.getElementById("flavor");
shot.options = [...select.options].map((o) => [o.value, o.textContent]);
shot.chosen = select.selectedIndex;
shot.rows = [...document.querySelectorAll("#totals tbody tr")].map((r) => [...r.cells].map((c) => c.textContent));
shot.error_items = [...document.querySelectorAll("#errors li")].map((li) => li.textContent);
shot.error_markup = document.querySelectorAll("#errors li *").length;
return shot;
"""


class Page(unittest.TestCase):
    """One browser for the tests of this class; each test loads the page afresh."""

    @classmethod
    def setUpClass(cls):
        cls.server = PageServer()
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()

    def load(self, path="/index.html"):
        self.browser.get(self.server.base + path)
        wait_for("main.js to start", lambda: self.js("return window.__STUB__ && __STUB__.intervals.length > 0"))

    def js(self, script, *args):
        return self.browser.execute_script(script, *args)

    def calls(self):
        return self.js("return __STUB__.calls")

    def show(self, status):
        """Emits the record as the "status" event and reads the page after it."""
        self.js("__STUB__.emit('status', arguments[0])", status)
        return self.snapshot()

    def snapshot(self):
        return self.js(SNAPSHOT)

    def freeze_clock(self, seconds):
        self.js("Date.now = () => arguments[0]", seconds * 1000)

    def test_the_page_before_its_first_record(self):
        self.load()
        page = self.snapshot()
        self.assertEqual(self.browser.title, "Velmora Companion")
        self.assertEqual(self.js("return document.documentElement.lang"), "en")
        expected = {
            "busy": ("", True), "game-dir": ("Looking…", False), "flavor-label": ("Game version", True),
            "flavor-row": ("", True), "addon": ("–", False), "pack": ("–", False), "queued": ("–", False),
            "last-upload": ("–", False), "message": ("", True), "errors": ("", True), "upload": ("Upload now", False),
            "totals-none": ("Nothing yet.", False), "hotfix-message": ("", False),
            "pick": ("Change game folder…", False), "find": ("Find it again", False),
            "install-id-row": ("Install id: . Send it to us to have your uploads deleted.", True),
            "version": ("", False),
        }
        for key, (text, hidden) in expected.items():
            self.assertEqual(page[key]["text"], text, key)
            self.assertEqual(page[key]["hidden"], hidden, key)
        self.assertTrue(page["totals"]["hidden"])
        self.assertTrue(page["log-section"]["hidden"])
        self.assertEqual(self.js("return document.querySelector('#log-section .hint.log-hint').textContent"),
                         "Also in companion-debug.log in the companion's data folder.")
        self.assertEqual(page["options"], [])
        self.assertEqual(self.js("return [...document.querySelectorAll('#totals thead th')].map((c) => c.textContent)"),
                         ["", "Last upload", "All"])
        labels = self.js("return [...document.querySelectorAll('label.toggle')].map((l) => [l.querySelector('input').id, l.textContent])")
        self.assertEqual(labels, [["autostart", " Start at login"], ["paused", " Pause uploads"],
                                  ["auctionator", " Send Auctionator prices"],
                                  ["send_hotfix", " Send the game's item cache (reveals hidden items)"]])
        self.assertEqual(self.js("return [...document.querySelectorAll('h2')].map((h) => h.textContent)"),
                         ["Status", "Sent so far", "Settings", "Log (debug build)"])
        host = urllib.parse.urlsplit(BUILTIN_SITE).hostname
        self.assertEqual(page["site"]["text"], "Open " + host)
        # At load: the debug log asked for, the status asked for and the 30-second refresh set.
        self.assertEqual(sorted(self.js("return __STUB__.commands()")), ["debug_log", "get_status"])
        self.assertEqual(self.js("return __STUB__.intervals.map((i) => i[0])"), [30000])

    def test_a_status_answer_is_drawn_and_every_refresh_asks_again(self):
        self.load()
        self.js("__STUB__.answerStatus(arguments[0])", record(queued=2))
        wait_for("the answer drawn", lambda: self.snapshot()["queued"]["text"] == "2 sessions")
        self.js("__STUB__.intervals[0][1]()")  # the 30-second timer fires
        self.assertEqual(self.js("return __STUB__.commands()").count("get_status"), 2)
        self.js("__STUB__.status = arguments[0]; __STUB__.intervals[0][1]()", record(queued=3))
        wait_for("the refreshed record drawn", lambda: self.snapshot()["queued"]["text"] == "3 sessions")

    def test_the_page_ends_on_the_newest_record_whatever_order_answers_and_events_come_in(self):
        # The records of a tick of "Pause uploads" with nothing waiting, then of two batches
        # come in, and what the page shows of each: the queued text, the switch.
        records = {"unpaused": (record(paused=False), "0 sessions", False),
                   "paused": (record(paused=True), "0 sessions (paused)", True),
                   "two": (record(queued=2, paused=True), "2 sessions (paused)", True)}
        cases = [
            # (steps: "call" the 30-second refresh asks, ("answer", n, name) the n-th get_status
            #  call answered, the load's being 0, ("event", name); the record shown at the end)
            # An answer held back while a newer record's event is drawn, then let go.
            (["call", ("event", "paused"), ("answer", 1, "unpaused")], "paused"),
            ([("event", "paused"), ("answer", 0, "unpaused")], "paused"),
            # Two calls answered in reverse order: the later call's record wins; in order too.
            (["call", "call", ("answer", 2, "paused"), ("answer", 1, "unpaused")], "paused"),
            (["call", "call", ("answer", 1, "unpaused"), ("answer", 2, "paused")], "paused"),
            # An event, then the answer of a call made after it: the answer is drawn.
            ([("event", "unpaused"), "call", ("answer", 1, "paused")], "paused"),
            # An event between two calls: the first call's answer is dropped, the second's drawn,
            # whichever comes first.
            (["call", ("event", "paused"), "call", ("answer", 1, "unpaused"), ("answer", 2, "two")], "two"),
            (["call", ("event", "paused"), "call", ("answer", 2, "two"), ("answer", 1, "unpaused")], "two"),
            # Events after a drawn answer are drawn as they come.
            (["call", ("answer", 1, "unpaused"), ("event", "paused"), ("event", "two")], "two"),
            # The answer of a call made before the last event is dropped even when its record is
            # newer: that record's event is still on its way.
            (["call", ("event", "unpaused"), ("event", "paused"), ("answer", 1, "two")], "paused"),
        ]
        for steps, last in cases:
            with self.subTest(steps=steps):
                self.load()
                for step in steps:
                    if step == "call":
                        script, arguments = "__STUB__.intervals[0][1]()", []
                    elif step[0] == "answer":
                        script, arguments = "__STUB__.answerCall(arguments[0], arguments[1])", [step[1], records[step[2]][0]]
                    else:
                        script, arguments = "__STUB__.emit('status', arguments[0])", [records[step[1]][0]]
                    # Each step a script of its own; what it settles runs before the next.
                    self.browser.execute_async_script(script + "; setTimeout(arguments[arguments.length - 1])", *arguments)
                page = self.snapshot()
                _, queued, paused = records[last]
                self.assertEqual((page["queued"]["text"], page["paused"]["checked"]), (queued, paused))

    def test_render_rules(self):
        self.load()
        retail = flavor("_retail_", preferred=True, selected=True)
        classic = flavor("_classic_", addon=False)
        cases = [
            # (what changes in the record, {id: expected text}, {id: expected hidden})
            ({}, {"game-dir": "/games/World of Warcraft", "addon": "Installed (1.4.2)", "pack": "12",
                  "queued": "0 sessions", "last-upload": "never", "version": "v0.2.3", "busy": ""},
             {"flavor-label": True, "flavor-row": True, "busy": True, "message": True, "errors": True,
              "install-id-row": True, "totals-none": False, "totals": True}),
            ({"game_dir": None}, {"game-dir": NOT_FOUND}, {}),
            ({"game_dir": ""}, {"game-dir": NOT_FOUND}, {}),
            ({"queued": 1}, {"queued": "1 session"}, {}),
            ({"queued": 2}, {"queued": "2 sessions"}, {}),
            ({"queued": 1234567}, {"queued": "1,234,567 sessions"}, {}),
            ({"queued": 2, "paused": True, "retry_in": 300}, {"queued": "2 sessions (paused)"}, {}),
            ({"queued": 2, "retry_in": 0}, {"queued": "2 sessions (trying again in 0 min)"}, {}),
            ({"queued": 2, "retry_in": 60}, {"queued": "2 sessions (trying again in 1 min)"}, {}),
            ({"queued": 2, "retry_in": 61}, {"queued": "2 sessions (trying again in 2 min)"}, {}),
            ({"queued": 1, "retry_in": 3 * 86400}, {"queued": "1 session (trying again in 4,320 min)"}, {}),
            ({"addon_version": None}, {"addon": "Installed"}, {}),
            ({"addon_installed": False, "pack_version": None}, {"addon": "Not installed", "pack": "–"}, {}),
            ({"addon_installed": False, "flavors": [], "flavor": None, "pack_version": None},
             {"addon": "–", "pack": "–"}, {}),
            ({"pack_version": None}, {"pack": "none yet"}, {}),
            ({"last_message": "Sent 3 sessions"}, {"message": "Sent 3 sessions"}, {"message": False}),
            ({"last_message": ""}, {"message": ""}, {"message": True}),
            ({"busy": "Sending"}, {"busy": "Sending…"}, {"busy": False}),
            ({"busy": ""}, {"busy": ""}, {"busy": True}),
            ({"install": "5f0c-77ab"}, {"install-id": "5f0c-77ab"}, {"install-id-row": False}),
            ({"install": None}, {"install-id": ""}, {"install-id-row": True}),
            ({"send_hotfix": True, "hotfix_last": None}, {"hotfix-message": ""}, {}),
            ({"send_hotfix": False, "hotfix_last": NOW - 120}, {"hotfix-message": ""}, {}),
            ({"send_hotfix": True, "hotfix_last": NOW - 120}, {"hotfix-message": "Last sent 2 min ago."}, {}),
            ({"flavors": [retail, classic]}, {}, {"flavor-label": False, "flavor-row": False}),
            ({"version": ""}, {"version": "v"}, {}),
        ]
        self.freeze_clock(NOW)
        for changes, texts, hidden in cases:
            page = self.show(record(**changes))
            for key, text in texts.items():
                self.assertEqual(page[key]["text"], text, (changes, key))
            for key, value in hidden.items():
                self.assertEqual(page[key]["hidden"], value, (changes, key))

    def test_the_status_is_busy_from_each_record_until_it_is_painted(self):
        self.load()
        busy = "return document.getElementById('status').getAttribute('aria-busy')"
        for status in (record(), record(queued=3)):
            self.assertEqual(self.js("__STUB__.emit('status', arguments[0]); " + busy, status), "true")
            wait_for("the record painted", lambda: self.js(busy) is None)

    def test_while_no_frame_runs_one_frame_waits_for_every_record(self):
        # A hidden window runs no animation frames: here the page's frames are held back and
        # run one at a time by the test.
        self.load()
        self.js("window.__frames = []; window.requestAnimationFrame = (f) => __frames.push(f);")
        busy = "return document.getElementById('status').getAttribute('aria-busy')"
        next_frame = "const f = __frames.shift(); f(performance.now()); return __frames.length"
        for queued in range(1, 21):
            self.js("__STUB__.emit('status', arguments[0])", record(queued=queued))
        self.assertEqual(self.js("return __frames.length"), 1, "one frame waits, not one per record")
        # The frame after the drawing comes before its paint: one more, then the status is painted.
        self.assertEqual(self.js(next_frame), 1)
        self.assertEqual(self.js(busy), "true")
        # A record drawn between the two asks for one frame more, and no second one waits.
        self.js("__STUB__.emit('status', arguments[0])", record(queued=21))
        self.assertEqual(self.js("return __frames.length"), 1)
        self.assertEqual(self.js(next_frame), 1)
        self.assertEqual(self.js(busy), "true")
        self.assertEqual(self.js(next_frame), 0)
        self.assertIsNone(self.js(busy))
        self.assertEqual(self.snapshot()["queued"]["text"], "21 sessions")

    def test_busy_disables_the_three_buttons_and_its_end_enables_them(self):
        self.load()
        buttons = ("upload", "pick", "find")
        page = self.show(record(busy="Sending"))
        self.assertEqual([page[b]["disabled"] for b in buttons], [True] * 3)
        before = len(self.calls())
        for b in buttons:
            self.browser.find_element("id", b).click()
        self.assertEqual(len(self.calls()), before, "a disabled button sends nothing")
        page = self.show(record(busy=None))
        self.assertEqual([page[b]["disabled"] for b in buttons], [False] * 3)
        self.assertTrue(page["busy"]["hidden"])

    def test_flavors_become_options_marked_and_selected(self):
        self.load()
        page = self.show(record(flavors=[flavor("_retail_", preferred=True), flavor("_classic_", addon=False, selected=True),
                                          flavor("_ptr_ <b>x</b>", preferred=True, addon=False)]))
        self.assertEqual(page["options"], [["_retail_", "_retail_ (Velmora)"], ["_classic_", "_classic_ – no addon"],
                                           ["_ptr_ <b>x</b>", "_ptr_ <b>x</b> (Velmora) – no addon"]])
        self.assertEqual(page["chosen"], 1)
        # Rebuilt on every record: one flavor hides the row and leaves one option.
        page = self.show(record())
        self.assertEqual(page["options"], [["_retail_", "_retail_ (Velmora)"]])
        self.assertTrue(page["flavor-row"]["hidden"])

    def test_totals_rows_follow_the_kinds_table(self):
        self.load()
        cases = [
            ({"loot": 0, "kills": 0}, {"loot": 5}, []),
            ({}, {"npcs": 3}, []),
            ({"kills": 0, "npcs": 12}, {"kills": 4, "npcs": 2}, [["Creatures", "2", "12"]]),
            ({"mystery": 9, "auctionator": 1234567, "loot": 7, "quests": 1},
             {"auctionator": 1000, "mystery": 1},
             [["Loot sources", "0", "7"], ["Quests", "0", "1"], ["Auctionator items", "1,000", "1,234,567"]]),
            ({k: 1 for k in ["character", "tooltips", "auctions", "givers", "quests", "trainers", "vendors", "npcs",
                             "kills", "loot", "auctionator"]}, {},
             [[label, "0", "1"] for label in ["Loot sources", "Boss kills", "Creatures", "Vendors", "Trainers", "Quests",
                                              "Quest givers", "Auction prices", "Tooltips", "Character records",
                                              "Auctionator items"]]),
        ]
        for totals, last, rows in cases:
            page = self.show(record(totals=totals, last_counts=last))
            self.assertEqual(page["rows"], rows, totals)
            self.assertEqual(page["totals-none"]["hidden"], bool(rows), totals)
            self.assertEqual(page["totals"]["hidden"], not rows, totals)

    def test_ago_reads_times_as_words(self):
        self.load()
        cases = [
            # (milliseconds past NOW on the page's clock, last_upload, text)
            (0, None, "never"), (0, 0, "never"), (0, NOW - 30, "just now"), (0, NOW - 59, "just now"),
            (500, NOW - 59, "1 min ago"),  # 59.5 seconds: halves go up
            (499, NOW - 59, "just now"), (0, NOW - 60, "1 min ago"), (0, NOW - 90, "2 min ago"),
            (0, NOW - 3599, "60 min ago"), (0, NOW - 3600, "1 h ago"), (0, NOW - 5399, "1 h ago"),
            (0, NOW - 5400, "2 h ago"), (0, NOW - 86399, "24 h ago"), (0, NOW + 500, "just now"),
            (0, NOW + 86400 * 3, "just now"),
        ]
        for ms, t, text in cases:
            self.js("Date.now = () => arguments[0]", NOW * 1000 + ms)
            self.assertEqual(self.show(record(last_upload=t))["last-upload"]["text"], text, (ms, t))
        self.freeze_clock(NOW)
        for t in (NOW - 86400, NOW - 2 * 86400, 1_000_000_000):
            local = self.js("return new Date(arguments[0] * 1000).toLocaleString()", t)
            self.assertRegex(local, r"\d")
            self.assertEqual(self.show(record(last_upload=t))["last-upload"]["text"], local, t)

    def test_texts_from_the_status_stay_text(self):
        self.load()
        markup = '<img src=x onerror="window.__injected=1"><b>bold</b> & <i>'
        page = self.show(record(errors=[markup, "second <script>window.__injected=2</script>"], game_dir=markup,
                                last_message=markup, install=markup, busy="<b>Sending</b>"))
        self.assertEqual(page["error_items"], [markup, "second <script>window.__injected=2</script>"])
        self.assertEqual(page["error_markup"], 0)
        self.assertFalse(page["errors"]["hidden"])
        for key in ("game-dir", "message", "install-id"):
            self.assertEqual(page[key]["text"], markup, key)
        self.assertEqual(page["busy"]["text"], "<b>Sending</b>…")
        self.assertIsNone(self.js("return window.__injected ?? null"))
        self.assertEqual(self.js("return document.querySelectorAll('img, b, i, script:not([src])').length"), 0)
        self.assertTrue(self.show(record())["errors"]["hidden"])

    def test_live_regions_stay_in_the_page_and_hear_only_what_changed(self):
        self.load()
        regions = {"busy": "[role=status]", "message": "[role=status]", "errors": "[aria-live=polite]"}
        # Each region is there while its content is hidden: what appears in it is then heard.
        self.show(record())
        for element_id, selector in regions.items():
            self.assertTrue(self.js("""
                const region = document.getElementById(arguments[0]).parentElement.closest(arguments[1]);
                for (let e = region; e; e = e.parentElement) if (getComputedStyle(e).display === "none") return false;
                return region !== null;""", element_id, selector), element_id)
        self.js("""
            window.__heard = [];
            for (const id of ["busy", "message", "errors"]) {
              new MutationObserver(() => __heard.push(id)).observe(document.getElementById(id),
                {childList: true, characterData: true, subtree: true});
            }""")
        busy = record(busy="Sending", last_message="Sent 2 sessions.", errors=["Lua parse error", "second"])
        self.show(busy)
        self.show(busy)  # the same record again, as the 30-second refresh brings it
        self.show(record(busy="Sending", last_message="Sent 2 sessions.", errors=["Lua parse error", "third"]))
        self.show(record(busy="Sending", last_message="Sent 3 sessions.", errors=["Lua parse error", "third"]))
        heard = self.js("return [...new Set(__heard)].map((id) => [id, __heard.filter((h) => h === id).length])")
        # One change each from the first record, then the error list once and the message once.
        self.assertEqual(sorted(heard), [["busy", 1], ["errors", 2], ["message", 2]])

    def test_settings_follow_the_record(self):
        self.load()
        keys = ("autostart", "paused", "auctionator", "send_hotfix")
        for on in (set(), {"paused", "auctionator"}, set(keys)):
            page = self.show(record(**{k: k in on for k in keys}))
            self.assertEqual({k for k in keys if page[k]["checked"]}, on)

    def test_each_control_invokes_its_command_then_refreshes(self):
        self.load()
        self.show(record(flavors=[flavor("_retail_", selected=True), flavor("_classic_")], send_hotfix=True))
        actions = [
            (lambda: self.click("upload"), ["upload_now", {}]),
            (lambda: self.click("pick"), ["pick_folder", {}]),
            (lambda: self.click("find"), ["find_folder", {}]),
            (lambda: Select(self.browser.find_element("id", "flavor")).select_by_value("_classic_"),
             ["set_flavor", {"name": "_classic_"}]),
            (lambda: self.click("autostart"), ["set_setting", {"key": "autostart", "value": True}]),
            (lambda: self.click("paused"), ["set_setting", {"key": "paused", "value": True}]),
            (lambda: self.click("auctionator"), ["set_setting", {"key": "auctionator", "value": True}]),
            (lambda: self.click("send_hotfix"), ["set_setting", {"key": "send_hotfix", "value": False}]),
            (lambda: self.click("paused"), ["set_setting", {"key": "paused", "value": False}]),
            (lambda: self.click("site"), ["open_site", {}]),
        ]
        for act, call in actions:
            before = len(self.calls())
            act()
            wait_for("%s and the refresh after it" % call[0], lambda: len(self.calls()) >= before + 2)
            self.assertEqual(self.calls()[before:], [call, ["get_status", None]])

    def test_the_footer_site_control_never_navigates(self):
        self.load()
        start = self.browser.current_url
        self.assertEqual(self.js("const e = document.getElementById('site'); return [e.tagName, e.type]"),
                         ["BUTTON", "button"])
        self.click("site")
        wait_for("open_site", lambda: ["open_site", {}] in self.calls())
        # A native button: the space bar and Enter press it, each once.
        for key in (Keys.SPACE, Keys.ENTER):
            before = self.calls().count(["open_site", {}])
            self.browser.find_element("id", "site").send_keys(key)
            wait_for("open_site by the key", lambda: self.calls().count(["open_site", {}]) == before + 1)
        time.sleep(0.3)
        self.assertEqual(self.calls().count(["open_site", {}]), 3)
        self.assertEqual(self.browser.current_url, start)
        self.assertEqual(self.js("return [scrollY, location.hash]"), [0, ""])

    def test_a_refused_action_shows_its_failure_and_the_next_record_sets_the_switch_back(self):
        self.load()
        self.show(record(autostart=False))
        self.js("__STUB__.failures.set_setting = 'cannot write the autostart entry: <Permission denied>'")
        before = len(self.calls())
        self.click("autostart")
        alert = wait_for("the alert", self.alert)
        self.assertEqual(alert.text, "cannot write the autostart entry: <Permission denied>")
        alert.accept()
        self.assertEqual(self.calls()[before:], [["set_setting", {"key": "autostart", "value": True}]],
                         "no refresh after a failure")
        self.assertTrue(self.snapshot()["autostart"]["checked"], "the switch keeps the user's flip")
        self.assertFalse(self.show(record(autostart=False))["autostart"]["checked"])

    def test_no_debug_log_in_this_build(self):
        self.load()
        page = self.snapshot()
        self.assertTrue(page["log-section"]["hidden"])
        self.assertEqual(page["log"]["text"], "")

    def test_a_debug_log_shows_its_lines_and_keeps_the_last_thousand(self):
        self.load("/index.html?log=2")
        wait_for("the log section", lambda: not self.snapshot()["log-section"]["hidden"])
        self.assertEqual(self.snapshot()["log"]["text"], "line 0\nline 1\n")
        self.js("for (let i = 2; i < 1005; i++) __STUB__.emit('log', '<i>line ' + i + '</i>')")
        lines = self.snapshot()["log"]["text"].split("\n")
        self.assertEqual(len(lines), 1001)  # a thousand lines and the empty text after the last
        self.assertEqual((lines[0], lines[-2]), ("<i>line 5</i>", "<i>line 1004</i>"))
        self.assertTrue(self.js("const b = document.getElementById('log');"
                                "return b.scrollHeight - b.scrollTop - b.clientHeight <= 4"), "kept at its end")
        self.click("log-clear")
        self.assertEqual(self.snapshot()["log"]["text"], "")

    def test_the_policy_keeps_inline_script_and_style_out(self):
        # Without the header the same page runs them: the checks below can see them.
        self.load("/inline.html?csp=0")
        self.assertTrue(self.js("return window.__inline_script === true"))
        self.assertEqual(self.js("return getComputedStyle(document.getElementById('upload')).visibility"), "hidden")
        self.load("/inline.html")
        self.assertIsNone(self.js("return window.__inline_script ?? null"))
        self.assertEqual(self.js("return getComputedStyle(document.getElementById('upload')).visibility"), "visible")
        self.assertNotEqual(self.js("return getComputedStyle(document.getElementById('inline-styled')).display"), "none")
        self.show(record(queued=4))
        self.assertEqual(self.snapshot()["queued"]["text"], "4 sessions", "main.js and style.css still load")

    def test_the_page_asks_for_nothing_but_its_own_files(self):
        self.server.requested.clear()
        self.load()
        self.show(record(totals={"loot": 3}, errors=["x"], install="id"))
        self.assertLessEqual(set(self.server.requested), {"/index.html", "/stub.js", "/main.js", "/style.css",
                                                         "/favicon.ico"})

    @contextlib.contextmanager
    def smallest_window(self):
        """The page in a frame of the window's smallest size, 360 by 420."""
        self.browser.get(self.server.base + "/frame.html")
        self.browser.switch_to.frame(self.browser.find_element("id", "page"))
        try:
            wait_for("main.js to start", lambda: self.js("return window.__STUB__ && __STUB__.intervals.length > 0"))
            self.assertEqual(self.js("return [innerWidth, innerHeight]"), [360, 420])
            yield
        finally:
            self.browser.switch_to.default_content()

    def line_breaks(self, element_id):
        """Where the element's text goes on to a new line: [offset in its text, the character
        before the break, the character after it] for each break."""
        return self.js("""
            const walker = document.createTreeWalker(document.getElementById(arguments[0]), NodeFilter.SHOW_TEXT);
            const breaks = [];
            let offset = 0, top = null, before = "";
            for (let node; (node = walker.nextNode()); ) {
              for (let i = 0; i < node.length; i++, offset++) {
                const range = document.createRange();
                range.setStart(node, i);
                range.setEnd(node, i + 1);
                const boxes = range.getClientRects(), box = boxes[boxes.length - 1];  // the last: a first
                // character of a line can also get a box at the end of the line before
                if (box && box.width > 0) {
                  if (top !== null && box.top > top + 1) breaks.push([offset, before, node.data[i]]);
                  top = box.top;
                }
                before = node.data[i];
              }
            }
            return breaks;""", element_id)

    def test_messages_wrap_between_words_and_paths_at_their_separators(self):
        long_name = "VeryLongFolderNameWithoutAnySpace" * 2
        cases = [
            # (game_dir, the characters a line may end with, the one name that may break inside)
            (None, " ", None),
            ("/home/someone/.wine/drive_c/Program Files (x86)/World of Warcraft/_classic_era_", " /", None),
            ("Z:\\home\\someone\\Games\\World of Warcraft\\_classic_era_ptr_", " \\", None),
            ("/games/" + long_name + "/World of Warcraft", " /", long_name),
        ]
        with self.smallest_window():
            for game_dir, ends, name in cases:
                page = self.show(record(game_dir=game_dir))
                text = page["game-dir"]["text"]
                self.assertEqual(text, game_dir or NOT_FOUND)
                breaks = self.line_breaks("game-dir")
                self.assertTrue(breaks, "the text fills more than one line: %r" % text)
                inside = range(text.find(name) + 1, text.find(name) + len(name)) if name else range(0)
                for offset, before, after in breaks:
                    if before not in ends:
                        self.assertIn(offset, inside, "%r broken at %d: %r" % (text, offset, before + after))
                if name:
                    self.assertTrue(any(offset in inside for offset, _, _ in breaks), "the long name broken")
            message = "Sent 12 sessions; the site took them all and asked for the World of Warcraft folder again"
            self.show(record(last_message=message, errors=[message]))
            for element_id in ("message", "errors"):
                breaks = self.line_breaks(element_id)
                self.assertTrue(breaks, element_id)
                self.assertEqual({before for _, before, _ in breaks}, {" "}, (element_id, breaks))

    def test_the_game_version_label_and_its_select_share_a_line(self):
        with self.smallest_window():
            self.show(record(flavors=[flavor("_retail_", preferred=True, selected=True), flavor("_classic_", addon=False)]))
            label, select = self.js("""
                const range = document.createRange();
                range.selectNodeContents(document.getElementById("flavor-label"));
                const text = range.getBoundingClientRect(), box = document.getElementById("flavor").getBoundingClientRect();
                return [(text.top + text.bottom) / 2, (box.top + box.bottom) / 2];""")
            # The select's one line of text sits in its middle: the same middle, the same baseline.
            self.assertAlmostEqual(label, select, delta=1)

    def test_nothing_breaks_the_layout_at_the_smallest_window(self):
        with self.smallest_window():
            long_path = "/" + "VeryLongFolderNameWithoutAnySpace" * 12 + "/World of Warcraft"
            huge = 18_000_000_000_000_000
            nasty = record(
                game_dir=long_path, busy="Checking the item cache", queued=987654321, retry_in=40 * 86400,
                last_message="<b>" + "x" * 400 + "</b>", errors=["<error %d> %s" % (i, "y" * (i % 90)) for i in range(300)],
                totals={k: huge for k in ["loot", "kills", "npcs", "auctionator"]},
                last_counts={k: huge for k in ["loot", "kills", "npcs", "auctionator"]},
                install="i" * 200, hotfix_last=1, flavors=[flavor("_retail_" + "r" * 150, selected=True),
                                                             flavor("_classic_" + "c" * 150, addon=False)])
            page = self.show(nasty)
            self.assertEqual(len(page["error_items"]), 300)
            overflow = self.js("""
                const width = document.documentElement.clientWidth;
                const out = [];
                if (document.documentElement.scrollWidth > width) out.push("page " + document.documentElement.scrollWidth);
                for (const e of document.querySelectorAll("body *")) {
                  const box = e.getBoundingClientRect();
                  if (box.width > 0 && (box.right > width + 0.5 || box.left < -0.5)) out.push((e.id || e.tagName) + " " + box.right);
                }
                return out;""")
            self.assertEqual(overflow, [])
            painted(self.browser)
            self.browser.switch_to.default_content()
            self.browser.save_screenshot(os.path.join(OUTPUT_DIR, "page-360x420.png"))

    def click(self, element_id):
        self.browser.find_element("id", element_id).click()

    def alert(self):
        try:
            alert = self.browser.switch_to.alert
            alert.text  # present
            return alert
        except NoAlertPresentException:
            return None


def luminance(colour):
    """The relative luminance of an opaque CSS rgb() colour."""
    parts = colour[colour.index("(") + 1:-1].split(",")
    assert len(parts) == 3 or float(parts[3]) == 1, "not opaque: " + colour
    linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in (float(p) / 255 for p in parts[:3])]
    return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]


def contrast(a, b):
    """The contrast ratio of two colours, from 1 to 21."""
    light, dark = sorted((luminance(a), luminance(b)), reverse=True)
    return (light + 0.05) / (dark + 0.05)


class Schemes(unittest.TestCase):
    """The colour sets follow the system's scheme (GTK's dark theme variant)."""

    seen = {}  # dark: what colours() read, so that each scheme's browser starts once

    def colours(self, dark):
        if dark not in self.seen:
            self.seen[dark] = self.read_colours(dark)
        return self.seen[dark]

    def read_colours(self, dark):
        env = dict(os.environ)
        if dark:
            os.environ["GTK_THEME"] = "Adwaita:dark"
        else:
            os.environ.pop("GTK_THEME", None)
        try:
            browser = start_browser()
        finally:
            os.environ.clear()
            os.environ.update(env)
        server = PageServer()
        try:
            browser.get(server.base + "/index.html")
            wait_for("main.js", lambda: browser.execute_script("return window.__STUB__ && __STUB__.intervals.length > 0"))
            browser.execute_script("__STUB__.emit('status', arguments[0])",
                                   record(errors=["Lua parse error at byte 12: expected a value"], queued=3,
                                          flavors=[flavor("_retail_", preferred=True, selected=True),
                                                   flavor("_classic_", addon=False)], autostart=True,
                                          install="5f0c-77ab", totals={"loot": 1200, "kills": 3},
                                          last_counts={"loot": 20}, last_upload=int(time.time()) - 300))
            painted(browser)
            browser.save_screenshot(os.path.join(OUTPUT_DIR, "page-dark.png" if dark else "page-light.png"))
            return browser.execute_script("""
                const c = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
                return [c("body", "backgroundColor"), c("section", "backgroundColor"), c("body", "color"),
                        c("#errors", "color"), c("#upload", "backgroundColor"), c("#site", "color"),
                        c("dt", "color")];"""), browser.execute_script("""
                const c = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
                return {card: c("section", "backgroundColor"),
                        "unticked box border": c("#auctionator:not(:checked)", "borderTopColor"),
                        "ticked box": c("#send_hotfix:checked", "backgroundColor"),
                        "select border": c("#flavor", "borderTopColor"),
                        // Only a control that the page draws itself shows these colours.
                        drawn: [c("#auctionator", "appearance"), c("#flavor", "appearance")]};""")
        finally:
            browser.quit()
            server.stop()

    def test_controls_stand_out_from_the_card_in_both_sets(self):
        for dark in (False, True):
            _, colours = self.colours(dark)
            card = colours.pop("card")
            self.assertEqual(colours.pop("drawn"), ["none", "none"])
            for control, colour in colours.items():
                self.assertGreaterEqual(contrast(colour, card), 3, "%s %s on %s, dark %s" % (control, colour, card, dark))

    def test_light_and_dark_sets(self):
        self.assertEqual(self.colours(dark=False)[0], ["rgb(247, 247, 245)", "rgb(255, 255, 255)", "rgb(29, 29, 31)",
                                                    "rgb(180, 35, 24)", "rgb(26, 107, 82)", "rgb(26, 107, 82)",
                                                    "rgb(107, 107, 112)"])
        self.assertEqual(self.colours(dark=True)[0], ["rgb(24, 25, 26)", "rgb(34, 35, 37)", "rgb(236, 236, 236)",
                                                   "rgb(255, 138, 128)", "rgb(63, 174, 134)", "rgb(63, 174, 134)",
                                                   "rgb(154, 154, 160)"])


if __name__ == "__main__":
    UI_DIR, BUILTIN_SITE, OUTPUT_DIR = sys.argv[1:4]
    os.makedirs(OUTPUT_DIR, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2)  # then the tests to run, if named
