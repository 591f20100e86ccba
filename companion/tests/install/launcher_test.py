"""The launcher that `cmake --install` writes, read as the desktop reads it: checked by
desktop-file-validate and loaded by GLib, under prefixes that need quoting.

    launcher_test.py BUILD_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LAUNCHER = os.path.join("share", "applications", "velmora-companion.desktop")


class Launcher(unittest.TestCase):
    build = None

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="vc-install.")
        self.addCleanup(shutil.rmtree, self.scratch)

    def install(self, prefix, destdir=None):
        env = dict(os.environ)
        env.pop("DESTDIR", None)
        if destdir is not None:
            env["DESTDIR"] = destdir
        subprocess.run(["cmake", "--install", self.build, "--prefix", prefix], env=env, check=True,
                       stdout=subprocess.DEVNULL)

    def assert_valid(self, path):
        checked = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))

    def exec_line(self, path):
        with open(path, encoding="utf-8") as entry:
            return next(line.rstrip("\n") for line in entry if line.startswith("Exec="))

    def test_the_launcher_runs_the_program_under_the_prefix_given_when_installing(self):
        # Each prefix holds characters the Exec key must quote or escape (CMake itself installs
        # into no folder whose name holds a backslash).
        for name in ["with space", "it's $HOME \"quoted\" `here`"]:
            with self.subTest(name):
                prefix = os.path.join(self.scratch, name)
                self.install(prefix)
                path = os.path.join(prefix, LAUNCHER)
                self.assert_valid(path)
                # GLib refuses a launcher whose program it cannot find.
                info = Gio.DesktopAppInfo.new_from_filename(path)
                self.assertIsNotNone(info, "GLib loads the launcher")
                program = os.path.join(prefix, "bin", "velmora-companion")
                self.assertEqual(GLib.shell_parse_argv(info.get_commandline())[1], [program])
                self.assertTrue(os.access(program, os.X_OK))
                self.assertEqual(info.get_display_name(), "Velmora Companion")

    def test_destdir_stages_the_files_and_leaves_the_prefix_in_the_launcher(self):
        stage = os.path.join(self.scratch, "stage")
        self.install("/opt/velmora 100%", destdir=stage)
        path = os.path.join(stage, "opt", "velmora 100%", LAUNCHER)
        self.assert_valid(path)
        self.assertEqual(self.exec_line(path), 'Exec="/opt/velmora 100%%/bin/velmora-companion"')
        self.assertTrue(os.access(os.path.join(stage, "opt", "velmora 100%", "bin", "velmora-companion"), os.X_OK))


if __name__ == "__main__":
    Launcher.build = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
