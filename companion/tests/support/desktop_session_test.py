"""The desktop tests' session runner: a bus that starts the accessibility bus and nothing of the
host's, the command's exit status, and nothing left once it returns, neither its scratch
folder, with what was mounted in it, nor a process that left the command's session.

    desktop_session_test.py
"""

import os
import subprocess
import tempfile
import time
import unittest

SESSION = os.path.join(os.path.dirname(os.path.realpath(__file__)), "desktop_session")

# Run inside the session; notes what it saw in $OUT, then leaves a mount and a daemon behind.
COMMAND = r"""
echo "$XDG_RUNTIME_DIR" >"$OUT/runtime"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.ListActivatableNames >"$OUT/activatable"
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress >"$OUT/a11y"
mkdir "$XDG_RUNTIME_DIR/doc"
if mount -t tmpfs vc-test "$XDG_RUNTIME_DIR/doc" 2>/dev/null; then touch "$OUT/mounted"; fi
setsid sleep 600 </dev/null >/dev/null 2>&1 &
echo $! >"$OUT/daemon"
exit 3
"""


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class DesktopSession(unittest.TestCase):
    def test_the_bus_starts_only_the_accessibility_bus_and_the_run_leaves_nothing(self):
        with tempfile.TemporaryDirectory() as out:
            done = subprocess.run([SESSION, "/bin/bash", "-c", COMMAND], env=dict(os.environ, OUT=out),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)

            def noted(name):
                with open(os.path.join(out, name)) as note:
                    return note.read().strip()

            self.assertEqual(done.returncode, 3, done.stderr)
            self.assertEqual(noted("activatable"), "(['org.freedesktop.DBus', 'org.a11y.Bus'],)")
            self.assertRegex(noted("a11y"), r"^\('unix:")
            scratch = os.path.dirname(noted("runtime"))
            self.assertFalse(os.path.exists(scratch), "the scratch folder is removed")
            if not os.path.exists(os.path.join(out, "mounted")):
                print("(no mount inside the scratch folder: not permitted here)")
            with open("/proc/self/mountinfo") as info:
                self.assertNotIn(scratch, info.read())
            daemon = int(noted("daemon"))
            deadline = time.monotonic() + 10  # reaped by whoever adopted it
            while running(daemon) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(running(daemon), "the daemon that left the session is ended")


if __name__ == "__main__":
    unittest.main(verbosity=2)
