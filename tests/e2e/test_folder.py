"""Songs from a music folder: `tunewisp --source FOLDER` on a library that
tools/make_library.py generates (a tone of its own pitch per song, tags, and covers of
their own colour, embedded or beside the song). The title and artist are read over MPRIS
on a session bus of the test's own; the cover from the screen; the song from its tone.
"""

import json
import os
import shutil
import subprocess
import sys
import urllib.parse

import numpy as np
import pytest

import rig
from test_mpris import Bus

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.environ.get("TUNEWISP_BIN", "")

# Points of the window away from the title's line (y 20-45).
COLOUR_POINTS = [(60, 8), (115, 4), (4, 60), (60, 60), (115, 60), (4, 115), (60, 115),
                 (115, 115), (30, 90), (90, 90)]
TOLERANCE = 24  # JPEG covers and the scaling filter blur colours a little


class Library:
    """The songs of a generated library, as library.json lists them."""

    def __init__(self, path):
        self.path = path
        with open(os.path.join(path, "library.json"), encoding="utf-8") as f:
            self.songs = json.load(f)["songs"]
        self.tones = sorted(float(s["frequency"]) for s in self.songs)
        self.level = rig.TONE_AMPLITUDE

    def by_title(self, title):
        return next((s for s in self.songs if s["title"] == title), None)


def artist_library(tmp_path_factory, name, artists, each, seconds, first_seconds=None):
    """A library of `artists` artists of `each` songs of `seconds` each (the first artist's
    of `first_seconds`, when given), made by tools/make_library.py --artists."""
    out = tmp_path_factory.mktemp(name) / "Music"
    first = ["--first-artist-seconds", str(first_seconds)] if first_seconds else []
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_library.py"),
                    "--out", str(out), "--artists", str(artists), "--songs-each", str(each),
                    "--seconds", str(seconds), *first], check=True, timeout=120)
    return Library(str(out))


@pytest.fixture(scope="module")
def library(tmp_path_factory):
    out = tmp_path_factory.mktemp("music") / "Music"
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_library.py"),
                    "--out", str(out), "--seconds", "30"], check=True, timeout=300)
    return Library(str(out))


@pytest.fixture
def start(request, desktop, library):
    """Starts the program with a folder as its source; returns (session, bus)."""
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")

    def run(folder):
        bus = Bus(desktop)
        player = rig.Player(desktop, BINARY, args=["--source", str(folder)], env=bus.env)
        session = rig.Session(desktop, None, library, player.start())
        request.node.e2e_session = session
        return session, bus
    return run


def title_and_artist(bus):
    try:
        return (bus.playerctl("metadata", "--format", "{{xesam:title}}"),
                bus.playerctl("metadata", "--format", "{{xesam:artist}}"))
    except subprocess.CalledProcessError:
        return None  # not on the bus yet, or no song yet


def wait_song(session, bus, library, after=None, timeout=20):
    """Waits until the program publishes a song of the library other than `after`."""
    def find():
        if not session.player.proc.alive():
            raise RuntimeError("the program ended: " + session.player.proc.stderr())
        shown = title_and_artist(bus)
        song = library.by_title(shown[0]) if shown else None
        return (song, shown[1]) if song and song is not after else None
    return rig.wait_until(find, timeout, interval=0.2, what="a song of the library")


def shows(image, colour):
    return all(np.abs(image[y, x] - np.array(colour)).max() <= TOLERANCE
               for x, y in COLOUR_POINTS)


def test_every_song_plays_once_with_its_title_cover_and_tone(start, library):
    session, bus = start(library.path)
    session.window(20)
    colours = [s["colour"] for s in library.songs if s["colour"]]
    played = []
    song, mark = None, 0
    for i in range(len(library.songs)):
        song, artist = wait_song(session, bus, library, after=song)
        played.append(song["title"])
        assert artist == song["artist"], song["path"]
        session.wait_tone(mark, expect=float(song["frequency"]), timeout=20)
        if song["colour"]:
            rig.wait_until(lambda: shows(session.window_image(), song["colour"]), 8,
                           interval=0.2, what=f"the cover of {song['path']}")
        else:
            # The placeholder: no song's cover, the one before included.
            rig.wait_until(lambda: not any(shows(session.window_image(), c) for c in colours),
                           8, interval=0.2, what="the placeholder")
        if i + 1 < len(library.songs):
            mark = session.desktop.recording_mark()
            session.click_picture()
    # One round of the shuffle: every song once, none twice.
    assert sorted(played) == sorted(s["title"] for s in library.songs)


