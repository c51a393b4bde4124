"""A stand-in desktop notification server for the end-to-end tests.

Owns org.freedesktop.Notifications on the bus at the address given and writes one JSON line
to stdout for every Notify call: its arguments, the picture's "image-data" hint (its
geometry and the colour of its middle pixel) and the id it answered. Ids work as real
servers give them: a replaces_id of a notice still shown keeps that id, anything else gets a
new one. It prints "ready" once it owns the name. Given a number of seconds, it answers
GetCapabilities that late, as a slow server does.

    notification_server.py BUS_ADDRESS [CAPABILITIES_AFTER_S]
"""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u" name="id"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""


def image_of(hint):
    width, height, rowstride, alpha, bits, channels, data = hint
    data = bytes(data)
    middle = (height // 2) * rowstride + (width // 2) * channels
    return {"width": width, "height": height, "rowstride": rowstride, "alpha": alpha,
            "bits": bits, "channels": channels, "bytes": len(data),
            "middle": list(data[middle:middle + 3])}


class Server:
    def __init__(self, capabilities_after_s=0.0):
        self.shown = set()
        self.next_id = 1
        self.capabilities_after_s = capabilities_after_s

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            answer = GLib.Variant("(as)", (["body", "body-markup", "icon-static"],))
            if self.capabilities_after_s > 0:
                GLib.timeout_add(int(self.capabilities_after_s * 1000),
                                 lambda: invocation.return_value(answer) and False)
            else:
                invocation.return_value(answer)
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "tunewisp tests", "1", "1.2")))
        elif method == "CloseNotification":
            self.shown.discard(parameters.unpack()[0])
            invocation.return_value(None)
        elif method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = parameters.unpack()
            if replaces in self.shown:
                answer = replaces
            else:
                answer = self.next_id
                self.next_id += 1
            self.shown.add(answer)
            record = {"app_name": app, "replaces_id": replaces, "app_icon": icon,
                      "summary": summary, "body": body, "actions": actions,
                      "expire_timeout": timeout, "id": answer,
                      "hints": sorted(hints.keys())}
            if "image-data" in hints:
                record["image"] = image_of(hints["image-data"])
            print(json.dumps(record), flush=True)
            invocation.return_value(GLib.Variant("(u)", (answer,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def serve(address, name, register):
    """Connects to the bus at `address`, lets `register(connection)` put its objects there,
    owns `name` (printing "ready" once it does) and serves until the name is lost."""
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    register(connection)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(connection, name, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True),
                                   lambda *_: loop.quit())
    loop.run()


def main():
    info = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION).interfaces[0]
    server = Server(float(sys.argv[2]) if len(sys.argv) > 2 else 0.0)
    serve(sys.argv[1], NAME, lambda c: c.register_object(PATH, info, server.call, None, None))


if __name__ == "__main__":
    main()
