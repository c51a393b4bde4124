"""A song whose name is markup: the tray shows it as text, through both kinds of tray.

XEmbed: hovering the icon opens Qt's tooltip, which reads markup when the text looks like
it (an <img> 16000 pixels wide took the program to about 1 GB). D-Bus (StatusNotifierItem):
the tooltip's title goes to the desktop's tray host as it is.
"""

import os
import re
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pytest

import rig

SERVICE_URL = os.environ.get("TUNEWISP_SERVICE_URL", "http://127.0.0.1:18517/random")
BINARY = os.environ.get("TUNEWISP_BIN", "")
NAME = "<img src=:/MAINICON width=16000 height=16000>"
ARTIST = "<b>Band</b>"
WORD_JOINER = "\u2060"

WATCHER = r'''
import os
from gi.repository import Gio, GLib
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""
items = []
def call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        items.append(params.unpack()[0])
    invocation.return_value(None)
def get(conn, sender, path, iface, prop):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[prop]
conn = Gio.DBusConnection.new_for_address_sync(
    os.environ["DBUS_SESSION_BUS_ADDRESS"],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
conn.register_object("/StatusNotifierWatcher",
                     Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call, get, None)
Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher",
                               Gio.BusNameOwnerFlags.NONE, None, None)
loop = GLib.MainLoop()
GLib.timeout_add_seconds(300, loop.quit)
loop.run()
'''


class MarkupService:
    """The song service on its usual port: every lookup names the catalogue's first song
    NAME by ARTIST; media and covers come from the catalogue."""

    def __init__(self, catalogue):
        address = urllib.parse.urlsplit(SERVICE_URL)
        base = f"http://127.0.0.1:{address.port}"
        song = catalogue.songs[0]
        lookup = (f'{{"code":1,"data":{{"name":"{NAME}","url":"{base}/media/{song["media"]}",'
                  f'"picurl":"{base}/cover/{song["cover"]}","artistsname":"{ARTIST}"}}}}').encode()
        self.paths = []

        service = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                service.paths.append(path)
                if path == address.path:
                    self.reply(lookup, "application/json; charset=utf-8")
                    return
                kind, _, name = path.strip("/").partition("/")
                file = os.path.join(catalogue.path, kind, os.path.basename(name))
                if kind in ("media", "cover") and os.path.isfile(file):
                    with open(file, "rb") as f:
                        self.reply(f.read(), "audio/mpeg" if kind == "media" else "image/png")
                else:
                    self.send_error(404)

            def reply(self, body, content_type):
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", address.port), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


@pytest.fixture
def markup_service(catalogues):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    service = MarkupService(catalogues["long"])
    yield service
    service.close()


def memory_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def test_hovering_the_xembed_icon_shows_the_markup_as_text(request, desktop, catalogues,
                                                           markup_service):
    session = rig.Session(desktop, None, catalogues["long"], rig.Player(desktop, BINARY).start())
    request.node.e2e_session = session
    icon = session.tray_icon(15)
    rig.wait_until(lambda: "/media/" in " ".join(markup_service.paths), 15,
                   what="the song to be opened")
    x, y, w, h, _ = desktop.geometry(icon)
    centre = (x + w // 2, y + h // 2)

    def tooltip():
        # Qt opens a tip after the pointer rests on the icon; nudge it to start the wait.
        desktop.move(centre[0] + tooltip.nudge, centre[1])
        tooltip.nudge = 1 - tooltip.nudge
        return session.popups()
    tooltip.nudge = 1
    tips = rig.wait_until(tooltip, 15, interval=1.0, what="the tray icon's tooltip")
    for tip in tips:
        g = desktop.geometry(tip)
        assert g[2] < 1500 and g[3] < 300, f"tooltip of {g[2]} x {g[3]} pixels"
    assert memory_kb(session.player.proc.pid, "VmHWM") < 400 * 1024


class DBusTray:
    """A session bus of the test's own with a StatusNotifierWatcher on it, where the
    program's tray item registers; its tooltip's title is read back over the bus."""

    def __init__(self, desktop):
        import gi  # python3-gi (scripts/deps.sh)
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio, GLib
        self.Gio, self.GLib = Gio, GLib
        self.desktop = desktop
        daemon = desktop._start("dbus-daemon", ["dbus-daemon", "--session", "--nofork",
                                                "--print-address"])

        def address():
            with open(daemon.stdout_path) as f:
                return f.readline().strip()
        bus_address = rig.wait_until(address, 10, what="the session bus")
        self.env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus_address)
        watcher = rig.Proc("watcher", ["/usr/bin/python3", "-c", WATCHER], self.env, desktop.workdir)
        desktop.procs.append(watcher)
        self.bus = Gio.DBusConnection.new_for_address_sync(
            bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        rig.wait_until(lambda: "org.kde.StatusNotifierWatcher" in self.names(), 15,
                       what="the tray watcher on the bus")

    def call(self, name, path, interface, method, args, reply):
        return self.bus.call_sync(name, path, interface, method, args,
                                  self.GLib.VariantType(reply), self.Gio.DBusCallFlags.NONE,
                                  5000, None).unpack()

    def names(self):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "ListNames", None, "(as)")[0]

    def start(self, catalogue, args=()):
        player = rig.Player(self.desktop, BINARY)
        player.proc = rig.Proc("tunewisp", [BINARY, *args], self.env, self.desktop.workdir)
        self.desktop.procs.append(player.proc)
        session = rig.Session(self.desktop, None, catalogue, player)

        def registered():
            items = self.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                              "org.freedesktop.DBus.Properties", "Get",
                              self.GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                         "RegisteredStatusNotifierItems")),
                              "(v)")[0]
            return items[0] if items else None
        # Qt registers its item under its connection's unique name.
        self.item = rig.wait_until(registered, 15, interval=0.2, what="the program's tray item")
        return session

    def title(self):
        return self.call(self.item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
                         "Get", self.GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "ToolTip")),
                         "(v)")[0][2]


def test_the_dbus_tray_gets_the_song_text_as_its_tooltip_title(request, desktop, catalogues,
                                                                markup_service):
    tray = DBusTray(desktop)
    session = tray.start(catalogues["long"])
    request.node.e2e_session = session

    def title():
        shown = tray.title()
        return shown if shown.replace(WORD_JOINER, "") == NAME + "~" + ARTIST else None
    shown = rig.wait_until(title, 15, interval=0.2, what="the song in the tooltip's title")
    # Neither a tag nor an entity for a host that reads markup in the title.
    assert not re.search(r"<[A-Za-z!/?]|&[A-Za-z#]", shown), shown


def test_the_programs_own_lines_show_whole_in_the_tooltip(request, desktop, catalogues):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    folder = os.path.join(desktop.workdir, "An Empty Music Folder")
    os.makedirs(folder)
    tray = DBusTray(desktop)
    session = tray.start(catalogues["long"], ["--source", folder])
    request.node.e2e_session = session

    def logged():
        m = re.search(r"nothing to play: (.*) - trying again", session.player.proc.stderr())
        return m.group(1) if m else None
    reason = rig.wait_until(logged, 15, what="the reason in the log")
    # The reason, then what to do about it, each line whole: far past the 63 bytes of a
    # song's tip, and the second line ends as the program wrote it.
    shown = rig.wait_until(lambda: (lambda t: t if t.startswith(reason + "\n") else None)(
        tray.title()), 10, interval=0.2, what=f"the reason {reason!r} in the tooltip")
    assert len(shown.encode()) > 63 and shown.count("\n") == 1, shown
    assert shown.endswith("\u2026"), shown
