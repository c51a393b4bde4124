"""The window never waits on the song service: while a lookup stalls, the window repaints,
its menu opens, the media controls answer, and further triggers make no second change.
And when there is nothing to play, the title says why until the service comes up."""

import socket
import time

import dbus
import numpy as np
import pytest

import rig
from test_mpris import BINARY, NAME, PATH, SERVICE_URL, SOURCE_DIR, Bus, BusPlayer

# The media controls must answer within 100 ms while a change waits; the bound allows for a
# busy 2-core machine. A GUI thread that waited on the network would take the transport's
# whole bound (10 s and more).
CALL_BOUND = 0.5
MENU_BOUND = 3.0  # from the click to the menu on screen, through xdotool and xwininfo


@pytest.fixture
def stalled(desktop, catalogues):
    """The program on a private session bus, its first song playing, then a song change
    whose lookup the service never answers."""
    if not BINARY:
        pytest.skip("TUNEWISP_BIN does not name the built program")
    bus = Bus(desktop)
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    app = rig.Session(desktop, service, catalogue, BusPlayer(desktop, BINARY, bus.address).start())
    first, _ = app.first_song()
    rig.wait_until(lambda: "tunewisp" in bus.run("playerctl", "--list-all").split(), 15,
                   what="the player on the bus")
    connection = dbus.bus.BusConnection(bus.address)
    properties = dbus.Interface(connection.get_object(NAME, PATH),
                                "org.freedesktop.DBus.Properties")
    lookups = len(service.lookups())
    service.queue("hang")
    app.click_picture()
    app.wait_lookups(lookups + 1)
    stall_began = time.monotonic()
    yield app, properties, first, lookups + 1, stall_began
    connection.close()


def title_rows(image):
    return image[20:44, :, :]


def test_while_the_service_stalls_the_window_answers_and_makes_one_change(stalled):
    app, properties, first, lookups, stall_began = stalled

    # The media controls answer at once, again and again.
    latencies = []
    for _ in range(10):
        start = time.monotonic()
        status = properties.Get("org.mpris.MediaPlayer2.Player", "PlaybackStatus", timeout=20)
        latencies.append(time.monotonic() - start)
        assert str(status) in ("Stopped", "Paused", "Playing")
    print(f"MPRIS answers while the lookup stalls: median {np.median(latencies) * 1000:.1f} ms, "
          f"max {max(latencies) * 1000:.1f} ms")
    assert max(latencies) <= CALL_BOUND, latencies

    # The title goes on scrolling: the window repaints.
    before = title_rows(app.window_image())
    rig.wait_until(lambda: (title_rows(app.window_image()) != before).any(), 3, interval=0.2,
                   what="the title to move")

    # The menu opens, and closes again.
    x, y = app.to_screen(*app.PICTURE_POINT)
    start = time.monotonic()
    app.open_menu(x, y)
    menu_seconds = time.monotonic() - start
    print(f"menu on screen {menu_seconds * 1000:.0f} ms after the click")
    assert menu_seconds <= MENU_BOUND
    app.desktop.key("Escape")
    rig.wait_until(lambda: not app.popups(), 5, what="the menu to close")

    # Clicks, the tray and the media controls' Next all join the change under way.
    for _ in range(3):
        app.click_picture()
    app.click_tray(button=1)
    player = dbus.Interface(properties.proxy_object, "org.mpris.MediaPlayer2.Player")
    player.Next(timeout=20)
    player.Next(timeout=20)
    assert time.monotonic() - stall_began < 9, "the checks took longer than the stall lasts"
    assert len(app.service.lookups()) == lookups

    # The transport gives the lookup up; the previous song plays again, and nothing more.
    failed = app.service.lookups()[-1]
    again = app.wait_media_after(failed["time"], timeout=40)
    assert again["media"] == first["media"]
    time.sleep(1.5)
    assert len(app.service.lookups()) == lookups, "a trigger made a second change"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def title_width(image):
    """How many columns of the title line hold text: pixels that stand out from the window's
    background below the title."""
    background = image[100, 60, :]
    rows = title_rows(image)
    return int((np.abs(rows - background).sum(axis=2) > 30).any(axis=0).sum())


@pytest.mark.no_service
def test_with_the_service_down_the_title_says_why_and_songs_come_once_it_is_up(app):
    app.window()
    host, port = SERVICE_URL.split("//", 1)[1].split("/", 1)[0].split(":")
    reason = f"No songs: cannot reach {host}:{port} (connection refused)"
    rig.wait_until(lambda: reason in app.player.proc.stderr(), 10, what="the reason in the log")
    # The reason scrolls as the title: a line of text far wider than a lone "~".
    rig.wait_until(lambda: title_width(app.window_image()) >= 60, 10, interval=0.2,
                   what="a long title")

    # The service comes up: the paced tries find it without any click.
    app.service = rig.SongService(app.desktop, SOURCE_DIR, app.catalogue.path, SERVICE_URL).start()
    song = app.song_of_lookup(0, timeout=40)
    app.wait_tone(0, expect=float(song["frequency"]), timeout=20)
