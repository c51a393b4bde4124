"""The stream learns from early skips, told by the MPRIS titles the program announces: on a
library of four artists of three songs each (tools/make_library.py --artists), played from the
folder and from Debian's supysonic, a listener who skips every song of one artist at once
while letting the others end hears that artist far less afterwards (from the folder also
after a restart); with learn=off the artist keeps its uniform share; a song skipped once
comes again within two rounds.

The songs that end by themselves are short, so that a song change costs about half a second;
the skipped artist's are long, so that a skip is early however slowly a loaded machine answers.
"""

import collections
import os
import re
import subprocess
import time

import pytest

import rig
from rig import write_settings
from test_folder import artist_library, title_and_artist
from test_listening import start  # noqa: F401
from test_subsonic import BINARY, PASSWORD, Bus, SourcePlayer, Supysonic

SECONDS, SKIPPED_SECONDS = 0.5, 20
ARTISTS, EACH = 4, 3
COUNTED = 40  # songs counted after the listener taught the program
SKIPPED = "Artist A"


@pytest.fixture(scope="module")
def five_songs(tmp_path_factory):
    # The first artist's song is skipped once: long enough to be left early.
    return artist_library(tmp_path_factory, "once", 5, 1, SECONDS, 4)


@pytest.fixture(scope="module")
def four_artists(tmp_path_factory):
    return artist_library(tmp_path_factory, "learning", ARTISTS, EACH, SECONDS, SKIPPED_SECONDS)


class Listener:
    """Follows the songs the program announces over MPRIS (every Metadata change the bus
    monitor saw, so that no song goes unseen however short) and leaves each song that `skip`
    names at once with MPRIS Next."""

    def __init__(self, proc, bus, library):
        self.proc, self.bus, self.library = proc, bus, library
        self.trackids = []  # of the songs seen so far

    def _announced(self):
        found = []
        for block in self.bus.signals().split("signal time=")[1:]:
            trackid = re.search(r'string "mpris:trackid"\s+variant\s+object path "([^"]*)"', block)
            title = re.search(r'string "xesam:title"\s+variant\s+string "([^"]*)"', block)
            # A song's metadata is published again when its other fields change.
            if trackid and title and (not found or found[-1][0] != trackid.group(1)):
                found.append((trackid.group(1), title.group(1)))
        return found

    def songs(self, count, skip=lambda song: False, until=None):
        """The next `count` songs (fewer if `until(song)` ends the run first), in order."""
        heard = []

        def next_song():
            if not self.proc.alive():
                raise RuntimeError("the program ended: " + self.proc.stderr())
            announced = self._announced()
            return announced[len(self.trackids)] if len(announced) > len(self.trackids) else None
        while len(heard) < count:
            trackid, title = rig.wait_until(next_song, SKIPPED_SECONDS + 10, interval=0.05,
                                            what=f"song {len(heard) + 1} of {count}")
            self.trackids.append(trackid)
            song = self.library.by_title(title)
            assert song is not None, f"the program announced {title!r}"
            heard.append(song)
            if skip(song) and len(self._announced()) == len(self.trackids):
                self.bus.playerctl("next")
            if until and until(song):
                break
        return heard


def songs(session, bus, library, count, skip, last=None):
    """The next `count` songs as MPRIS names them now (polled), in order, after the one of
    track id `last`; each song for which `skip` says so is left at once with MPRIS Next, the
    others play to their end. For songs of a few seconds; Listener sees every song."""
    heard = []
    deadline = time.monotonic() + count * (SECONDS + 4) + 30
    while len(heard) < count:
        assert time.monotonic() < deadline, f"only {len(heard)} of {count} songs came"
        if not session.player.proc.alive():
            raise RuntimeError("the program ended: " + session.player.proc.stderr())
        try:
            trackid = bus.playerctl("metadata", "mpris:trackid")
        except subprocess.CalledProcessError:
            trackid = None
        shown = title_and_artist(bus) if trackid else None
        song = library.by_title(shown[0]) if shown else None
        if song is None or trackid == last:
            time.sleep(0.1)
            continue
        last = trackid
        heard.append(song)
        if skip(song):
            bus.playerctl("next")
    return heard


def share(heard, artist):
    return sum(1 for s in heard if s["artist"] == artist) / len(heard)


def skipped(song):
    return song["artist"] == SKIPPED


def teach(listener):
    """Skips the artist's songs four times (all three of them, then one again), letting every
    other song end."""
    skips = 0
    while skips < EACH + 1:
        skips += sum(map(skipped, listener.songs(1, skipped)))


