#!/usr/bin/env python3
"""scripts/check-layering on a copy of the source tree, read through a configured build's code
model: the tree as it is passes, and each forbidden include, in each spelling, is refused with
its file, its line and why. And the check run by hand on a folder configured once, as a plain
`cmake -S . -B build` leaves it, in each set of options that changes what it reads.

    check_layering_test.py BUILD_FOLDER
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from importlib.machinery import SourceFileLoader
from importlib.util import module_from_spec, spec_from_loader

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
_loader = SourceFileLoader("check_layering", os.path.join(ROOT, "scripts", "check-layering"))
layering = module_from_spec(spec_from_loader(_loader.name, _loader))
_loader.exec_module(layering)
BUILD = None

WORKER = "is a header of vc_worker, which vc_engine does not link"
CURL = "is a header of CURL::libcurl, which vc_game does not link"
OS_IN_ENGINE = "is an OS header, which belongs in the platform backends, not in vc_engine"

# (file, the include added at its end, why it is refused)
FORBIDDEN = (
    # A header of a target that is not linked, in every spelling the compiler accepts.
    ("companion/src/engine/engine.cc", "#include <app/worker/worker.h>", WORKER),
    ("companion/src/engine/engine.cc", '#include "app/worker/worker.h"', WORKER),
    ("companion/src/engine/engine.cc", '#include "../app/worker/worker.h"', WORKER),
    ("companion/src/engine/engine.cc", '  #  include "../engine/../app/worker/channel.h"', WORKER),
    ("companion/src/engine/queue.h", '#include "app/worker/shared.h"', WORKER),
    ("companion/src/lua/reader.h", '#include "platform/files.h"',
     "is a header of vc_platform_api, which vc_lua does not link"),
    ("companion/src/engine/engine.cc", '#include "platform/linux/wine.h"',
     "is a header of vc_platform or vc_shell_loader, which vc_engine does not link"),
    ("companion/src/main.cc", '#include "platform/gtk/gtk_shell.h"',
     "is a header of vc_shell_gtk or velmora-companion-shell, which velmora-companion does not link"),
    ("companion/src/platform/gtk/backend_entry.cc", '#include "app/worker/worker.h"',
     "is a header of vc_worker, which velmora-companion-shell does not link"),
    ("companion/tests/engine/engine_test.cc", '#include "app/worker/worker.h"',
     "is a header of vc_worker, which engine_tests does not link"),
    ("companion/tests/engine/engine_test.cc", "#include <../src/app/worker/worker.h>",
     "is a header of vc_worker, which engine_tests does not link"),
    ("companion/src/platform/files.h", '#include "platform/linux/wine.h"',  # the backend is for the link line
     "is a header of vc_platform or vc_shell_loader, which vc_platform_api does not link"),
    ("companion/tools/embed_files.cc", "#include <engine/engine.h>",
     "is a header of vc_engine, which vc-embed-files does not link"),
    ("companion/bench/plan_tool.cc", '#include "app/tray/tray_app.h"',
     "is a header of vc-embed-files or vc_tray, which vc-plan does not link"),
    ("companion/src/engine/engine.cc", '#include "support/temp_dir.h"',
     "is a header of vc_test_support, which vc_engine does not link"),
    ("companion/src/engine/engine.cc", '#include "../../tests/fuzz/fuzz_check.h"',
     "is companion/tests/fuzz/fuzz_check.h, which belongs to no target"),
    ("companion/src/engine/engine.cc", "#include VC_WORKER_HEADER",
     "names its header through a macro, which the check cannot follow"),
    ("companion/src/engine/engine.cc", '#include "engine/no_such_file.h"',
     "is found in none of the include folders of vc_engine"),
    # A package header whose package is not linked.
    ("companion/src/game/discovery.cc", '#include "curl/curl.h"', CURL),
    ("companion/src/game/discovery.cc", "#include <curl/curl.h>", CURL),
    ("companion/src/game/discovery.h", "#include <curl/curl.h>", CURL),
    ("companion/src/engine/engine.cc", "#include <gtk/gtk.h>", "is a header of PkgConfig::GTK, which vc_engine does not link"),
    ("companion/src/engine/engine.cc", "#include <glib.h>", "is a header of PkgConfig::GTK, which vc_engine does not link"),
    ("companion/src/common/utf8.cc", "#include <gtest/gtest.h>", "is a header of GTest::gtest, which vc_common does not link"),
    ("companion/src/lua/reader.cc", "#include <openssl/ssl.h>", "is a header of OpenSSL::SSL, which vc_lua does not link"),
    ("companion/src/common/digest.cc", "#include <openssl/ssl.h>", "is a header of OpenSSL::SSL, which vc_common does not link"),
    ("companion/bench/plan_tool.cc", "#include <benchmark/benchmark.h>",
     "is a header of benchmark::benchmark, which vc-plan does not link"),
    # An OS header outside the backends.
    ("companion/src/engine/engine.cc", "#include <sys/inotify.h>", OS_IN_ENGINE),
    ("companion/src/engine/engine.cc", '#include "sys/inotify.h"', OS_IN_ENGINE),
    ("companion/src/engine/engine.cc", "#include <linux/limits.h>", OS_IN_ENGINE),
    ("companion/src/main.cc", "#include <unistd.h>", "is an OS header, which belongs in the platform backends, not in velmora-companion"),
    ("companion/src/app/worker/worker.h", "#include <pthread.h>",
     "is an OS header, which belongs in the platform backends, not in vc_worker"),
    ("companion/tests/common/clock_test.cc", "#include <fcntl.h>",
     "is an OS header, which belongs in the platform backends, not in common_tests"),
    # A private dependency's header in a header that dependents include.
    ("companion/src/common/clock.h", "#include <openssl/evp.h>",
     "is a header of OpenSSL::Crypto, which vc_common links PRIVATE, in a header of vc_common that "),
    ("companion/src/platform/linux/wine.h", "#include <curl/curl.h>",
     "is a header of CURL::libcurl, which vc_platform links PRIVATE, in a header of vc_platform that platform_tests includes"),
)

# The rows on the files of the benchmarks hold where the benchmarks are built (VC_BUILD_BENCH).
BENCH_FILES = "companion/bench/"

# Includes that stay allowed: a check that refuses them is wrong the other way.
ALLOWED = (
    ("companion/src/common/clock.cc", "#include <openssl/evp.h>"),  # its own private link
    ("companion/src/engine/engine.cc", "#include <stdint.h>"),  # the C standard library
    ("companion/src/engine/engine.cc", '#include "game/types.h"'),
    ("companion/src/platform/linux/files_linux.cc", "#include <sys/inotify.h>"),
    ("companion/src/platform/gtk/web_view.cc", "#include <gio/gio.h>"),
    ("companion/tests/platform/gtk/url_opener_test.cc", "#include <gtk/gtk.h>"),  # vc_shell_gtk passes GTK on
    ("companion/tests/common/utf8_test.cc", "#include <httplib.h>"),  # vc_test_support passes it on
)


class CheckLayering(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tempfile.mkdtemp(prefix="check-layering-")
        cls.addClassCleanup(shutil.rmtree, cls.tree)
        # The build's code model, or, if it was configured only once, a scratch configure's.
        cls.model = cls.enterClassContext(layering.code_model(BUILD))
        build = layering.Build(cls.model)
        source, cls.bench = build.source, "vc-plan" in build.targets
        shutil.copytree(os.path.join(source, "companion"), os.path.join(cls.tree, "companion"), symlinks=True)

    def check_with(self, path, line):
        """The problems with `line` added at the end of `path`, and that line's number."""
        copy = os.path.join(self.tree, path)
        with open(copy, encoding="utf-8") as f:
            text = f.read()
        try:
            with open(copy, "w", encoding="utf-8") as f:
                f.write(text + line + "\n")
            problems, _ = layering.check(self.model, self.tree)
        finally:
            with open(copy, "w", encoding="utf-8") as f:
                f.write(text)
        return problems, text.count("\n") + 1

    def test_the_tree_as_it_is_passes(self):
        problems, count = layering.check(self.model, self.tree)
        self.assertEqual(problems, [])
        # The program, the window module, the libraries, tools, benchmarks and tests.
        self.assertGreaterEqual(count, 40)

    def test_each_forbidden_include_is_refused(self):
        for path, line, why in FORBIDDEN:
            with self.subTest(path=path, include=line):
                if path.startswith(BENCH_FILES) and not self.bench:
                    self.skipTest("the benchmarks are not built")
                problems, number = self.check_with(path, line)
                spelling = line.split("include", 1)[1].strip()
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith(f"{path}:{number}: {spelling} {why}"), problems[0])

    def test_allowed_includes_pass(self):
        for path, line in ALLOWED:
            with self.subTest(path=path, include=line):
                self.assertEqual(self.check_with(path, line)[0], [])

    def test_a_new_header_is_read_where_it_is_included(self):
        header = os.path.join(self.tree, "companion/src/engine/extra_watch.h")
        with open(header, "w", encoding="utf-8") as f:
            f.write("#pragma once\n#include <sys/inotify.h>\n")
        try:
            problems, _ = self.check_with("companion/src/engine/state.cc", '#include "extra_watch.h"')
        finally:
            os.remove(header)
        self.assertEqual(problems, [f"companion/src/engine/extra_watch.h:2: <sys/inotify.h> {OS_IN_ENGINE}"])

    def test_a_build_folder_without_a_code_model_is_refused_plainly(self):
        with tempfile.TemporaryDirectory() as empty:
            with self.assertRaises(SystemExit) as refused:
                layering.check(empty)
        self.assertIn("has no code model", str(refused.exception))


