"""The tray application as a user starts it: its window, its page and its one instance.

    window_test.py PROGRAM DEMO_SITE OUTPUT_DIR
"""

import os
import socket
import subprocess
import sys
import time
import unittest

from desktop import TITLE, ProgramTest, page_drawn, wait_for

PAGE_KEPT_HIDDEN = 60  # seconds a hidden window keeps its page and WebKit's processes


class Window(ProgramTest):
    def test_shown_centered_with_its_size_and_limits_and_the_page_follows_the_status(self):
        self.configure(paused=True)  # the batches stay queued
        self.start_site()
        program = self.launch()
        window = self.main_window()
        x, y, width, height = self.screen.geometry(window)
        self.assertEqual((width, height), (440, 680))
        self.assertEqual((x, y), ((self.screen.width - 440) // 2, (self.screen.height - 680) // 2))
        hints = window.get_wm_normal_hints()
        self.assertEqual((hints.min_width, hints.min_height), (360, 420))
        self.assertFalse(hints.flags & 32, "no maximum size")  # PMaxSize
        self.assertEqual(len(self.screen.windows(TITLE)), 1)
        self.assertEqual(self.screen.icon_size(window), (32, 32), "the icon built into the program")

        # The page as get_status and the worker's status events draw it; the bridge's events
        # themselves are the page-rules test's.
        self.wait_for_text(self.game)
        self.wait_for_text("2 sessions")
        self.write_batches(["1733000000-1", "1733000500-2", "1733001000-3"])
        self.wait_for_text("3 sessions")
        self.screen.screenshot(os.path.join(self.output_dir, "shell-window.png"))
        self.assertIsNone(program.poll())

    def test_close_request_hides_and_a_second_launch_brings_it_back(self):
        self.configure(paused=True)
        self.start_site()
        first = self.launch("--help", "--unknown-option", "stray")  # every argument is ignored
        window = self.main_window()
        self.screen.request_close(window)
        wait_for("the window to be hidden", lambda: not self.screen.mapped(TITLE))
        self.assertIsNone(first.poll(), "closing only hides")

        self.assertEqual(self.run_to_end("--autostart", "--unknown-option", "a file")[0], 0)
        self.main_window()
        self.assertEqual(len(self.screen.windows(TITLE)), 1, "no second window")
        self.assertIsNone(first.poll())

    def test_autostart_keeps_the_window_hidden_until_a_second_launch(self):
        self.configure()
        self.start_site()
        self.launch("--autostart")
        # The worker starts at the end of the set-up, after the window would have been shown:
        # once it has sent the batches, a window that was to be shown would be mapped.
        wait_for("the batches to be sent", lambda: (self.data_file("state.json") or {}).get("batches_sent") == 2)
        self.assertEqual(self.screen.mapped(TITLE), [])
        self.assertEqual(self.run_to_end()[0], 0)
        self.main_window()

    def webkit_processes(self, program, kind="WebKitWebProcess"):
        """The pids of the program's live WebKit processes of `kind` (by default the page's)."""
        listed = subprocess.run(["ps", "-o", "pid=,stat=,args=", "--ppid", str(program.pid)], capture_output=True,
                                text=True).stdout
        return [int(line.split()[0]) for line in listed.splitlines()
                if kind in line and not line.split()[1].startswith("Z")]

    def page_processes(self, program):
        return self.webkit_processes(program)

    def network_processes(self, program):
        return self.webkit_processes(program, "WebKitNetworkProcess")

    def test_the_page_and_network_processes_live_only_while_the_window_is_shown(self):
        self.configure(paused=True)
        self.start_site()
        program = self.launch("--autostart")
        wait_for("the start-up pass", lambda: self.data_file("queue.json"))
        time.sleep(2)  # a page made at start-up would have its processes by now
        self.assertEqual(self.page_processes(program), [], "none for a window never shown")
        self.assertEqual(self.network_processes(program), [])

        self.assertEqual(self.run_to_end()[0], 0)
        self.main_window()
        wait_for("the page drawn", page_drawn)
        self.assertEqual(len(self.page_processes(program)), 1)
        self.assertEqual(len(self.network_processes(program)), 1)

        self.screen.request_close(self.main_window())
        hidden = time.monotonic()
        wait_for("the page process to go", lambda: not self.page_processes(program), seconds=PAGE_KEPT_HIDDEN + 60)
        self.assertGreater(time.monotonic() - hidden, PAGE_KEPT_HIDDEN - 5, "kept a while first")
        wait_for("the network process to go", lambda: not self.network_processes(program))
        self.assertEqual(len(self.screen.windows(TITLE)), 1, "the window stays")

        self.assertEqual(self.run_to_end()[0], 0)
        self.main_window()
        wait_for("the page drawn again", page_drawn)
        self.wait_for_text("2 sessions")
        self.screen.screenshot(os.path.join(self.output_dir, "shell-window-shown-again.png"))
        self.assertEqual(len(self.page_processes(program)), 1)
        self.assertEqual(len(self.network_processes(program)), 1)
        self.assertIsNone(program.poll())

    def test_quit_ends_with_zero_while_the_worker_works_and_leaves_whole_files(self):
        self.configure()
        self.start_site()
        program = self.launch()
        self.main_window()
        subprocess.run(["gdbus", "call", "--session", "--dest", "pro.corvath.velmora", "--object-path",
                        "/pro/corvath/velmora", "--method", "org.gtk.Actions.Activate", "quit", "[]", "{}"],
                       check=True, stdout=subprocess.DEVNULL, env=self.env)
        self.assertEqual(program.wait(timeout=60), 0)
        for name in os.listdir(self.data):
            if name.endswith(".json"):
                self.assertIsNotNone(self.data_file(name), name + " is whole")

    def test_a_stalled_site_leaves_the_window_and_the_page_answering(self):
        self.configure()
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)  # takes connections, never answers
        silent.settimeout(60)
        self.addCleanup(silent.close)
        self.env["VC_SITE"] = "http://127.0.0.1:%d" % silent.getsockname()[1]
        self.launch()
        window = self.main_window()
        connection, _ = silent.accept()  # the worker now waits for the registration's answer
        self.addCleanup(connection.close)
        self.wait_for_text(self.game)  # get_status answers the worker's first record
        self.screen.request_close(window)
        wait_for("the window to be hidden", lambda: not self.screen.mapped(TITLE))
        self.assertEqual(self.run_to_end()[0], 0)
        self.main_window()


class StartUp(ProgramTest):
    def test_without_a_session_bus_it_runs_alone_and_starts_no_bus(self):
        self.configure(paused=True)
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(runtime)
        for address in (None, "unix:path=" + os.path.join(runtime, "nobody-listens")):
            env = dict(self.env, XDG_RUNTIME_DIR=runtime)
            env.pop("DBUS_SESSION_BUS_ADDRESS")
            if address:
                env["DBUS_SESSION_BUS_ADDRESS"] = address
            program = self.launch(env=env)
            self.main_window()
            # dbus-launch, which GLib would run to start a bus, notes the bus in the home folder.
            self.assertFalse(os.path.exists(os.path.join(env["HOME"], ".dbus")), address)
            program.kill()
            program.wait()
            wait_for("the window to go", lambda: not self.screen.windows(TITLE))

    def test_without_a_display_it_fails_with_its_message(self):
        env = dict(self.env)
        env.pop("DISPLAY")
        env.pop("WAYLAND_DISPLAY", None)
        code, _, err = self.run_to_end(env=env)
        self.assertEqual(code, 1)
        self.assertIn("the companion app: cannot open the display\n", err)


if __name__ == "__main__":
    ProgramTest.program, ProgramTest.site_program, ProgramTest.output_dir = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
