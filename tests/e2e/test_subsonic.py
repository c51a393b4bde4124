"""Random songs from a real Subsonic server: Debian's supysonic on a generated library
(tools/run_supysonic.py), the program started with --source subsonic+http://USER@HOST:PORT/
and the password in TUNEWISP_PASSWORD. The program also gets a session bus of the test's own,
so that what it publishes over MPRIS can be searched for credentials.
"""

import json
import os
import urllib.request

import numpy as np
import pytest

import rig
from test_mpris import NAME, PATH, Bus

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("TUNEWISP_BIN", "")
USER = "alice"
PASSWORD = "Pa55+wörd sec"
TOLERANCE = 24
COLOUR_POINTS = [(60, 8), (115, 60), (60, 60), (4, 115), (90, 90)]


class Supysonic:
    """tools/run_supysonic.py on the desktop, with its library described by library.json."""

    def __init__(self, desktop, password=PASSWORD):
        self.dir = os.path.join(desktop.workdir, "supysonic")
        self.password = password
        self.proc = desktop._start("supysonic", [
            "/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "run_supysonic.py"),
            "--dir", self.dir, "--user", USER, "--password", password, "--seconds", "30"])

        def port():
            if not self.proc.alive():
                raise RuntimeError("supysonic ended: " + self.proc.stderr())
            with open(self.proc.stdout_path) as f:
                line = f.readline().strip()
            return int(line) if line.isdigit() else None
        # Generating and scanning the library comes first.
        self.port = rig.wait_until(port, 120, interval=0.2, what="supysonic")
        with open(os.path.join(self.dir, "library.json"), encoding="utf-8") as f:
            self.songs = json.load(f)["songs"]
        self.tones = sorted(float(s["frequency"]) for s in self.songs)

    def source(self):
        return f"subsonic+http://{USER}@127.0.0.1:{self.port}/"

    def log(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/_control/log", timeout=10) as r:
            return json.load(r)

    def requests(self, method):
        return [r for r in self.log() if r["method"] == method]

    def by_tone(self, tone):
        return next(s for s in self.songs if float(s["frequency"]) == tone)

    def secrets(self):
        """The password as is and hex-encoded, and every encoded password or token the
        server was sent."""
        found = {self.password, self.password.encode().hex()}
        for request in self.log():
            for name in ("p", "t", "s"):
                found.update(v for v in request["query"].get(name, []) if len(v) >= 6)
        return found


class SourcePlayer(rig.Player):
    """The program with a source on its command line, a password and a session bus."""

    def __init__(self, desktop, binary, source, password, bus_address):
        super().__init__(desktop, binary)
        self.source, self.password, self.bus_address = source, password, bus_address

    def start(self):
        env = dict(self.desktop.env, TUNEWISP_PASSWORD=self.password,
                   DBUS_SESSION_BUS_ADDRESS=self.bus_address)
        self.proc = rig.Proc("tunewisp", [self.binary, "--source", self.source], env,
                             self.desktop.workdir)
        self.desktop.procs.append(self.proc)
        return self


@pytest.fixture
def server(desktop):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    return Supysonic(desktop)


def start_player(desktop, server, password):
    bus = Bus(desktop)
    player = SourcePlayer(desktop, BINARY, server.source(), password, bus.address).start()
    player.window(20)
    return player, bus


def published(bus):
    """Every property the program publishes over MPRIS, as gdbus prints them."""
    return "\n".join(
        bus.run("gdbus", "call", "--session", "--dest", NAME, "--object-path", PATH, "--method",
                "org.freedesktop.DBus.Properties.GetAll", interface)
        for interface in ("org.mpris.MediaPlayer2", "org.mpris.MediaPlayer2.Player"))


def window_image(desktop, window):
    x, y, w, h, _ = desktop.geometry(window)
    return desktop.screenshot()[y:y + h, x:x + w].astype(int)


def shows(image, colour):
    return all(np.abs(image[y, x] - np.array(colour)).max() <= TOLERANCE
               for x, y in COLOUR_POINTS)


def assert_no_secret(text, secrets, where):
    for secret in secrets:
        assert secret.lower() not in text.lower(), f"{where} holds a credential"


def test_plays_random_songs_with_titles_and_covers_and_scrobbles_them(desktop, server):
    player, bus = start_player(desktop, server, PASSWORD)
    window = player.window()
    rig.wait_until(lambda: "tunewisp" in bus.run("playerctl", "--list-all").split(), 15,
                   what="the player on the bus")

    heard_titles, covers_seen = [], 0
    mark, previous = 0, None
    # Songs come in a random order: skip through them until one with a cover has shown.
    for _ in range(len(server.songs)):
        def new_tone():
            tones = [t for t, _ in rig.steady_tones(desktop.heard(mark), server.tones)
                     if t != previous]
            return tones[0] if tones else None
        tone = rig.wait_until(new_tone, 20, interval=0.25, what="a song from the server")
        song = server.by_tone(tone)
        heard_titles.append(song["title"])
        rig.wait_until(lambda: bus.run("playerctl", "--player=tunewisp", "metadata", "--format",
                                       "{{xesam:title}}~{{xesam:artist}}")
                       == f"{song['title']}~{song['artist']}", 10, interval=0.2,
                       what=f"the metadata of {song['title']}")
        if song["color"]:
            rig.wait_until(lambda: shows(window_image(desktop, window), song["color"]), 10,
                           interval=0.2, what=f"the cover of {song['title']}")
            covers_seen += 1
            break
        mark, previous = desktop.recording_mark(), tone
        x, y = desktop.geometry(window)[:2]
        desktop.click(x + 60, y + 90)
    assert covers_seen == 1, heard_titles

    # The song that plays was announced to the server as playing now.
    scrobbles = rig.wait_until(lambda: server.requests("scrobble"), 10, what="a scrobble")
    assert scrobbles[0]["query"]["submission"] == ["false"]
    assert scrobbles[0]["status"] == "ok"
    streamed = {r["query"]["id"][0] for r in server.requests("stream")}
    assert scrobbles[0]["query"]["id"][0] in streamed

    # No credential leaves the program but to the server.
    secrets = server.secrets()
    properties = published(bus)
    assert "/rest/" not in properties, "a server address was published"
    assert_no_secret(properties, secrets, "the MPRIS properties")
    assert_no_secret(bus.signals(), secrets, "the MPRIS property changes")
    assert_no_secret(player.proc.stderr(), secrets, "the program's stderr")


def test_a_wrong_password_gives_the_reason_and_plays_nothing(desktop, server):
    player, bus = start_player(desktop, server, "not the password")
    rig.wait_until(lambda: "the server refused the password for alice" in player.proc.stderr(),
                   20, what="the reason on stderr")
    assert player.proc.alive()
    assert not server.requests("stream")
    secrets = server.secrets() | {"not the password", b"not the password".hex()}
    assert_no_secret(player.proc.stderr(), secrets, "the program's stderr")
    assert_no_secret(published(bus), secrets, "the MPRIS properties")