# Option sets that change the targets, their sources or their links. The others (VC_WERROR,
# VC_SANITIZE, VC_TSAN, CMAKE_BUILD_TYPE) change only compile and link flags, which the check
# does not read; with VC_FUZZ the tests are not built (and it needs clang++). Without tests and
# benchmarks both, what is left is the part of the tests-off set that is not a benchmark.
FIRST_CONFIGURES = ((), ("-DVC_BUILD_BENCH=OFF",), ("-DVC_BUILD_TESTS=OFF",))


class FirstConfigure(unittest.TestCase):
    def first_configure_then_check(self, options):
        """The check's exit status and output on a new folder configured once with `options`,
        and what it left in its temporary folder."""
        with tempfile.TemporaryDirectory(prefix="check-layering-first-") as scratch:
            build, own_tmp = os.path.join(scratch, "build"), os.path.join(scratch, "tmp")
            os.mkdir(own_tmp)
            subprocess.run(["cmake", "-S", ROOT, "-B", build, *options], check=True, stdout=subprocess.DEVNULL)
            checked = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "check-layering"), build],
                                     env=dict(os.environ, TMPDIR=own_tmp), stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
            return checked.returncode, checked.stdout, os.listdir(own_tmp)

    def test_a_folder_configured_once_is_checked(self):
        with ThreadPoolExecutor(len(FIRST_CONFIGURES)) as pool:
            results = list(pool.map(self.first_configure_then_check, FIRST_CONFIGURES))
        for options, (status, output, left) in zip(FIRST_CONFIGURES, results):
            with self.subTest(options=options):
                self.assertEqual(status, 0, output)
                self.assertIn("follow their links", output)
                self.assertEqual(left, [], "the scratch configure stays behind")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BUILD = os.path.realpath(sys.argv.pop(1))
    unittest.main()
