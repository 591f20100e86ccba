"""Whole-run figures of the tray application, run by scripts/bench-tray inside a session bus
and an X server of its own:

    tray_bench.py PROGRAM SMALL_GAME LARGE_GAME RUNS

1. Launch to mapped: RUNS launches over SMALL_GAME, each timed from the start of the process
   to the X server's MapNotify of the window "Velmora Companion" (no polling).
2. Resident memory once idle after the start-up pass, over SMALL_GAME (the shell's own share)
   and over LARGE_GAME: the program's VmRSS and VmHWM, and the resident memory of every WebKit
   process below it.
The data folder is $VC_HOME; config.json there is written for each part (uploads paused).
"""

import json
import os
import statistics
import subprocess
import sys
import time

from Xlib import X, display

TITLE = "Velmora Companion"


def configure(game):
    with open(os.path.join(os.environ["VC_HOME"], "config.json"), "w") as config:
        json.dump({"game_dir": game, "paused": True}, config)


def end(process):
    process.terminate()
    process.wait(timeout=60)
    # The next launch must not find this one's name on the bus and hand itself over.
    while subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/",
                          "--method", "org.freedesktop.DBus.NameHasOwner", "pro.corvath.velmora"],
                         capture_output=True, text=True).stdout.strip() != "(false,)":
        time.sleep(0.05)


def launch_to_mapped(program, game):
    configure(game)
    screen = display.Display()
    root = screen.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    screen.sync()
    started = time.perf_counter()
    process = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            event = screen.next_event()
            if event.type == X.MapNotify:
                try:
                    if event.window.get_wm_name() == TITLE:
                        return time.perf_counter() - started
                except Exception:
                    pass
    finally:
        end(process)
        screen.close()


def status(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return int(parts[11]) + int(parts[12])


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def kib(text):
    return int(text.split()[0])


def idle_memory(program, game):
    configure(game)
    queue = os.path.join(os.environ["VC_HOME"], "queue.json")
    process = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Idle: the queue is written, and the program used under 2 % of a processor for 3 s.
        while not os.path.exists(queue):
            time.sleep(0.5)
        while True:
            before = cpu_ticks(process.pid)
            time.sleep(3)
            if cpu_ticks(process.pid) - before < 0.02 * 3 * os.sysconf("SC_CLK_TCK"):
                break
        own = status(process.pid)
        print("  queue.json %.1f MiB" % (os.path.getsize(queue) / 2**20))
        print("  program                VmRSS %.1f MiB (RssAnon %.1f, RssFile %.1f, RssShmem %.1f), VmHWM %.1f MiB"
              % tuple(kib(own[key]) / 1024 for key in ("VmRSS", "RssAnon", "RssFile", "RssShmem", "VmHWM")))
        for pid in descendants(process.pid):
            try:
                fields = status(pid)
            except OSError:
                continue
            if "VmRSS" in fields:
                print("  %-22s VmRSS %.1f MiB (RssAnon %.1f, RssFile %.1f, RssShmem %.1f)"
                      % ((fields["Name"],) + tuple(kib(fields[key]) / 1024 for key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"))))
    finally:
        end(process)


def main():
    program, small, large, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    times = [launch_to_mapped(program, small) for _ in range(runs)]
    print("launch to mapped: median %.3f s, min %.3f s, max %.3f s over %d runs"
          % (statistics.median(times), min(times), max(times), runs))
    for game in (small, large):
        print("idle after the start-up pass over", os.path.basename(game) + ":")
        idle_memory(program, game)


if __name__ == "__main__":
    main()
