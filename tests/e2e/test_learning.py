"""The stream learns from early skips, told by the MPRIS title: on a library of four artists
of three short songs each (tools/make_library.py --artists), a listener who skips every song
of one artist at once while letting the others end hears that artist far less afterwards;
with learn=off the artist keeps its uniform share.
"""

import subprocess
import time

import pytest

from rig import write_settings
from test_folder import artist_library, title_and_artist
from test_listening import start  # noqa: F401

SECONDS = 3  # each song's length: a skip within its first second is before half of it
ARTISTS, EACH = 4, 3
CHANGES = 40  # song changes while the listener teaches, then songs counted


@pytest.fixture(scope="module")
def four_artists(tmp_path_factory):
    return artist_library(tmp_path_factory, "learning", ARTISTS, EACH, SECONDS)


def songs(session, bus, library, count, skip, last=None):
    """The next `count` songs as MPRIS names them, in order, after the one of track id `last`;
    each song for which `skip` says so is left at once with MPRIS Next, the others play to
    their end."""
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


@pytest.mark.parametrize("learn", ["on", "off"])
def test_an_artist_skipped_at_once_comes_far_less_unless_learning_is_off(
        start, desktop, four_artists, learn):
    if learn == "off":
        write_settings(desktop, "learn=off\n")
    session, bus = start(four_artists)
    skipped = sorted({s["artist"] for s in four_artists.songs})[0]
    songs(session, bus, four_artists, CHANGES, lambda s: s["artist"] == skipped)
    after = songs(session, bus, four_artists, CHANGES, lambda s: False)
    uniform = 1 / ARTISTS
    got = share(after, skipped)
    print(f"learn={learn}: the skipped artist's share of the next {CHANGES} songs: {got:.3f}"
          f" (uniform {uniform:.3f})")
    order = [s["title"] for s in after]
    if learn == "on":
        assert got < uniform / 3, order
    else:
        assert got >= uniform - 0.05, order
