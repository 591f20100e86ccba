"""The window's frame and the desktop's colour scheme: the program reads the preference from
a stand-in for the settings portal on the test's session bus and follows its changes. Seen
through X: GTK asks for the theme's dark variant with the window's _GTK_THEME_VARIANT.

    color_scheme_test.py PROGRAM DEMO_SITE
"""

import sys
import unittest

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from Xlib import X

from desktop import TITLE, ProgramTest, pumped, wait_for

PORTAL = "org.freedesktop.portal.Desktop"
SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
NO_PREFERENCE, PREFER_DARK, PREFER_LIGHT = 0, 1, 2
DBusGMainLoop(set_as_default=True)


class Portal(dbus.service.Object):
    """The settings portal under its well-known name, holding the colour scheme."""

    def __init__(self, bus, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.scheme = scheme
        self.name = dbus.service.BusName(PORTAL, bus)

    def remove(self):
        self.remove_from_connection()
        self.bus.release_name(PORTAL)
        self.name = None

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        if (namespace, key) != (APPEARANCE, "color-scheme"):
            raise dbus.exceptions.DBusException("Requested setting not found",
                                                name="org.freedesktop.portal.Error.NotFound")
        # As xdg-desktop-portal answers it: the value inside a second variant.
        return dbus.UInt32(self.scheme, variant_level=2)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def change(self, scheme):
        self.SettingChanged(APPEARANCE, "color-scheme", dbus.UInt32(scheme))


class ColorScheme(ProgramTest):
    def setUp(self):
        super().setUp()
        self.bus = dbus.SessionBus()
        self.variant = self.screen.display.intern_atom("_GTK_THEME_VARIANT")
        self.configure(paused=True)
        self.start_site()

    def theme_variant(self, window):
        """The variant the window asks for; GTK leaves an empty one for none."""
        value = window.get_full_property(self.variant, X.AnyPropertyType)
        return (value.value.decode() or None) if value else None

    def window(self):
        return wait_for("the window to be mapped", pumped(lambda: self.screen.mapped(TITLE)))[0]

    def wait_for_variant(self, window, variant):
        wait_for("the theme variant %r" % variant, pumped(lambda: self.theme_variant(window) == variant))

    def test_the_frame_is_dark_while_the_desktop_prefers_dark(self):
        portal = Portal(self.bus, PREFER_DARK)
        self.addCleanup(portal.remove)
        self.launch()
        window = self.window()
        self.assertEqual(self.theme_variant(window), "dark", "dark from the first frame on")

        for scheme, variant in [(PREFER_LIGHT, None), (PREFER_DARK, "dark"), (NO_PREFERENCE, None)]:
            portal.change(scheme)
            self.wait_for_variant(window, variant)

    def test_without_a_portal_the_frame_keeps_the_theme(self):
        # None, nor one the bus could start: the host's portal must not answer in its place.
        self.assertNotIn(PORTAL, self.bus.list_activatable_names())
        self.assertFalse(self.bus.name_has_owner(PORTAL))
        program = self.launch()
        window = self.window()
        self.assertIsNone(self.theme_variant(window))
        self.assertIsNone(program.poll())


if __name__ == "__main__":
    ProgramTest.program, ProgramTest.site_program = sys.argv[1:3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
