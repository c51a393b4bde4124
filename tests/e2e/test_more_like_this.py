"""More like this, told by the MPRIS title: on a library of six artists of two songs each,
each artist its own decade (tools/make_library.py --artists: two genres are two artists'
each), choosing it on a song of such a genre is followed by the other song of its artist,
then by the two songs of the other artist of its genre."""

import subprocess

import pytest

import rig
from test_folder import artist_library, title_and_artist
from test_learning import songs
from test_listening import start  # noqa: F401

ARTISTS, EACH = 6, 2


def playing(bus, library, other_than):
    """(track id, song) of the song MPRIS names, once it is another than track `other_than`."""
    try:
        trackid = bus.playerctl("metadata", "mpris:trackid")
    except subprocess.CalledProcessError:
        return None
    shown = title_and_artist(bus)
    song = library.by_title(shown[0]) if shown else None
    return (trackid, song) if song and trackid != other_than else None


@pytest.fixture(scope="module")
def six_artists(tmp_path_factory):
    return artist_library(tmp_path_factory, "close", ARTISTS, EACH, 20)


def test_more_like_this_plays_the_songs_of_its_artist_then_of_its_genre(start, six_artists):
    session, bus = start(six_artists)
    # Two of the genres are two artists' each: a song of one of them is the seed.
    shared = {g for g in {s["genre"] for s in six_artists.songs}
              if len({s["artist"] for s in six_artists.songs if s["genre"] == g}) > 1}
    last = None
    for _ in range(ARTISTS * EACH):
        last, seed = rig.wait_until(lambda: playing(bus, six_artists, last), 20, what="the next song")
        if seed["genre"] in shared:
            break
        bus.playerctl("next")
    session.open_menu(*session.to_screen(*session.PICTURE_POINT))
    session.choose("m")
    # The song that plays first (the seed still), then the run, each left at once.
    heard = songs(session, bus, six_artists, 4, lambda s: True)
    assert heard[0] is seed, [s["title"] for s in heard]
    run = heard[1:]
    order = [(s["artist"], s["genre"]) for s in run]
    assert run[0]["artist"] == seed["artist"] and run[0] is not seed, order
    assert all(s["genre"] == seed["genre"] and s["artist"] != seed["artist"] for s in run[1:]), order
    assert run[1] is not run[2], order