@pytest.mark.parametrize("beforehand", ["missing", "empty"])
def test_a_folder_that_gets_songs_later_plays_them(start, library, tmp_path, beforehand):
    folder = tmp_path / "mount" / "Music"
    if beforehand == "empty":
        # Nothing playable: only a hidden song.
        (folder / ".hidden").mkdir(parents=True)
        shutil.copy(os.path.join(library.path, library.songs[0]["path"]),
                    folder / ".hidden" / "song.mp3")
    session, bus = start(folder)
    session.window(20)  # the window shows while there is nothing to play
    heard = session.listen(3)
    assert all(freq is None for freq, _ in heard), heard
    assert session.player.proc.alive()
    # Over the placeholder, on a dark band at its foot, the reason and what to do in light
    # letters: no blank picture.
    foot = session.window_image()[75:115, 8:112].astype(int)
    dark = (foot.max(axis=2) < 48).mean()
    light = (foot.min(axis=2) > 180).mean()
    assert dark > 0.3 and light > 0.01, (dark, light)

    song = library.songs[1]
    (folder / "Album").mkdir(parents=True)
    shutil.copy(os.path.join(library.path, song["path"]), folder / "Album")
    mark = session.desktop.recording_mark()
    # The program looks at the folder again every second.
    found, artist = wait_song(session, bus, library, timeout=75)
    assert (found["title"], artist) == (song["title"], song["artist"])
    session.wait_tone(mark, expect=float(song["frequency"]), timeout=20)


def test_a_relative_folder_handed_to_the_running_program_is_the_later_starts(start, library, tmp_path):
    # The running program plays from a folder with nothing in it, in a working folder of
    # its own.
    empty = tmp_path / "empty"
    empty.mkdir()
    session, bus = start(empty)
    session.window(20)
    # `cd ~/Music && tunewisp --source .`
    again = rig.Proc("tunewisp-again", [BINARY, "--source", "."], bus.env, session.desktop.workdir,
                     cwd=library.path)
    session.desktop.procs.append(again)
    assert again.popen.wait(15) == 0, again.stderr()
    song, _ = wait_song(session, bus, library)
    session.wait_tone(0, expect=float(song["frequency"]), timeout=20)


def file_url(path):
    """The address of a file given as bytes, each byte that needs it percent-encoded."""
    return "file://" + urllib.parse.quote(path, safe="/!$&'()*+,;=:@")


def test_names_that_are_not_utf8_and_a_fifo_for_a_cover(start, library, tmp_path):
    """A music folder and an album folder named in Latin-1, and a FIFO named cover.jpg
    beside a song without a picture: both songs play, the cover beside the first is shown,
    its published address names the file's bytes, the FIFO leaves the placeholder, and
    Quit ends the program."""
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
    from make_catalogue import png_bytes

    root = os.path.join(os.fsencode(tmp_path), b"M\xfcsik")
    album = os.path.join(root, b"Caf\xe9")
    other = os.path.join(root, b"Pipe")
    os.makedirs(album)
    os.makedirs(other)
    plain = next(s for s in library.songs if s["path"] == "Loose/Bare/plain.oga")
    loud = next(s for s in library.songs if s["path"] == "Loose/LOUD.MP3")
    colour = (200, 60, 160)
    shutil.copy(os.path.join(library.path, plain["path"]), os.path.join(album, b"plain.oga"))
    with open(os.path.join(album, b"cover.png"), "wb") as f:
        f.write(png_bytes(64, 64, colour, colour))
    shutil.copy(os.path.join(library.path, loud["path"]), os.path.join(other, b"loud.mp3"))
    os.mkfifo(os.path.join(other, b"cover.jpg"))
    urls = {plain["title"]: file_url(os.path.join(album, b"plain.oga")),
            loud["title"]: file_url(os.path.join(other, b"loud.mp3"))}

    session, bus = start(os.fsdecode(root))
    session.window(20)
    song, mark = None, 0
    for i in range(2):
        song, _ = wait_song(session, bus, library, after=song)
        assert song["title"] in urls, song["title"]
        assert bus.playerctl("metadata", "--format", "{{xesam:url}}") == urls[song["title"]]
        session.wait_tone(mark, expect=float(song["frequency"]), timeout=20)
        if song is plain:
            rig.wait_until(lambda: shows(session.window_image(), colour), 8, interval=0.2,
                           what="the cover beside the song")
        else:
            rig.wait_until(lambda: not shows(session.window_image(), colour), 8, interval=0.2,
                           what="the placeholder")
        if i == 0:
            mark = session.desktop.recording_mark()
            session.click_picture()
    bus.call("org.mpris.MediaPlayer2.Quit")
    assert session.player.wait_exit(10) == 0


