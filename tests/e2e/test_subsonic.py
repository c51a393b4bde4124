"""Random songs from a real Subsonic server: Debian's supysonic on a generated library
(tools/run_supysonic.py), the program started with --source subsonic+http://USER@HOST:PORT/
and the password in TUNEWISP_PASSWORD. The program also gets a session bus of the test's own,
so that what it publishes over MPRIS can be searched for credentials.
"""

import json
import math
import os
import struct
import subprocess
import time
import urllib.parse
import urllib.request
import wave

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


def first_line_port(proc, timeout, what):
    """The port a server prints on its first line."""
    def port():
        if not proc.alive():
            raise RuntimeError(f"{what} ended: " + proc.stderr())
        with open(proc.stdout_path) as f:
            line = f.readline().strip()
        return int(line) if line.isdigit() else None
    return rig.wait_until(port, timeout, interval=0.2, what=what)


class Supysonic:
    """tools/run_supysonic.py on the desktop, with its library described by library.json."""

    def __init__(self, desktop, password=PASSWORD, seconds=30, music=None):
        """`music`: a library folder with its library.json, served instead of a generated one."""
        self.dir = os.path.join(desktop.workdir, "supysonic")
        self.password = password
        self.proc = desktop._start("supysonic", [
            "/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "run_supysonic.py"),
            "--dir", self.dir, "--user", USER, "--password", password, "--seconds", str(seconds),
            *(["--music", music] if music else [])])

        # Generating and scanning the library comes first.
        self.port = first_line_port(self.proc, 120, "supysonic")
        with open(os.path.join(music or self.dir, "library.json"), encoding="utf-8") as f:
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
    # unsetenv alone leaves the start's copy, which every process of the user can read.
    with open(f"/proc/{player.proc.pid}/environ", "rb") as f:
        environment = f.read().decode("utf-8", "replace")
    assert "DBUS_SESSION_BUS_ADDRESS=" in environment
    assert_no_secret(environment, {PASSWORD}, "the program's /proc/PID/environ")


def test_a_wrong_password_gives_the_reason_and_plays_nothing(desktop, server):
    player, bus = start_player(desktop, server, "not the password")
    rig.wait_until(lambda: "the server refused the password for alice" in player.proc.stderr(),
                   20, what="the reason on stderr")
    assert player.proc.alive()
    assert not server.requests("stream")
    secrets = server.secrets() | {"not the password", b"not the password".hex()}
    assert_no_secret(player.proc.stderr(), secrets, "the program's stderr")
    assert_no_secret(published(bus), secrets, "the MPRIS properties")


def test_a_genre_filter_asks_the_server_for_it_and_plays_only_that_genre(desktop, server):
    """genre=jazz: every getRandomSongs carries the server's own spelling of it, and only its
    songs play."""
    rig.write_settings(desktop, "genre=jazz\n")
    player, bus = start_player(desktop, server, PASSWORD)
    jazz = {s["title"] for s in server.songs if s["genre"] == "Jazz"}
    assert 0 < len(jazz) < len(server.songs)
    titles, last = [], None
    for _ in range(3):
        def new_song():
            try:
                song = bus.playerctl("metadata", "mpris:trackid"), bus.playerctl("metadata", "xesam:title")
            except subprocess.CalledProcessError:
                return None
            return song if song[0] != last else None
        last, title = rig.wait_until(new_song, 20, interval=0.2, what="a song from the server")
        titles.append(title)
        bus.playerctl("next")
    assert set(titles) <= jazz, titles
    asked = server.requests("getRandomSongs")
    assert asked and all(r["query"].get("genre") == ["Jazz"] for r in asked), asked


class StandIn:
    """tools/subsonic_standin.py on the desktop (127.0.0.1 only), with its request log."""

    def __init__(self, desktop):
        self.proc = desktop._start("standin", [
            "/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "subsonic_standin.py"),
            "--user", USER, "--password", PASSWORD])
        self.port = first_line_port(self.proc, 20, "the stand-in")

    source = Supysonic.source
    log = Supysonic.log
    requests = Supysonic.requests


def write_tone(path, seconds, frequency=440.0, rate=22050):
    """A mono 16-bit WAV sine tone."""
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(
            struct.pack("<h", int(8000 * math.sin(2 * math.pi * frequency * i / rate)))
            for i in range(int(seconds * rate))))


