"""The texts of the program's windows, read from outside as a screen reader reads them:
through AT-SPI, on an accessibility bus that at-spi-bus-launcher starts for the test's
session bus. The program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (see ENV) on
that session bus."""

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import rig  # noqa: E402

# What the program needs in its environment for Qt to speak AT-SPI without a desktop's
# accessibility setting.
ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
ACCESSIBLE = "org.a11y.atspi.Accessible"


class Accessibility:
    """at-spi-bus-launcher on `bus` (a test_mpris.Bus), and a reader of the accessible tree."""

    def __init__(self, desktop, bus):
        self.bus = bus
        self.launcher = desktop.start_helper(
            "at-spi-bus-launcher", [LAUNCHER], bus.env, lambda _: self._address(), 20,
            "the accessibility bus")
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self._address(),
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def _address(self):
        try:
            out = self.bus.run("gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                               "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress")
        except Exception:
            return None
        address = out.strip("()',\n ")
        return address or None

    def _call(self, name, path, interface, method, args=None):
        return self.connection.call_sync(name, path, interface, method, args, None,
                                         Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def _children(self, name, path):
        return self._call(name, path, ACCESSIBLE, "GetChildren")[0]

    def _name(self, name, path):
        return self._call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (ACCESSIBLE, "Name")))[0]

    def texts(self, limit=2000):
        """(role, name) of every accessible object of every program on the bus."""
        found = []
        todo = list(self._children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"))
        while todo and len(found) < limit:
            name, path = todo.pop(0)
            try:
                role = self._call(name, path, ACCESSIBLE, "GetRoleName")[0]
                found.append((role, self._name(name, path)))
                todo.extend(self._children(name, path))
            except GLib.Error:
                continue  # an object that went away meanwhile
        return found

    def wait_for(self, predicate, timeout, what):
        """The texts once `predicate` holds for them."""
        return rig.wait_until(lambda: (lambda t: t if predicate(t) else None)(self.texts()),
                              timeout, interval=0.3, what=what)
