"""The media controls on a session bus of the test's own, driven as a desktop drives them.

Only the program under test gets the bus's address: the rest of the rig keeps running
without one. No StatusNotifierWatcher runs on that bus, so the tray icon still docks
through XEmbed.
"""

import os
import subprocess
import urllib.parse

import numpy as np
import pytest

import longrun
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


# A session bus that starts no service by itself.
SESSION_BUS_CONFIG = longrun.BUS_CONFIG


class Bus:
    """A private session bus with a monitor of the player's property changes."""

    def __init__(self, desktop):
        self.desktop = desktop
        # A session bus that starts no service by itself: a test that wants a keyring starts
        # one, and every other finds none at once, as on a bare window manager, instead of
        # having the bus start the installed gnome-keyring-daemon for it.
        config = os.path.join(desktop.workdir, "session-bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(SESSION_BUS_CONFIG)
        daemon = desktop._start("dbus-daemon", ["dbus-daemon", f"--config-file={config}", "--nofork",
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


def art_image(desktop, url):
    """The picture that an mpris:artUrl names, as a (120, 120, 3) array; None when the
    address is not a local PNG under the program's folder of the runtime directory."""
    parts = urllib.parse.urlparse(url)
    folder = os.path.join(desktop.env["XDG_RUNTIME_DIR"], "tunewisp") + os.sep
    path = urllib.parse.unquote(parts.path)
    if parts.scheme != "file" or not path.startswith(folder) or not path.endswith(".png"):
        return None
    out = desktop.run(["convert", path, "-depth", "8", "rgb:-"], check=False, binary=True)
    if out.returncode != 0 or len(out.stdout) != 120 * 120 * 3:
        return None
    return np.frombuffer(out.stdout, dtype=np.uint8).reshape(120, 120, 3).astype(int)


def shows_colour(image, colour, tolerance=24):
    # The middle of the cover, away from the white mark in its top-left corner.
    return image is not None and np.abs(image[60, 60] - np.array(colour)).max() <= tolerance


def expect_metadata_of(bus, song, desktop):
    """Waits for the song's metadata with a local copy of its cover; returns it."""
    def matches():
        m = metadata(bus)
        if (m["xesam:title"], m["xesam:artist"]) != (song["name"], song["artist"]):
            return None
        return m if shows_colour(art_image(desktop, m["mpris:artUrl"]), song["color"]) else None
    return rig.wait_until(matches, 8, interval=0.2, what=f"the metadata of {song['name']}")


def position_seconds(bus):
    return float(bus.playerctl("position"))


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
    first_meta = expect_metadata_of(bus, first, app.desktop)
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
    second_meta = expect_metadata_of(bus, second, app.desktop)
    assert second_meta["mpris:trackid"] != first_meta["mpris:trackid"]
    # One copy of the cover at a time.
    assert second_meta["mpris:artUrl"] != first_meta["mpris:artUrl"]
    first_art = urllib.parse.unquote(urllib.parse.urlparse(first_meta["mpris:artUrl"]).path)
    assert not os.path.exists(first_art)

    bus.playerctl("volume", "0.4")
    assert float(bus.playerctl("volume")) == pytest.approx(0.4)

    # Every change went out as a property change.
    signals = bus.signals()
    for text in ('string "Paused"', 'string "Playing"', f'string "{second["name"]}"',
                 "double 0.4"):
        assert text in signals, f"no property change with {text}"


def can_go_previous(bus):
    return bus.run("gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH,
                   "--method", "org.freedesktop.DBus.Properties.Get",
                   "org.mpris.MediaPlayer2.Player", "CanGoPrevious")


def expect_window_shows(app, song):
    rig.wait_until(lambda: shows_colour(app.window_image(), song["color"]), 8, interval=0.2,
                   what=f"the window to show the cover of {song['name']}")


def test_previous_brings_the_song_before_back_and_next_walks_forward_to_the_one_after(bus_app):
    app, bus = bus_app
    first, _ = app.first_song()
    expect_metadata_of(bus, first, app.desktop)
    assert can_go_previous(bus) == "(<false>,)"
    lookups = len(app.service.lookups())
    bus.playerctl("next")
    second = app.song_of_lookup(lookups)
    assert second["frequency"] != first["frequency"]
    rig.wait_until(lambda: can_go_previous(bus) == "(<true>,)", 5, what="CanGoPrevious")

    # From the window's menu, well within the new song's first seconds: the song before.
    mark = app.desktop.recording_mark()
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose("p")
    app.wait_tone(mark, expect=float(first["frequency"]))
    expect_metadata_of(bus, first, app.desktop)
    expect_window_shows(app, first)
    assert can_go_previous(bus) == "(<false>,)"

    # The Right arrow key on the window: forward to the song that followed, not a new one.
    mark = app.desktop.recording_mark()
    app.desktop.xdotool("windowfocus", "--sync", app.window())
    app.desktop.key("Right")
    app.wait_tone(mark, expect=float(second["frequency"]))
    expect_metadata_of(bus, second, app.desktop)
    expect_window_shows(app, second)

    assert len(app.service.lookups()) == lookups + 1, "going through the history looked up a song"
    assert "CanGoPrevious" in bus.signals()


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


def test_widgets_see_the_position_and_the_length(bus_app):
    app, bus = bus_app
    first, _ = app.first_song()
    # The catalogue's songs last 30 s. The length is checked on an MP3: over HTTP,
    # GStreamer's Ogg demuxer can settle on a length far short of the song (2.5 s for 30 s),
    # which the player drops once playback has passed it.
    if not first["media"].endswith(".mp3"):
        mp3 = next(s for s in app.catalogue.songs if s["media"].endswith(".mp3"))
        app.service.queue("ok", song=mp3["id"])
        bus.call("org.mpris.MediaPlayer2.Player.Next")
        app.song_of_lookup(1)

    def mp3_length():
        length = bus.playerctl("metadata", "--format", "{{mpris:length}} {{xesam:url}}").split()
        # (the previous song's figures until the new song's metadata goes out)
        return length[0] if len(length) == 2 and length[1].endswith(".mp3") else None

    length = rig.wait_until(mp3_length, 15, interval=0.25, what="mpris:length of the MP3 song")
    assert int(length) == pytest.approx(30_000_000, rel=0.1)
    start = position_seconds(bus)
    assert 0 < start < 30
    rig.wait_until(lambda: position_seconds(bus) >= start + 1.0, 10, interval=0.25,
                   what="the position to move on")
    bus.playerctl("pause")
    assert bus.playerctl("status") == "Paused"
    paused = position_seconds(bus)
    app.listen(1.5)
    assert position_seconds(bus) == pytest.approx(paused, abs=0.3)


def test_the_copy_of_the_cover_goes_when_the_program_ends(bus_app):
    app, bus = bus_app
    first, _ = app.first_song()
    meta = expect_metadata_of(bus, first, app.desktop)
    folder = os.path.join(app.desktop.env["XDG_RUNTIME_DIR"], "tunewisp")
    assert os.listdir(folder) == [os.path.basename(urllib.parse.urlparse(meta["mpris:artUrl"]).path)]
    bus.call("org.mpris.MediaPlayer2.Quit")
    assert app.player.wait_exit(10) == 0
    assert not os.path.exists(folder)


def can_seek(bus):
    out = bus.run("gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH, "--method",
                  "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player", "CanSeek")
    return "true" in out


def test_the_desktop_moves_the_song_to_a_place_and_by_an_offset(bus_app):
    app, bus = bus_app
    first, _ = app.first_song()
    # An MP3, whose length the player knows early (see the test above): a place past the
    # known length is ignored, as MPRIS asks.
    lookups = 1
    if not first["media"].endswith(".mp3"):
        mp3 = next(s for s in app.catalogue.songs if s["media"].endswith(".mp3"))
        app.service.queue("ok", song=mp3["id"])
        bus.call("org.mpris.MediaPlayer2.Player.Next")
        app.song_of_lookup(1)
        lookups = 2
    rig.wait_until(lambda: bus.playerctl("metadata", "--format", "{{xesam:url}}").endswith(".mp3")
                   and bus.playerctl("metadata", "--format", "{{mpris:length}}"), 15, interval=0.25,
                   what="the MP3 song with its length")
    title = metadata(bus)["xesam:title"]
    rig.wait_until(lambda: can_seek(bus), 10, interval=0.25, what="CanSeek on a song the service serves")
    # SetPosition, with the track id playerctl reads from the metadata.
    bus.playerctl("position", "20")
    rig.wait_until(lambda: 19.5 <= position_seconds(bus) < 25, 5, interval=0.2,
                   what="the position near 20 s")
    # Seek, by an offset back.
    bus.playerctl("position", "8-")
    rig.wait_until(lambda: 11.5 <= position_seconds(bus) < 17, 5, interval=0.2,
                   what="the position 8 s further back")
    assert metadata(bus)["xesam:title"] == title, "moving within a song changed the song"
    assert len(app.service.lookups()) == lookups, "moving within a song asked for another"
    # A track id that is not the current one is ignored.
    before = position_seconds(bus)
    bus.run("gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH, "--method",
            "org.mpris.MediaPlayer2.Player.SetPosition", "/tunewisp/track/999", "2000000")
    app.listen(0.5)
    assert position_seconds(bus) >= before
