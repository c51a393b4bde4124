"""More like this, told by the MPRIS title: on a library of six artists of two songs each,
each artist its own decade and two artists to a genre (tools/make_library.py --artists),
choosing it on a song is followed by the other song of its artist, then by the two songs of
the other artist of its genre."""

import pytest

from test_folder import artist_library
from test_learning import songs
from test_listening import start  # noqa: F401

ARTISTS, EACH = 6, 2


@pytest.fixture(scope="module")
def six_artists(tmp_path_factory):
    return artist_library(tmp_path_factory, "close", ARTISTS, EACH, 20)


def test_more_like_this_plays_the_songs_of_its_artist_then_of_its_genre(start, six_artists):
    session, bus = start(six_artists)
    # Each genre is two artists' here: any song has an artist and a genre to follow it.
    seed = songs(session, bus, six_artists, 1, lambda s: False)[0]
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