def test_a_folder_named_in_latin1_handed_to_the_running_program_plays(start, library, tmp_path):
    root = os.path.join(os.fsencode(tmp_path), b"M\xfcsik")
    os.makedirs(os.path.join(root, b"Caf\xe9"))
    plain = next(s for s in library.songs if s["path"] == "Loose/Bare/plain.oga")
    song_path = os.path.join(root, b"Caf\xe9", b"plain.oga")
    shutil.copy(os.path.join(library.path, plain["path"]), song_path)
    # The running program plays the library, all but the song the new folder holds.
    first = tmp_path / "First"
    loud = next(s for s in library.songs if s["path"] == "Loose/LOUD.MP3")
    first.mkdir()
    shutil.copy(os.path.join(library.path, loud["path"]), first / "loud.mp3")
    session, bus = start(first)
    session.window(20)
    assert wait_song(session, bus, library)[0] is loud

    again = rig.Proc("tunewisp-again", [BINARY, "--source", os.fsdecode(root)], bus.env,
                     session.desktop.workdir)
    session.desktop.procs.append(again)
    assert again.popen.wait(15) == 0, again.stderr()
    rig.wait_until(lambda: title_and_artist(bus) and title_and_artist(bus)[0] == plain["title"],
                   20, interval=0.2, what="the song of the folder handed over")
    assert bus.playerctl("metadata", "--format", "{{xesam:url}}") == file_url(song_path)


def test_a_damaged_database_leaves_the_program_playing(desktop, library, tmp_path):
    """A listener's database that is no database: moved aside untouched, a new one started,
    and the songs play as ever."""
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    import sqlite3
    data = tmp_path / "data"
    (data / "tunewisp").mkdir(parents=True)
    damaged = b"no database here, only text\n" * 400
    (data / "tunewisp" / "tunewisp.db").write_bytes(damaged)
    bus = Bus(desktop)
    player = rig.Player(desktop, BINARY, args=["--source", library.path],
                        env=dict(bus.env, XDG_DATA_HOME=str(data)))
    session = rig.Session(desktop, None, library, player.start())
    session.window(20)
    song = None
    for _ in range(2):
        mark = session.desktop.recording_mark()
        song, _ = wait_song(session, bus, library, after=song)
        session.wait_tone(mark, expect=float(song["frequency"]), timeout=20)
        session.click_picture()
    aside = [p for p in (data / "tunewisp").iterdir() if p.name.startswith("tunewisp.db.damaged-")
             and not p.name.endswith(("-wal", "-shm"))]
    assert len(aside) == 1, sorted(p.name for p in (data / "tunewisp").iterdir())
    assert aside[0].read_bytes() == damaged
    assert session.player.proc.stderr().count("is damaged") == 1
    with sqlite3.connect(data / "tunewisp" / "tunewisp.db") as db:
        assert db.execute("PRAGMA user_version").fetchone()[0] >= 1
