"""The scrolling title, the automatic advance and dragging the window."""

import os
import signal
import time

import numpy as np
import pytest

import rig

TITLE_ROWS = slice(22, 44)   # the title's line: a 12 px font at y 24


@pytest.mark.catalogue("short")
@pytest.mark.parametrize("hidden", [False, True], ids=["shown", "hidden"])
def test_a_song_that_ends_is_followed_by_the_next_without_input(app, hidden):
    first, _ = app.first_song()
    if hidden:
        app.open_menu(*app.to_screen(*app.PICTURE_POINT))
        app.choose("h")
        rig.wait_until(lambda: not app.window_viewable(app.window()), 5,
                       what="the window to hide")
    heard = rig.wait_until(
        lambda: (lambda tones: tones if len(tones) >= 3 else None)(
            rig.steady_tones(app.desktop.heard(0), app.catalogue.tones)),
        20, interval=0.5, what="two songs following the first")
    tones = [tone for tone, _ in heard]
    assert tones[0] == first["frequency"]
    assert all(a != b for a, b in zip(tones, tones[1:])), tones
    assert len(app.service.lookups()) >= 3


def title_shift(before, after, largest=40):
    """How far the title band moved left between two images, and how well the
    shifted band matches (mean absolute difference); (0, d) when it did not move."""
    best = None
    for s in range(0, largest + 1):
        diff = np.abs(after[:, : 120 - s] - before[:, s:]).mean()
        if best is None or diff < best[1]:
            best = (s, diff)
    return best


def has_text(band):
    return np.ptp(band.reshape(-1, 3), axis=0).max() > 60


def test_the_title_scrolls_left(app):
    app.first_song()
    seen = []
    for _ in range(8):
        before = app.window_image()
        time.sleep(1.0)
        after = app.window_image()
        if not (has_text(before[TITLE_ROWS]) and has_text(after[TITLE_ROWS])):
            continue
        # Only the title moves; the picture below it stands still.
        assert np.array_equal(before[60:], after[60:])
        shift, diff = title_shift(before[TITLE_ROWS], after[TITLE_ROWS])
        seen.append((shift, round(diff, 1)))
        if shift >= 5 and diff < 3:
            break
    else:
        pytest.fail(f"the title did not move left in a second: (shift, residue) {seen}")


# "read late": the program is stopped through the whole drag, as a busy program reads a
# quick drag only once the button is up again. "window manager late": the window manager is
# stopped instead, as a busy one reads what the program asked of it during the drag only
# once the button is up again. Either way the window ends moved by the whole drag, and
# stays there when the pointer moves on.
@pytest.mark.parametrize("late", [None, "program", "wm"],
                         ids=["as it happens", "read late", "window manager late"])
def test_dragging_the_picture_moves_the_window_without_a_song_change(app, late):
    app.first_song()
    d = app.desktop
    w = app.window()
    x0, y0, *_ = d.geometry(w)
    lookups = len(app.service.lookups())
    px, py = app.to_screen(*app.PICTURE_POINT)

    d.move(px, py)
    stopped = {"program": app.player.proc.pid,
               "wm": next((p.pid for p in d.procs if p.name == "openbox"), None)}.get(late)
    if late == "program":
        os.kill(stopped, signal.SIGSTOP)
    try:
        d.xdotool("mousedown", 1)
        if late == "wm":
            # After the press: openbox holds a click on a window until it has seen it.
            time.sleep(0.3)
            os.kill(stopped, signal.SIGSTOP)
        for i in range(1, 11):
            d.move(px + 20 * i, py + 10 * i)
            time.sleep(0.03)
        d.xdotool("mouseup", 1)
        if late == "wm":
            time.sleep(0.3)  # the program has handled the release before openbox reads a thing
    finally:
        if late:
            os.kill(stopped, signal.SIGCONT)

    moved = rig.wait_until(lambda: (lambda g: g if (g[0], g[1]) != (x0, y0) else None)(
        d.geometry(w)), 5, what="the window to move")
    time.sleep(1.5)
    moved = d.geometry(w)
    dx, dy = moved[0] - x0, moved[1] - y0
    # The window keeps the offset from the pointer that it had at the press.
    assert (dx, dy) == (200, 100)
    assert len(app.service.lookups()) == lookups, "the drag changed the song"
    d.move(px + 260, py + 160)
    time.sleep(0.5)
    assert d.geometry(w)[:2] == moved[:2], "the window still follows the pointer"

    # A plain click on the moved window still changes the song.
    app.click_picture()
    app.wait_lookups(lookups + 1)


def text_columns(band):
    """Columns of the title band that hold text (light pixels on the cover)."""
    background = np.median(band.reshape(-1, 3), axis=0)
    return np.nonzero((np.abs(band - background).max(axis=2) > 60).any(axis=0))[0]


# A title far wider than the window, so that it covers the middle for seconds.
@pytest.mark.songs("s08")
def test_a_click_on_the_title_starts_no_song_change(app):
    app.first_song()
    columns = text_columns(app.window_image()[TITLE_ROWS])
    assert len(columns) and columns.min() < 40 and columns.max() > 80, columns
    lookups = len(app.service.lookups())

    app.desktop.click(*app.to_screen(60, 32))

    time.sleep(1.5)
    assert len(app.service.lookups()) == lookups
