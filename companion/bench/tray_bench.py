"""Whole-run figures of the tray application, run by scripts/bench-tray inside a session bus
and an X server of its own:

    tray_bench.py PROGRAM SMALL_GAME LARGE_GAME RUNS

1. Launch to mapped: RUNS launches over SMALL_GAME, each timed from the start of the process
   to the X server's MapNotify of the window "Velmora Companion" (no polling).
2. Resident memory once idle after the start-up pass, over SMALL_GAME (the shell's own share)
   and over LARGE_GAME: the program's VmRSS and VmHWM, and the resident memory of every WebKit
   process below it.
3. Show to drawn: first its floor, RUNS fresh processes of a bare WebKit view
   (page_floor.py), each idle first, timed from asking it to show its window to its page of one
   paragraph drawn. Then RUNS starts with --autostart over SMALL_GAME for each way of showing
   the window (a second launch; the tray menu opened over D-Bus as a desktop's tray opens it,
   and its Open clicked MENU_OPEN_SECONDS later), each idle first; then the show timed from
   the click to the page drawn in the window (its status no longer busy). Both are read through
   the accessibility bus, one read taking some 10 to 100 ms. In the first run of each way the
   window is then closed, and once its page process has gone, shown again and timed the same
   way. Each figure is then given as a ratio of the floor's median.
4. The memory of a start at login: 15 s after a start with --autostart over SMALL_GAME from an
   empty data folder (no queue of the earlier parts), the proportional set size (Pss,
   smaps_rollup) of the program and of every process below it.
5. The memory of a tray opened once: a start with --autostart over SMALL_GAME from an empty
   data folder, shown by the tray's Open until the page is drawn, closed, then measured as in 4
   once the hidden window has let its page go (60 s) and 15 s more have passed; and which of
   WebKit's processes are still there.
The data folder is $VC_HOME; config.json there is written for each part (uploads paused).
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time

import dbus
from Xlib import X, display, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from desktop import page_drawn, program_app  # noqa: E402

TITLE = "Velmora Companion"
MENU = "com.canonical.dbusmenu"


def configure(game, fresh=False):
    """Points the data folder's settings at `game`, uploads paused; `fresh`: a data folder
    emptied first, so that no queue of an earlier run is loaded."""
    if fresh:
        for name in os.listdir(os.environ["VC_HOME"]):
            path = os.path.join(os.environ["VC_HOME"], name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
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


def wait_idle(process):
    """Returns once the queue is written and the program used under 2 % of a processor for 3 s."""
    queue = os.path.join(os.environ["VC_HOME"], "queue.json")
    while not os.path.exists(queue):
        time.sleep(0.5)
    while True:
        before = cpu_ticks(process.pid)
        time.sleep(3)
        if cpu_ticks(process.pid) - before < 0.02 * 3 * os.sysconf("SC_CLK_TCK"):
            return


def page_processes(pid):
    found = []
    for child in descendants(pid):
        try:
            if status(child)["Name"].startswith("WebKitWebProces") and status(child)["State"][0] != "Z":
                found.append(child)
        except OSError:
            pass
    return found


def second_launch(program):
    """The time of the click, and the launch."""
    return time.perf_counter(), subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# How long the tray's menu is open before Open is clicked: a quick hand's move to the item.
MENU_OPEN_SECONDS = 0.3


def open_tray_menu():
    """The tray menu opened as the desktop's tray opens it (AboutToShow, then the event
    "opened" on the root item); its "Open" item's id."""
    menu = dbus.SessionBus().get_object("pro.corvath.velmora", "/MenuBar")
    menu.AboutToShow(0, dbus_interface=MENU)
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    menu.Event(0, "opened", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
    return menu, next(int(i) for i, properties, _ in children if properties.get("label") == "Open")


def tray_open(program):
    """The tray menu's "Open" clicked, as the desktop's tray sends it, MENU_OPEN_SECONDS after
    the menu opened; the time of the click, and no launch."""
    menu, item = open_tray_menu()
    time.sleep(MENU_OPEN_SECONDS)
    clicked = time.perf_counter()
    menu.Event(item, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
    menu.Event(0, "closed", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
    return clicked, None


SHOWS = {"a second launch": second_launch, "the tray's Open": tray_open}


def window_viewable():
    """Whether the program's window is on the screen (mapped, on a root with no window manager)."""
    screen = display.Display()
    try:
        return any(window.get_wm_name() == TITLE and window.get_attributes().map_state == X.IsViewable
                   for window in screen.screen().root.query_tree().children)
    finally:
        screen.close()


def show_to_drawn(program, show):
    """Seconds from the show click to the page drawn in the running program's window, once that
    window is on the screen: a page prepared while the window was hidden may read as drawn
    before it is shown."""
    started, launch = show(program)
    while not window_viewable():
        time.sleep(0.005)
    while not page_drawn():
        time.sleep(0.005)
    drawn = time.perf_counter() - started
    if launch is not None:
        launch.wait(timeout=60)
    return drawn


def close_window():
    screen = display.Display()
    for window in screen.screen().root.query_tree().children:
        if window.get_wm_name() == TITLE:
            protocols, delete = screen.intern_atom("WM_PROTOCOLS"), screen.intern_atom("WM_DELETE_WINDOW")
            window.send_event(protocol.event.ClientMessage(window=window, client_type=protocols,
                                                           data=(32, [delete, X.CurrentTime, 0, 0, 0])),
                              event_mask=X.NoEventMask)
    screen.flush()
    screen.close()


def first_and_later_shows(program, game, runs):
    """Each run shown by each way in turn; the first run of each way also shown again once its
    page has been let go."""
    configure(game)
    firsts = {how: [] for how in SHOWS}
    later = {}
    for run in range(runs * len(SHOWS)):
        how = list(SHOWS)[run % len(SHOWS)]
        process = subprocess.Popen([program, "--autostart"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_idle(process)
            firsts[how].append(show_to_drawn(program, SHOWS[how]))
            if how not in later:
                close_window()
                hidden = time.monotonic()
                while page_processes(process.pid):
                    time.sleep(0.5)
                print("  page process gone %.0f s after the window was closed" % (time.monotonic() - hidden))
                time.sleep(2)
                later[how] = show_to_drawn(program, SHOWS[how])
        finally:
            end(process)
    for how, times in firsts.items():
        print("  by %s: first show to drawn: median %.3f s, min %.3f s, max %.3f s over %d runs; shown again "
              "after its page was let go: %.3f s" % (how, statistics.median(times), min(times), max(times), runs,
                                                    later[how]))
    return firsts, later


# ---- the floor: a bare WebKit view, window shown to page drawn

FLOOR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_floor.py")
FLOOR_NAME = "vc-page-floor"


def floor_show_to_drawn():
    """Seconds from asking a fresh bare view (page_floor.py), idle, to show its window to its
    page drawn, read through the accessibility bus as the program's is."""
    floor = subprocess.Popen([sys.executable, FLOOR], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    try:
        floor.stdout.readline()  # "ready": its main loop runs
        while program_app(FLOOR_NAME) is None:
            time.sleep(0.05)
        time.sleep(3)  # idle, as the program is before its show
        started = time.perf_counter()
        floor.stdin.write("show\n")
        floor.stdin.flush()
        while not page_drawn(FLOOR_NAME):
            time.sleep(0.005)
        return time.perf_counter() - started
    finally:
        floor.stdin.close()
        floor.wait(timeout=60)


def page_floor(runs):
    """The floor's show-to-drawn times over RUNS fresh processes, printed."""
    times = [floor_show_to_drawn() for _ in range(runs)]
    print("  a bare WebKit view (%s), window shown to a page of one paragraph drawn: median %.3f s, min %.3f s, "
          "max %.3f s over %d runs" % (os.path.basename(FLOOR), statistics.median(times), min(times), max(times), runs))
    return times


def floor_ratios(floor, firsts, later):
    """Each show-to-drawn figure as a ratio of the floor's median (goal: at most 1.25)."""
    base = statistics.median(floor)
    for how, times in firsts.items():
        ratios = [t / base for t in times]
        print("  by %s: first show %.2f times the floor (median; min %.2f, max %.2f), shown again after its page "
              "was let go %.2f times" % (how, statistics.median(ratios), min(ratios), max(ratios), later[how] / base))


PSS_PARTS = ("Pss", "Pss_Anon", "Pss_File", "Pss_Shmem")


def print_pss(pid):
    """Prints the Pss of `pid` and of every process below it, then their sum, each with its
    anonymous, file and shared-memory parts: the file part is shared out among every process of
    the machine that maps the same libraries, so it moves with what else runs."""
    totals = dict.fromkeys(PSS_PARTS, 0)
    for each in [pid] + descendants(pid):
        try:
            with open("/proc/%d/smaps_rollup" % each) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            parts = {part: kib(fields[part]) for part in PSS_PARTS}
            name = status(each)["Name"]
        except (OSError, KeyError):
            continue
        for part in PSS_PARTS:
            totals[part] += parts[part]
        print("  %-22s Pss %.1f MiB (anon %.1f, file %.1f, shmem %.1f)"
              % ((name,) + tuple(parts[part] / 1024 for part in PSS_PARTS)))
    print("  in all                 Pss %.1f MiB (anon %.1f, file %.1f, shmem %.1f)"
          % tuple(totals[part] / 1024 for part in PSS_PARTS))


def pss_after_login_start(program, game):
    configure(game, fresh=True)
    process = subprocess.Popen([program, "--autostart"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(15)
        print_pss(process.pid)
    finally:
        end(process)


PAGE_KEPT_HIDDEN = 60  # seconds a hidden window keeps its page


def pss_after_show_and_let_go(program, game):
    """Part 5: a start at login, one show by the tray's Open, the window closed, and the memory
    once the page has been let go."""
    configure(game, fresh=True)
    process = subprocess.Popen([program, "--autostart"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_idle(process)
        show_to_drawn(program, tray_open)
        close_window()
        time.sleep(PAGE_KEPT_HIDDEN + 15)
        print_pss(process.pid)
    finally:
        end(process)


def idle_memory(program, game):
    configure(game)
    queue = os.path.join(os.environ["VC_HOME"], "queue.json")
    process = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_idle(process)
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
    print("the floor of the show to drawn:")
    floor = page_floor(runs)
    print("started with --autostart over", os.path.basename(small) + ", shown by a second launch or the tray's Open "
          "(clicked %.1f s after the menu opened):" % MENU_OPEN_SECONDS)
    firsts, later = first_and_later_shows(program, small, runs)
    print("the show to drawn against the floor:")
    floor_ratios(floor, firsts, later)
    print("15 s after a start with --autostart over", os.path.basename(small) + ", from an empty data folder:")
    pss_after_login_start(program, small)
    print("hidden after a show and a let-go (%d s after the window was closed), started with --autostart over %s "
          "from an empty data folder:" % (PAGE_KEPT_HIDDEN + 15, os.path.basename(small)))
    pss_after_show_and_let_go(program, small)


if __name__ == "__main__":
    main()
