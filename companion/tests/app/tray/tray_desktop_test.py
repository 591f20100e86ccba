"""The tray application as a desktop's tray sees it: a StatusNotifierWatcher of the test's own
takes the item's registration, lists it (and drops it, as trays do), reads its properties and
its menu, and clicks.

    run_desktop_tests app/tray/tray_desktop_test.py PROGRAM DEMO_SITE
"""

import os
import sys
import time
import unittest

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from desktop import TITLE, ProgramTest, pumped, wait_for  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
DBusGMainLoop(set_as_default=True)


class Watcher(dbus.service.Object):
    """The tray's registry of items, under the watcher's well-known name while up."""

    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.registered = []  # (service, sender)
        self.listed = []  # RegisteredStatusNotifierItems, as GNOME lists them
        self.name = None

    def up(self):
        self.name = dbus.service.BusName(WATCHER, self.bus)

    def down(self):
        self.listed = []
        self.bus.release_name(WATCHER)
        self.name = None
        wait_for("the watcher's name to go", lambda: not self.bus.name_has_owner(WATCHER))

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.registered.append((str(service), str(sender)))
        entry = "%s@%s" % (sender, service) if service.startswith("/") else str(service)
        if entry not in self.listed:
            self.listed.append(entry)

    def drop(self):
        """Every item gone, as a tray forgets one: out of the list, with the signal."""
        for entry in self.listed:
            self.StatusNotifierItemUnregistered(entry)
        self.listed = []

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if (interface, name) != (WATCHER, "RegisteredStatusNotifierItems"):
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return dbus.Array(self.listed, signature="s")


class Tray(ProgramTest):
    def setUp(self):
        super().setUp()
        self.bus = dbus.SessionBus()
        self.watcher = Watcher(self.bus)
        self.addCleanup(self.watcher.remove_from_connection)

    def registration(self, count):
        return wait_for("registration %d" % count, pumped(lambda: len(self.watcher.registered) >= count and
                                                            self.watcher.registered[count - 1]))

    def layout(self, service):
        _, (_, _, children) = self.bus.get_object(service, "/MenuBar").GetLayout(
            0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        return [dict(id=int(i), type=str(p.get("type", "standard")), label=str(p.get("label", "")),
                     toggle=str(p.get("toggle-type", "")), state=int(p.get("toggle-state", -1)),
                     enabled=bool(p.get("enabled", True))) for i, p, _ in children]

    def click(self, service, item):
        self.bus.get_object(service, "/MenuBar").Event(item["id"], "clicked", dbus.Int32(0, variant_level=1),
                                                       dbus.UInt32(0), dbus_interface=MENU)

    def check_mark(self, service, state):
        wait_for("the check mark to be %d" % state, lambda: self.layout(service)[2]["state"] == state)

    def config(self):
        return self.data_file("config.json") or {}

    def test_a_tray_that_comes_later_gets_the_item_its_menu_and_its_clicks(self):
        self.configure(paused=True)  # the batches wait until "Upload now"
        site = self.start_site()
        program = self.launch("--autostart")
        wait_for("the program on the bus", lambda: self.bus.name_has_owner("pro.corvath.velmora") or program.poll() is not None)
        self.assertIsNone(program.poll())

        # The item registers by its object path: the tray knows it by the program's connection.
        self.watcher.up()
        path, service = self.registration(1)
        self.assertEqual(path, "/StatusNotifierItem")
        self.assertEqual(self.bus.get_name_owner("pro.corvath.velmora"), service)
        item = self.bus.get_object(service, "/StatusNotifierItem")
        props = item.GetAll(ITEM, dbus_interface="org.freedesktop.DBus.Properties")
        self.assertEqual((props["Id"], props["Title"], props["ToolTip"][2]), ("main", TITLE, TITLE))
        self.assertFalse(props["ItemIsMenu"])
        self.assertEqual(props["Menu"], "/MenuBar")
        self.assertEqual(len(props["IconPixmap"]), 1)
        width, height, argb = props["IconPixmap"][0]
        self.assertEqual((width, height, len(argb)), (32, 32, 32 * 32 * 4))
        self.assertTrue(any(argb[i] for i in range(0, len(argb), 4)), "not all transparent")

        menu = self.layout(service)
        self.assertEqual([(i["type"], i["label"], i["toggle"]) for i in menu],
                         [("standard", "Open", ""), ("standard", "Upload now", ""),
                          ("standard", "Pause uploads", "checkmark"), ("separator", "", ""), ("standard", "Quit", "")])
        self.assertTrue(all(i["enabled"] for i in menu))
        self.check_mark(service, 1)  # the worker's first publish: paused
        items = {i["label"]: i for i in menu}

        # A tray that goes away and comes back gets the item again, and so does one that drops it.
        self.watcher.down()
        self.watcher.up()
        self.assertEqual(self.registration(2), (path, service))
        self.watcher.drop()
        self.assertEqual(self.registration(3), (path, service))

        self.click(service, items["Upload now"])
        wait_for("the batches at the site", lambda: (self.data_file("state.json") or {}).get("batches_sent") == 2)
        self.assertIs(self.config().get("paused"), True, "Upload now leaves uploads paused")

        self.click(service, items["Pause uploads"])
        wait_for("paused off in config.json", lambda: self.config().get("paused") is False)
        self.check_mark(service, 0)
        self.click(service, items["Pause uploads"])
        wait_for("paused on in config.json", lambda: self.config().get("paused") is True)
        self.check_mark(service, 1)

        # Started at log-on the window is hidden; "Open" and a left click (Activate) show it.
        self.assertEqual(self.screen.mapped(TITLE), [])
        self.click(service, items["Open"])
        window = self.main_window()
        self.screen.request_close(window)
        wait_for("the window to be hidden", lambda: not self.screen.mapped(TITLE))
        item.Activate(0, 0, dbus_interface=ITEM)
        self.main_window()
        item.Activate(0, 0, dbus_interface=ITEM)  # while shown
        self.assertEqual(len(self.screen.mapped(TITLE)), 1)

        self.click(service, items["Quit"])
        self.assertEqual(program.wait(timeout=60), 0)
        out, _ = site.process.communicate(timeout=60)
        self.assertIn("2 batch(es)", out)

    def test_a_tray_already_there_gets_the_item_at_start(self):
        self.watcher.up()
        self.configure(paused=True)
        self.start_site()
        program = self.launch()
        _, service = self.registration(1)
        self.main_window()
        self.check_mark(service, 1)
        quit_item = self.layout(service)[4]
        self.click(service, quit_item)
        self.assertEqual(program.wait(timeout=60), 0)

    def test_a_tray_that_drops_the_item_again_and_again_gets_it_back_each_time(self):
        # Eight drops, 5 s apart, by one tray: each is answered by a new registration.
        self.watcher.up()
        self.configure(paused=True)
        self.start_site()
        program = self.launch("--autostart")
        first = self.registration(1)
        dropped = time.monotonic()
        for drop in range(1, 9):
            if drop > 1:
                due = dropped + 5
                wait_for("drop %d to be due" % drop, pumped(lambda: time.monotonic() >= due))
            dropped = time.monotonic()
            self.watcher.drop()
            self.assertEqual(self.registration(1 + drop), first, "drop %d" % drop)
        self.assertIsNone(program.poll())
        self.click(first[1], self.layout(first[1])[4])
        self.assertEqual(program.wait(timeout=60), 0)


if __name__ == "__main__":
    ProgramTest.program, ProgramTest.site_program = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
