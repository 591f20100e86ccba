"""The desktop tests' session runner: a bus that starts the accessibility bus and nothing of the
host's, the command's exit status, and nothing left once it returns, neither its scratch
folder, with what was mounted in it, nor a process that left the command's session; and nothing
outside the folder ended or removed: no process that names another path, no file behind a mount
that could not be undone or behind a symbolic link.

    desktop_session_test.py
"""

import importlib.machinery
import importlib.util
import os
import shutil
import subprocess
import tempfile
import time
import unittest

SESSION = os.path.join(os.path.dirname(os.path.realpath(__file__)), "desktop_session")


def runner():
    """The runner's script as a module, for its removal on its own."""
    loader = importlib.machinery.SourceFileLoader("desktop_session", SESSION)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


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

# Run inside the session, where nothing can be unmounted: shows $SOURCE at the runtime folder's
# doc, as the document portal shows the user's files there, mounts a file system of its own below
# the cache folder and links to $SOURCE.
UNMOUNTABLE = r"""
echo "$XDG_RUNTIME_DIR" >"$OUT/runtime"
mkdir "$XDG_RUNTIME_DIR/doc" "$XDG_CACHE_HOME/fs" "$TMPDIR/sub"
ln -s "$SOURCE" "$XDG_RUNTIME_DIR/link"
touch "$TMPDIR/sub/file"
mount --bind "$SOURCE" "$XDG_RUNTIME_DIR/doc" || exit 0
mount -t tmpfs vc-test "$XDG_CACHE_HOME/fs" && touch "$XDG_CACHE_HOME/fs/kept" "$OUT/mounted"
"""


def noted_scratch(out):
    """The scratch folder of the run that noted its runtime folder in out, or None."""
    try:
        with open(os.path.join(out, "runtime")) as note:
            return os.path.dirname(note.read().strip())
    except FileNotFoundError:
        return None


def mounted_in(folder):
    with open("/proc/self/mountinfo") as info:
        points = [line.split()[4] for line in info]
    return sorted((point for point in points if point.startswith(folder + "/")), key=len, reverse=True)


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

    def test_what_is_still_mounted_is_left_in_place_and_named(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        source, out, failing = (os.path.join(work, name) for name in ("source", "out", "bin"))
        for folder in (source, out, failing):
            os.mkdir(folder)
        with open(os.path.join(source, "own"), "w") as own:
            own.write("the user's")
        for command in ("fusermount3", "fusermount", "umount"):
            with open(os.path.join(failing, command), "w") as script:
                script.write("#!/bin/sh\nexit 1\n")
            os.chmod(os.path.join(failing, command), 0o755)

        def undo():  # the test's own mounts, then what the run left of its folder
            scratch = noted_scratch(out)
            if scratch is None:
                return
            for point in mounted_in(scratch):
                subprocess.run(["umount", point], check=True)
            if os.path.isdir(scratch) and not mounted_in(scratch):
                shutil.rmtree(scratch)
        self.addCleanup(undo)

        env = dict(os.environ, OUT=out, SOURCE=source, PATH=failing + ":" + os.environ["PATH"])
        done = subprocess.run([SESSION, "/bin/bash", "-c", UNMOUNTABLE], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=120)
        if not os.path.exists(os.path.join(out, "mounted")):
            self.skipTest("no mount inside the scratch folder: not permitted here")
        scratch = noted_scratch(out)
        self.assertEqual(os.listdir(source), ["own"], "nothing removed behind the bind mount")
        with open(os.path.join(source, "own")) as own:
            self.assertEqual(own.read(), "the user's")
        self.assertTrue(os.path.exists(os.path.join(scratch, "cache/fs/kept")), "nothing removed in the other mount")
        self.assertEqual(done.returncode, 1, done.stderr)
        for left in ("runtime/doc", "cache/fs"):
            self.assertIn("left %s/%s in place" % (scratch, left), done.stderr)
        self.assertEqual(sorted(os.listdir(scratch)), ["cache", "runtime"], "the rest is removed")
        self.assertEqual(os.listdir(os.path.join(scratch, "runtime")), ["doc"], "the link is removed")

    def test_the_removal_does_not_enter_a_mount_it_was_not_told_of(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        source, folder = os.path.join(work, "source"), os.path.join(work, "folder")
        os.mkdir(source)
        open(os.path.join(source, "own"), "w").close()
        for name in ("doc", "fs", "plain"):
            os.makedirs(os.path.join(folder, "sub", name))
        self.addCleanup(lambda: [subprocess.run(["umount", point], check=True) for point in mounted_in(folder)])
        if subprocess.run(["mount", "--bind", source, os.path.join(folder, "sub/doc")]).returncode != 0:
            self.skipTest("no mount permitted here")
        subprocess.run(["mount", "-t", "tmpfs", "vc-test", os.path.join(folder, "sub/fs")], check=True)
        open(os.path.join(folder, "sub/fs/kept"), "w").close()

        problems = runner().remove_tree(folder, mounted=set())  # as if mountinfo had not listed them
        self.assertEqual(os.listdir(source), ["own"])
        self.assertTrue(os.path.exists(os.path.join(folder, "sub/fs/kept")))
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "sub"))), ["doc", "fs"])
        self.assertEqual(sorted(problems), ["left %s/sub/%s in place, with the folders above it: another file "
                                            "system is mounted there" % (folder, name) for name in ("doc", "fs")])

    def test_remove_ends_only_the_processes_that_name_the_folder(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work)
        folder, sibling = os.path.join(work, "y"), os.path.join(work, "yz")
        os.makedirs(os.path.join(folder, "sub"))
        os.mkdir(sibling)
        open(os.path.join(sibling, "own"), "w").close()
        os.symlink(sibling, os.path.join(folder, "sub", "link"))
        cases = {  # a value in the environment: whether it names the folder
            folder: True, folder + "/": True, folder + "/sub": True, "/usr/bin:%s/run:/bin" % folder: True,
            sibling: False, sibling + "/sub": False, "/usr/bin:%s/run" % sibling: False, folder + ".old": False,
            folder + "/../yz": False, "x" + folder: False,
        }
        sleeping = {}
        for value in cases:
            sleeping[value] = subprocess.Popen([shutil.which("sleep"), "600"], env={"PROBE": value})
            self.addCleanup(sleeping[value].wait)
            self.addCleanup(sleeping[value].kill)

        done = subprocess.run([SESSION, "--remove", folder], stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(os.listdir(sibling), ["own"], "nothing removed behind the link")
        for value, named in cases.items():
            with self.subTest(value=value):
                self.assertEqual(sleeping[value].poll() is not None, named)


if __name__ == "__main__":
    unittest.main(verbosity=2)
