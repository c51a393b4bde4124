"""The listener's choices on a music folder, by ear: a song never to be heard again stays
unheard through whole rounds of the folder and after a restart (also from a database on a
read-only file system), a ban made while another program holds the database reaches it once
that program lets go, and the shuffle spaces out artists. The library (tools/make_library.py --artists) holds three artists of three
short songs each, every artist's songs in a folder of its own, each song a tone of its own.
"""

import os
import sqlite3
import subprocess
import time

import pytest

import rig
from test_folder import artist_library, title_and_artist, wait_song
# start(folder) runs the program on a folder, with a session bus of its own: every start on
# one desktop shares its home, and so the listener's database.
from test_listening import start  # noqa: F401

SECONDS = 2  # each song's length: the folder plays through on its own, and quickly
ARTISTS, EACH = 3, 3


@pytest.fixture(scope="module")
def artists(tmp_path_factory):
    return artist_library(tmp_path_factory, "artists", ARTISTS, EACH, SECONDS)


def songs_heard(session, library, since, count):
    """The first `count` songs heard from recording sample `since` on, in order, told by
    their tones; waits for them (on two busy cores a song change may take a second)."""
    by_tone = {float(s["frequency"]): s for s in library.songs}

    def enough():
        if not session.player.proc.alive():
            raise RuntimeError("the program ended: " + session.player.proc.stderr())
        tones = [t for t, _ in rig.steady_tones(session.desktop.heard(since), library.tones)]
        return tones if len(tones) >= count else None
    try:
        tones = rig.wait_until(enough, count * (SECONDS + 4) + 20, interval=0.5,
                               what=f"{count} songs heard")
    except TimeoutError as timeout_error:
        raise TimeoutError(f"{timeout_error}; {session.desktop.hearing_report(since)}") from None
    return [by_tone[t] for t in tones[:count]]


def titles(songs):
    return [s["title"] for s in songs]


def test_nine_songs_of_three_artists_put_no_artist_twice_in_a_row(start, artists):
    session, _ = start(artists)
    heard = songs_heard(session, artists, 0, ARTISTS * EACH)
    # One whole round: every song once...
    assert sorted(titles(heard)) == sorted(titles(artists.songs)), titles(heard)
    # ...and the next song's artist never the one before's.
    order = [s["artist"] for s in heard]
    assert all(a != b for a, b in zip(order, order[1:])), titles(heard)


def read_only(request, folder):
    """Puts the files of `folder` on a small tmpfs mounted over it, read-only (mounting takes
    root): a database on a read-only file system, as a live system or a locked-down home has."""
    kept = {name: open(os.path.join(folder, name), "rb").read() for name in os.listdir(folder)}
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tunewisp-test", folder],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("cannot mount a file system here: " + mounted.stderr.strip())
    request.addfinalizer(lambda: subprocess.run(["umount", "-l", folder], check=False))
    for name, data in kept.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    subprocess.run(["mount", "-o", "remount,ro", folder], check=True)


@pytest.mark.parametrize("database", ["writable", "read-only"])
def test_a_song_never_to_be_heard_again_is_not_heard_through_two_rounds_nor_after_a_restart(
        start, artists, desktop, database, request):
    session, bus = start(artists)
    wait_song(session, bus, artists)
    # Paused, the song the ban is for stays the one that plays while the menu opens.
    bus.playerctl("pause")
    rig.wait_until(lambda: bus.playerctl("status") == "Paused", 5, interval=0.1, what="the pause")
    banned = artists.by_title(title_and_artist(bus)[0])
    mark = desktop.recording_mark()
    session.open_menu(*session.to_screen(*session.PICTURE_POINT))
    session.choose("n")

    others = sorted(t for t in titles(artists.songs) if t != banned["title"])
    heard = songs_heard(session, artists, mark, 2 * len(others))
    # The rest of the round the banned song began, then one whole round without it.
    assert sorted(titles(heard[:len(others)])) == others, titles(heard)
    assert sorted(titles(heard[len(others):])) == others, titles(heard)

    # The listener quits (here over MPRIS) and starts the program again.
    bus.call("org.mpris.MediaPlayer2.Quit")
    assert session.player.wait_exit(15) == 0, session.player.proc.stderr()
    data = os.path.join(desktop.env["HOME"], ".local", "share", "tunewisp")
    assert os.path.exists(os.path.join(data, "tunewisp.db"))
    if database == "read-only":
        # A clean quit leaves no journal beside the file: opened as usual, it cannot be read.
        assert not os.path.exists(os.path.join(data, "tunewisp.db-wal"))
        read_only(request, data)
    mark = desktop.recording_mark()
    session, bus = start(artists)
    # However far the round had come, one song more than the round holds would reach it.
    heard = songs_heard(session, artists, mark, len(others) + 1)
    assert banned["title"] not in titles(heard), titles(heard)
    if database == "read-only":
        assert "read-only" in session.player.proc.stderr(), session.player.proc.stderr()


def test_a_ban_made_while_another_program_holds_the_database_reaches_it_once_let_go(
        start, artists, desktop):
    session, bus = start(artists)
    wait_song(session, bus, artists)
    path = os.path.join(desktop.env["HOME"], ".local", "share", "tunewisp", "tunewisp.db")
    holder = sqlite3.connect(path, isolation_level=None, timeout=10)
    try:
        # Longer than a write once waited before it gave the file up for the run.
        holder.execute("BEGIN EXCLUSIVE")
        session.open_menu(*session.to_screen(*session.PICTURE_POINT))
        session.choose("n")
        time.sleep(6)
    finally:
        holder.close()

    def bans():
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True) as reader:
            return reader.execute("SELECT count(*) FROM bans").fetchone()[0]
    # Written by the running program's retry, not only at its quit.
    rig.wait_until(lambda: bans() == 1 or None, 40, interval=0.5, what="the ban in the file")
    bus.call("org.mpris.MediaPlayer2.Quit")
    assert session.player.wait_exit(15) == 0, session.player.proc.stderr()
    assert bans() == 1
    assert "lost" not in session.player.proc.stderr(), session.player.proc.stderr()


@pytest.mark.songs("s01", "s02", "s03", "s04")
def test_walking_forward_after_going_back_passes_over_the_banned_song(app):
    app.first_song()

    def opened():
        """The songs the program opened, in order; the player may ask for one more than once."""
        ids = [app.catalogue.by_media_path(r["path"])["id"] for r in app.service.media_requests()]
        return [a for i, a in enumerate(ids) if i == 0 or ids[i - 1] != a]

    def menu(key):
        """Chooses a menu item; returns the song the program opens next."""
        before = len(opened())
        time.sleep(0.5)  # a right-click just after the menu closed is lost
        app.open_menu(*app.to_screen(*app.PICTURE_POINT))
        app.choose(key)
        return rig.wait_until(lambda: (lambda o: o[before] if len(o) > before else None)(
            opened()), 10, what=f"a song opened after {opened()}")

    assert menu("r") == "s02"
    assert menu("n") == "s03"  # never again: on to the next song
    # Back over it (still reached, shown banned) to the first song: a second each, well
    # within the 5 s after which Previous starts the song again instead.
    assert [menu("p"), menu("p")] == ["s02", "s01"]
    assert [menu("r"), menu("r")] == ["s03", "s04"], opened()
