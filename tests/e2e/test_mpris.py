"""The media controls on a session bus of the test's own, driven as a desktop drives them.

Only the program under test gets the bus's address: the rest of the rig keeps running
without one. No StatusNotifierWatcher runs on that bus, so the tray icon still docks
through XEmbed.
"""

import os
import subprocess

import pytest

import rig

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE_URL = os.environ.get("TUNEWISP_SERVICE_URL", "http://127.0.0.1:18517/random")
BINARY = os.environ.get("TUNEWISP_BIN", "")
NAME = "org.mpris.MediaPlayer2.tunewisp"
PATH = "/org/mpris/MediaPlayer2"


class BusPlayer(rig.Player):
    """The program with the address of the test's session bus."""

    def __init__(self, desktop, binary, bus_address):
        super().__init__(desktop, binary)
        self.bus_address = bus_address

    def start(self):
        env = dict(self.desktop.env, DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        self.proc = rig.Proc("tunewisp", [self.binary], env, self.desktop.workdir)
        self.desktop.procs.append(self.proc)
        return self


class Bus:
    """A private session bus with a monitor of the player's property changes."""

    def __init__(self, desktop):
        self.desktop = desktop
        daemon = desktop._start("dbus-daemon", ["dbus-daemon", "--session", "--nofork",
                                                "--print-address"])

        def address():
            if not daemon.alive():
                raise RuntimeError("dbus-daemon ended: " + daemon.stderr())
            with open(daemon.stdout_path) as f:
                return f.readline().strip()
        self.address = rig.wait_until(address, 10, what="the session bus")
        self.env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.monitor = rig.Proc("dbus-monitor", [
            "dbus-monitor", "--address", self.address,
            f"type='signal',interface='org.freedesktop.DBus.Properties',path='{PATH}'"],
            self.env, desktop.workdir)
        desktop.procs.append(self.monitor)

    def run(self, *argv):
        return subprocess.run(list(argv), env=self.env, capture_output=True, text=True,
                              timeout=20, check=True).stdout.strip()

    def playerctl(self, *args):
        return self.run("playerctl", "--player=tunewisp", *args)

    def call(self, method):
        return self.run("gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH,
                        "--method", method)

    def signals(self):
        with open(self.monitor.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()


@pytest.fixture
def bus_app(request, desktop, catalogues):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    bus = Bus(desktop)
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    session = rig.Session(desktop, service, catalogue,
                          BusPlayer(desktop, BINARY, bus.address).start())
    request.node.e2e_session = session
    rig.wait_until(lambda: "tunewisp" in bus.run("playerctl", "--list-all").split(), 15,
                   what="the player on the bus")
    yield session, bus


def metadata(bus):
    return {key: bus.playerctl("metadata", "--format", "{{" + key + "}}")
            for key in ("xesam:title", "xesam:artist", "mpris:artUrl", "mpris:trackid")}


def expect_metadata_of(bus, song):
    def matches():
        m = metadata(bus)
        return m if (m["xesam:title"], m["xesam:artist"]) == (song["name"], song["artist"]) \
            else None
    m = rig.wait_until(matches, 5, interval=0.2, what=f"the metadata of {song['name']}")
    assert m["mpris:artUrl"].endswith(f"/cover/{song['cover']}?param=120y120")
    return m


def silent_stretch(heard, chunks=8):
    run = 0
    for freq, _ in heard:
        run = run + 1 if freq is None else 0
        if run >= chunks:
            return True
    return False


def test_the_desktop_sees_the_song_and_pauses_resumes_and_skips_it(bus_app):
    app, bus = bus_app
    first, _ = app.first_song()
    app.tray_icon()  # the tray still docks with a session bus
    identity = bus.run("gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH,
                       "--method", "org.freedesktop.DBus.Properties.Get",
                       "org.mpris.MediaPlayer2", "Identity")
    assert identity == "(<'Tunewisp'>,)"
    first_meta = expect_metadata_of(bus, first)
    assert bus.playerctl("status") == "Playing"
    lookups = len(app.service.lookups())

    # Paused is silent and waits: no lookup while paused, the same song afterwards.
    bus.playerctl("pause")
    assert bus.playerctl("status") == "Paused"
    mark = app.desktop.recording_mark()
    rig.wait_until(lambda: silent_stretch(app.desktop.heard(mark)), 10, interval=0.25,
                   what="silence after pause")
    assert len(app.service.lookups()) == lookups
    mark = app.desktop.recording_mark()
    bus.playerctl("play")
    app.wait_tone(mark, expect=float(first["frequency"]))
    assert bus.playerctl("status") == "Playing"

    # Stop pauses too: a stopped player would mean the next song here.
    bus.playerctl("stop")
    assert bus.playerctl("status") == "Paused"
    bus.playerctl("play-pause")
    assert bus.playerctl("status") == "Playing"
    assert len(app.service.lookups()) == lookups

    mark = app.desktop.recording_mark()
    bus.playerctl("next")
    second = app.song_of_lookup(lookups)
    assert second["frequency"] != first["frequency"]
    app.wait_tone(mark, expect=float(second["frequency"]))
    second_meta = expect_metadata_of(bus, second)
    assert second_meta["mpris:trackid"] != first_meta["mpris:trackid"]

    bus.playerctl("volume", "0.4")
    assert float(bus.playerctl("volume")) == pytest.approx(0.4)

    # Every change went out as a property change.
    signals = bus.signals()
    for text in ('string "Paused"', 'string "Playing"', f'string "{second["name"]}"',
                 "double 0.4"):
        assert text in signals, f"no property change with {text}"


def test_raise_shows_the_hidden_window_and_quit_ends_the_program(bus_app):
    app, bus = bus_app
    window = app.window()
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose("h")
    rig.wait_until(lambda: not app.window_viewable(window), 5, what="the window to hide")

    bus.call("org.mpris.MediaPlayer2.Raise")
    rig.wait_until(lambda: app.window_viewable(window), 5, what="the window to show")

    bus.call("org.mpris.MediaPlayer2.Quit")
    assert app.player.wait_exit(10) == 0
