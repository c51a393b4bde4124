"""A stand-in of NetworkManager's D-Bus interface for the end-to-end tests: as much of it as
a program reads to learn whether the network is metered.

Owns org.freedesktop.NetworkManager on the bus at the address given (the tests' own system
bus) and serves /org/freedesktop/NetworkManager's properties State (connected, global),
Connectivity (full), PrimaryConnection and Metered through org.freedesktop.DBus.Properties,
with PropertiesChanged when Metered changes. The test changes it with the method
SetMetered(u) of the interface org.tunewisp.test.NetworkManager (NM_METERED_YES = 1,
NO = 2). It prints "ready" once it owns the name.

    network_manager.py BUS_ADDRESS [METERED]
"""

import sys

from gi.repository import Gio, GLib

from notification_server import serve

NAME = "org.freedesktop.NetworkManager"
PATH = "/org/freedesktop/NetworkManager"
CONTROL = "org.tunewisp.test.NetworkManager"
INTROSPECTION = f"""
<node>
  <interface name="{NAME}">
    <property name="State" type="u" access="read"/>
    <property name="Connectivity" type="u" access="read"/>
    <property name="PrimaryConnection" type="o" access="read"/>
    <property name="Metered" type="u" access="read"/>
  </interface>
  <interface name="{CONTROL}">
    <method name="SetMetered"><arg direction="in" type="u" name="metered"/></method>
  </interface>
</node>
"""
NM_STATE_CONNECTED_GLOBAL = 70
NM_CONNECTIVITY_FULL = 4


class Manager:
    def __init__(self, metered):
        self.connection = None
        self.metered = metered

    def register(self, connection):
        self.connection = connection
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        connection.register_object(PATH, node.interfaces[0], None, self.get, None)
        connection.register_object(PATH, node.interfaces[1], self.call, None, None)

    def get(self, connection, sender, path, interface, name):
        return {"State": GLib.Variant("u", NM_STATE_CONNECTED_GLOBAL),
                "Connectivity": GLib.Variant("u", NM_CONNECTIVITY_FULL),
                "PrimaryConnection": GLib.Variant("o", "/"),
                "Metered": GLib.Variant("u", self.metered)}[name]

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        if method != "SetMetered":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)
            return
        self.metered = parameters.unpack()[0]
        self.connection.emit_signal(
            None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            GLib.Variant("(sa{sv}as)", (NAME, {"Metered": GLib.Variant("u", self.metered)}, [])))
        invocation.return_value(None)


if __name__ == "__main__":
    serve(sys.argv[1], NAME, Manager(int(sys.argv[2]) if len(sys.argv) > 2 else 2).register)