def test_a_hand_over_from_a_folder_reports_nothing_of_the_folder_song_to_the_server(desktop):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    folder = os.path.join(desktop.workdir, "Music", "Private Diary")
    os.makedirs(folder)
    write_tone(os.path.join(folder, "voice memo 2024-05-01.wav"), 20)
    standin = StandIn(desktop)
    # The server's password, tied to it in the settings file.
    config = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "tunewisp.conf"), "w", encoding="utf-8") as f:
        f.write(f"[General]\nsource={standin.source()}\npassword={PASSWORD}\n")
    os.chmod(os.path.join(config, "tunewisp.conf"), 0o600)

    bus = Bus(desktop)
    player = rig.Player(desktop, BINARY, args=["--source", os.path.dirname(folder)], env=bus.env).start()
    player.window(20)
    def playing():
        try:
            return bus.playerctl("status") == "Playing"
        except subprocess.CalledProcessError:
            return False  # not on the bus yet
    rig.wait_until(playing, 20, interval=0.2, what="the folder song to play")
    # More than half of it played: enough for a submission, had it gone to the server.
    time.sleep(12)
    again = rig.Proc("tunewisp-again", [BINARY, "--source", standin.source()], desktop.env, desktop.workdir)
    desktop.procs.append(again)
    assert again.popen.wait(15) == 0, again.stderr()

    # The server is in use; whatever the window told it about the old song came before.
    rig.wait_until(lambda: standin.requests("getRandomSongs"), 20, what="the server in use")
    assert player.proc.alive()
    for request in standin.log():
        assert "voice memo" not in json.dumps(request, ensure_ascii=False), request
    assert all(r["query"]["id"][0] in ("s1", "s2", "s3") for r in standin.requests("scrobble"))
def starred_ids(server):
    """The ids of the songs the server has starred for the user (getStarred)."""
    query = urllib.parse.urlencode({"u": USER, "p": PASSWORD, "v": "1.12.0", "c": "e2e", "f": "json"})
    with urllib.request.urlopen(f"http://127.0.0.1:{server.port}/rest/getStarred.view?{query}",
                                timeout=10) as r:
        answer = json.load(r)["subsonic-response"]
    assert answer["status"] == "ok", answer
    return {str(s["id"]) for s in answer.get("starred", {}).get("song", [])}


def test_love_stars_the_song_on_the_server_and_shows_as_its_rating(desktop, server):
    player, bus = start_player(desktop, server, PASSWORD)
    window = player.window()
    rig.wait_until(lambda: "tunewisp" in bus.run("playerctl", "--list-all").split(), 15,
                   what="the player on the bus")
    rig.wait_until(lambda: server.requests("stream"), 20, what="a song from the server")
    playing = server.requests("stream")[-1]["query"]["id"][0]
    assert playing not in starred_ids(server)

    x, y = desktop.geometry(window)[:2]
    desktop.click(x + 60, y + 90, button=3)
    rig.wait_until(lambda: [w for w in desktop.windows("--onlyvisible", "--classname", "tunewisp")
                            if desktop.parent(w) == desktop.root()], 5, what="the menu")
    desktop.key("l")

    rig.wait_until(lambda: playing in starred_ids(server), 10, interval=0.25,
                   what="the song starred on the server")
    rig.wait_until(lambda: bus.run("playerctl", "--player=tunewisp", "metadata", "--format",
                                   "{{xesam:userRating}}") in ("1", "1.0"), 5, interval=0.2,
                   what="the rating of a loved song")


def test_more_like_this_asks_a_server_without_similar_songs_for_the_genre_and_decade(desktop, server):
    player, bus = start_player(desktop, server, PASSWORD)
    session = rig.Session(desktop, None, None, player)

    def dated_song():
        """The song that plays, once it is one with a year; others are left at once."""
        try:
            title = bus.run("playerctl", "--player=tunewisp", "metadata", "--format", "{{xesam:title}}")
        except subprocess.CalledProcessError:
            return None
        song = next((s for s in server.songs if s["title"] == title.strip()), None)
        if song and not song["year"]:
            bus.run("playerctl", "--player=tunewisp", "next")
            time.sleep(0.5)
            return None
        return song
    seed = rig.wait_until(dated_song, 30, interval=0.3, what="a song with a year")
    session.open_menu(*session.to_screen(*session.PICTURE_POINT))
    session.choose("m")
    decade = seed["year"] // 10 * 10

    def close_asked():
        return [r["query"] for r in server.requests("getRandomSongs") if "genre" in r["query"]]
    query = rig.wait_until(close_asked, 15, what="songs of the seed's genre asked for")[0]
    assert (query["genre"], query["fromYear"], query["toYear"]) == (
        [seed["genre"]], [str(decade)], [str(decade + 9)]), query
    # Asked first, and answered without songs (supysonic has no source of similarity).
    assert server.requests("getSimilarSongs2") and server.requests("getSimilarSongs")