def test_an_artist_skipped_at_once_comes_far_less_and_still_after_a_restart(
        start, desktop, four_artists):
    session, bus = start(four_artists)
    listener = Listener(session.player.proc, bus, four_artists)
    teach(listener)
    # At the floor (1/8), each of the artist's songs comes in one round of eight: 40 songs
    # span at most 6 rounds (at least 9 songs each), so at most 3 of them are the artist's
    # (0.075, under a third of 0.25) whatever the order; without learning 10 are.
    after = listener.songs(COUNTED, skipped)
    uniform = 1 / ARTISTS
    got = share(after, SKIPPED)
    print(f"learn=on: the skipped artist's share of the next {COUNTED} songs: {got:.3f}"
          f" (uniform {uniform:.3f})")
    assert got < uniform / 3, [s["title"] for s in after]

    bus.call("org.mpris.MediaPlayer2.Quit")
    assert session.player.wait_exit(10) == 0, session.player.proc.stderr()
    session, bus = start(four_artists)
    # 32 songs span at most 5 rounds: at most 3 of the artist's (0.094, under half of 0.25).
    again = Listener(session.player.proc, bus, four_artists).songs(32, skipped)
    got = share(again, SKIPPED)
    print(f"after a restart: the skipped artist's share of 32 songs: {got:.3f}")
    assert got < uniform / 2, [s["title"] for s in again]


def test_with_learn_off_an_artist_skipped_at_once_keeps_its_share(start, desktop, four_artists):
    write_settings(desktop, "learn=off\n")
    session, bus = start(four_artists)
    heard = Listener(session.player.proc, bus, four_artists).songs(COUNTED, skipped)
    got = share(heard, SKIPPED)
    print(f"learn=off: the skipped artist's share of {COUNTED} songs: {got:.3f}"
          f" (uniform {1 / ARTISTS:.3f})")
    # Learning would leave it at most 6: the first round's 3, then each of its songs, weighed
    # 1/4 or less, once at most in the next three rounds.
    assert got >= 1 / ARTISTS - 0.05, [s["title"] for s in heard]


def test_a_song_skipped_once_comes_again_within_two_rounds(start, desktop, five_songs):
    session, bus = start(five_songs)
    listener = Listener(session.player.proc, bus, five_songs)
    first = listener.songs(len(five_songs.songs), skipped)
    assert sorted(s["title"] for s in first) == sorted(s["title"] for s in five_songs.songs)
    # Weighed 1/2, the song comes in one of the next two rounds; rounds are told by the other
    # songs, each once in a round: the song is back before any of them comes a fourth time.
    later = listener.songs(3 * len(five_songs.songs), until=skipped)
    order = [s["title"] for s in first + later]
    assert skipped(later[-1]), order
    others = collections.Counter(s["title"] for s in first + later if not skipped(s))
    assert max(others.values()) <= 3, order


# With the learning on, the program asks the server for 100 songs and draws a fifth of them by
# weight: here 3 of the 12, so that the skipped artist's songs at the floor come at about
# 0.044 a song (0.375 of 9.375 by weight, a little more as a batch is drawn; 0.057 measured
# over 672 songs). Over 96 songs 15 or more of them (a share of 0.156, over 0.6 of the uniform
# 0.25) have odds of about 1 in 3,000 at 0.057 (1 in 50,000 at 0.044); a program that does
# not weigh plays 24. With it off, every batch is the server's 12 songs, 3 of them the artist's.
SUBSONIC_COUNTED = {"on": 96, "off": 24}


@pytest.mark.parametrize("learn", ["on", "off"])
def test_a_subsonic_servers_artist_skipped_at_once_comes_far_less_unless_learning_is_off(
        desktop, four_artists, learn):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    if learn == "off":
        write_settings(desktop, "learn=off\n")
    server = Supysonic(desktop, music=four_artists.path)
    bus = Bus(desktop)
    player = SourcePlayer(desktop, BINARY, server.source(), PASSWORD, bus.address).start()
    listener = Listener(player.proc, bus, four_artists)
    if learn == "on":
        teach(listener)
    heard = listener.songs(SUBSONIC_COUNTED[learn], skipped)
    got = share(heard, SKIPPED)
    print(f"Subsonic, learn={learn}: the skipped artist's share of {len(heard)} songs:"
          f" {got:.3f} (uniform {1 / ARTISTS:.3f})")
    sizes = {r["query"]["size"][0] for r in server.requests("getRandomSongs")}
    assert sizes == {"100" if learn == "on" else "20"}
    order = [s["title"] for s in heard]
    if learn == "on":
        assert got < 0.6 / ARTISTS, order
    else:
        assert got >= 1 / ARTISTS - 0.05, order
