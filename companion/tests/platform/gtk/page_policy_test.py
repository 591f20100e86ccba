"""The shell's page rules, seen from a page: the policy header, the script bridge, new windows
and the alert box, with the probe program's own page (vc-shell-probe).

    page_policy_test.py PROBE
"""

import json
import subprocess
import sys
import unittest

from desktop import WAIT_SECONDS, Screen, wait_for


class PagePolicy(unittest.TestCase):
    probe = None

    def test_the_page_gets_only_what_the_policy_and_the_bridge_allow(self):
        screen = Screen()
        self.addCleanup(screen.display.close)
        process = subprocess.Popen([self.probe], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end, process)
        report = json.loads(process.stdout.readline())
        expected = {
            "inline_script": False,
            "inline_handler": False,
            "inline_style": False,
            "attribute_style": False,
            "sheet_style": True,
            "data_image": True,
            "remote_image": False,
            "remote_fetch": False,
            "new_window": False,
            "echo": {"answer": {"list": [1, None], "text": "<b>\u00e9</b>"}},
            "echo_without_arguments": {"answer": {}},
            "failing": {"refused": "probe failure"},
            "unknown": {"refused": "Command plugin:opener|open_url not found"},
            "emit": {"answer": None},
            "event": {"event": "probe", "payload": {"from": "another thread"}},
        }
        self.assertEqual(report, expected)

        # The page's alert is a native message box over the window; the page's script goes on
        # once it is closed, and the probe then ends.
        boxes = wait_for("the alert box", lambda: len(screen.mapped("Shell probe")) == 2 and screen.mapped("Shell probe"))
        main = [w for w in boxes if screen.geometry(w)[2:] == (400, 300)]
        self.assertEqual(len(main), 1)
        box = next(w for w in boxes if w not in main)
        screen.request_close(box)
        self.assertEqual(process.wait(timeout=WAIT_SECONDS), 0)

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
        process.communicate(timeout=WAIT_SECONDS)


if __name__ == "__main__":
    PagePolicy.probe = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
