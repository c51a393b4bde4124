"""The cover picture over the window."""

import numpy as np
import pytest

import rig

# Points of the window away from the title's line (y 20-45) and from the white square
# that every cover carries in its top-left eighth (0-15 once stretched over 120 x 120).
COLOUR_POINTS = [(60, 8), (115, 4), (4, 60), (60, 60), (115, 60), (4, 115), (60, 115),
                 (115, 115), (30, 90), (90, 90)]
MARK_POINTS = [(2, 2), (11, 11)]
TOLERANCE = 24  # JPEG covers and the scaling filter blur colours a little


def shows(image, colour, points=COLOUR_POINTS):
    return all(np.abs(image[y, x] - np.array(colour)).max() <= TOLERANCE for x, y in points)


def wait_shows(app, colour, points=COLOUR_POINTS, timeout=8):
    return rig.wait_until(lambda: shows(app.window_image(), colour, points), timeout,
                          interval=0.2, what=f"the window to show {colour}")


def next_song(app):
    lookups = len(app.service.lookups())
    app.click_picture()
    return app.song_of_lookup(lookups)


# A square cover, then covers wider and taller than the window.
@pytest.mark.songs("s01", "s02", "s04", "s06")
def test_each_song_shows_its_own_cover_stretched_over_the_window(app):
    song, _ = app.first_song()
    seen = []
    for _ in range(4):
        wait_shows(app, song["color"])
        # The cover's white top-left eighth lands on the window's top-left eighth
        # whatever the cover's own proportions: the picture is stretched to fill.
        image = app.window_image()
        assert shows(image, (255, 255, 255), MARK_POINTS), (song["id"], image[2, 2])
        seen.append(song["id"])
        if len(seen) < 4:
            song = next_song(app)
    assert seen == ["s01", "s02", "s04", "s06"]


@pytest.mark.parametrize("mode", ["cover404", "covergarbage"])
def test_a_cover_that_fails_keeps_the_previous_one(app, mode):
    first, _ = app.first_song()
    wait_shows(app, first["color"])
    app.service.queue(mode)
    mark = app.desktop.recording_mark()

    second = next_song(app)

    app.wait_tone(mark, expect=float(second["frequency"]))
    assert [r for r in app.service.cover_requests()
            if r["time"] >= app.service.lookups()[-1]["time"]], "no picture request"
    assert shows(app.window_image(), first["color"])
