"""A genre and years to keep to, told by the MPRIS title: on a generated tagged library of four
artists (tools/make_library.py --artists: each artist's songs of one genre, Jazz, Rock, Folk,
Blues, with years of their own), a `genre` filter plays only those genres; a filter that
nothing matches says so in the title line (the line the program also logs) without ending
the program, and a filter that matches again plays at once.
"""

import subprocess

import pytest

import rig
from rig import write_settings
from test_folder import artist_library
from test_learning import songs
from test_listening import start  # noqa: F401

ARTISTS, EACH, SECONDS = 4, 2, 3


@pytest.fixture(scope="module")
def four_genres(tmp_path_factory):
    return artist_library(tmp_path_factory, "genres", ARTISTS, EACH, SECONDS)


def test_a_genre_filter_plays_only_its_genres_and_one_nothing_matches_says_so(
        start, desktop, four_genres):
    write_settings(desktop, "genre= rock ;BLUES\n")
    session, bus = start(four_genres)
    heard = songs(session, bus, four_genres, 6, lambda s: True)
    assert {s["genre"] for s in heard} == {"Rock", "Blues"}, [s["title"] for s in heard]

    # Changed while a song plays: a change then finds nothing, says why, and the program
    # goes on asking. (Next until the watcher has read the file.)
    write_settings(desktop, "genre=Jazz\nfrom-year=1990\nto-year=1999\n")
    reason = "nothing to play: No songs: nothing matches genre Jazz, 1990–1999"

    def said():
        if reason not in session.player.proc.stderr():
            bus.playerctl("next")
        return reason in session.player.proc.stderr()
    rig.wait_until(said, 15, interval=1.0, what="the reason for no song")
    assert session.player.proc.alive()

    try:
        last = bus.playerctl("metadata", "mpris:trackid")  # the song before, if still named
    except subprocess.CalledProcessError:
        last = None
    write_settings(desktop, "genre=jazz\n")
    heard = songs(session, bus, four_genres, 2, lambda s: True, last=last)
    assert {s["genre"] for s in heard} == {"Jazz"}, [s["title"] for s in heard]
