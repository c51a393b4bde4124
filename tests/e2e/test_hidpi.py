"""A screen of twice the pixel density: the window, its cover and its menu at twice the
size in device pixels, whether the density comes from the desktop (Xft.dpi) or from Qt's
own scale factor; covers asked of a server at that size; the window's place kept in the
screen's own pixels whatever the scale."""

import os
import re
import subprocess
import time

import numpy as np
import pytest

import rig
from conftest import BINARY, SERVICE_URL, SOURCE_DIR

COVER_POINTS = [(60, 8), (115, 60), (60, 115), (90, 90)]  # logical, away from the title
TOLERANCE = 24


def start(desktop, catalogue, env):
    """The program with the song service, under the given extra environment."""
    if not BINARY:
        pytest.skip("TUNEWISP_BIN is not set")
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    service.queue("ok", song="s01")
    saved = dict(desktop.env)
    desktop.env.update(env)
    try:
        player = rig.Player(desktop, BINARY).start()
    finally:
        desktop.env.clear()
        desktop.env.update(saved)
    return rig.Session(desktop, service, catalogue, player)


def window_of_side(app, side):
    def find():
        if not app.player.proc.alive():
            raise RuntimeError("the program ended: " + app.player.proc.stderr())
        for w in app.desktop.windows("--onlyvisible", "--name", "^Tunewisp$"):
            g = app.desktop.geometry(w)
            if g and g[4] and g[2] in (120, 240) and g[2] == g[3]:
                return w, g
        return None
    return rig.wait_until(find, 15, what="the program's window")


def menu_size(app, window_geometry, scale):
    x, y = window_geometry[0], window_geometry[1]
    app.desktop.click(x + 60 * scale, y + 90 * scale, button=3)
    menu = rig.wait_until(app.popups, 5, what="the menu")[0]
    size = app.desktop.geometry(menu)[2:4]
    app.desktop.key("Escape")
    rig.wait_until(lambda: not app.popups(), 5, what="the menu to close")
    return size


@pytest.fixture
def unscaled_menu(desktop, catalogues):
    app = start(desktop, catalogues["long"], {})
    try:
        _, geometry = window_of_side(app, 120)
        return menu_size(app, geometry, 1)
    finally:
        app.player.proc.stop()
        app.service.proc.stop()


@pytest.mark.parametrize("how", ["desktop", "qt"])
def test_twice_the_density_doubles_the_window_its_cover_and_its_menu(desktop, catalogues,
                                                                     unscaled_menu, how):
    env = {"QT_SCALE_FACTOR": "2"} if how == "qt" else {}
    if how == "desktop":
        desktop.run(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                     "RESOURCE_MANAGER", "Xft.dpi:\t192\n"])
    app = start(desktop, catalogues["long"], env)
    try:
        _, geometry = window_of_side(app, 240)
        assert geometry[2:4] == (240, 240), geometry
        song = next(s for s in app.catalogue.songs if s["id"] == "s01")
        colour = np.array(song["color"])

        def cover_shown():
            shot = app.desktop.screenshot()
            x, y = geometry[0], geometry[1]
            image = shot[y:y + 240, x:x + 240].astype(int)
            return all(np.abs(image[2 * py, 2 * px] - colour).max() <= TOLERANCE
                       for px, py in COVER_POINTS)
        rig.wait_until(cover_shown, 10, interval=0.2, what="the cover over the whole window")

        # The whole menu scales, captions and all: twice the size it has at scale 1.
        width, height = menu_size(app, geometry, 2)
        assert abs(width - 2 * unscaled_menu[0]) <= 4, (width, unscaled_menu)
        assert abs(height - 2 * unscaled_menu[1]) <= 4, (height, unscaled_menu)
    finally:
        app.player.proc.stop()


@pytest.mark.parametrize("scale", ["1", "2"])
def test_the_saved_place_is_kept_in_the_screens_pixels_at_any_scale(desktop, catalogues, scale):
    # As a run at scale 1 saved it: the screen's pixels.
    rig.write_settings(desktop, "[window]\npos=@Point(900 500)\n")
    app = start(desktop, catalogues["long"], {"QT_SCALE_FACTOR": scale})
    try:
        side = 120 * int(scale)
        window, geometry = window_of_side(app, side)
        assert geometry[:2] == (900, 500), geometry
        # Dragged once the song plays, the new place is saved in the screen's pixels too.
        rig.wait_until(app.service.media_requests, 10, what="the song to be opened")
        d = app.desktop
        d.move(900 + side // 2, 500 + side * 3 // 4)
        d.xdotool("mousedown", 1)
        for i in range(1, 11):
            d.move(900 + side // 2 - 40 * i, 500 + side * 3 // 4 - 20 * i)
            time.sleep(0.03)
        d.xdotool("mouseup", 1)
        moved = rig.wait_until(lambda: (lambda g: g[:2] if g[:2] != (900, 500) else None)(
            d.geometry(window)), 5, what="the window to move")

        def saved():
            m = re.search(r"^pos=@Point\((-?\d+) (-?\d+)\)", rig.read_settings(d) or "", re.MULTILINE)
            place = (int(m.group(1)), int(m.group(2))) if m else None
            return place if place not in (None, (900, 500)) else None
        assert rig.wait_until(saved, 5, what="the new place in the settings file") == moved
    finally:
        app.player.proc.stop()


@pytest.mark.parametrize("scale,size", [("1", "120"), ("2", "240")])
def test_covers_are_asked_of_the_server_at_the_windows_pixel_size(desktop, scale, size):
    if not BINARY:
        pytest.skip("TUNEWISP_BIN is not set")
    from test_subsonic import PASSWORD, StandIn
    standin = StandIn(desktop)
    env = dict(desktop.env, TUNEWISP_PASSWORD=PASSWORD, QT_SCALE_FACTOR=scale)
    player = rig.Player(desktop, BINARY, args=["--source", standin.source()], env=env).start()
    try:
        # The first song's cover, and the next one's, asked ahead.
        covers = rig.wait_until(lambda: (lambda c: c if len(c) >= 2 else None)(
            standin.requests("getCoverArt")), 20, what="two covers asked")
        assert [c["query"]["size"] for c in covers] == [[size]] * len(covers), covers
    finally:
        player.proc.stop()
