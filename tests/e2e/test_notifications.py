"""Song changes as desktop notifications, shown by a stand-in notification server on the
test's own session bus (notification_server.py), which records every Notify call.
"""

import json
import os
import subprocess
import time

import numpy as np
import pytest

import rig
from test_mpris import Bus, BusPlayer

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE_URL = os.environ.get("TUNEWISP_SERVICE_URL", "http://127.0.0.1:18517/random")
BINARY = os.environ.get("TUNEWISP_BIN", "")
# After a song is heard its notice went out long before (the sound server runs about 2 s
# behind); this is left for the stand-in to write down one that came late.
SETTLE_S = 1.0


pytestmark = pytest.mark.usefixtures("built")


def output_lines(proc):
    with open(proc.stdout_path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


class Notifications:
    """The stand-in server on `bus`: the Notify calls it answered, oldest first."""

    def __init__(self, desktop, bus, capabilities_after_s=0):
        self.proc = desktop.start_helper("notifications", [
            "/usr/bin/python3", os.path.join(os.path.dirname(__file__), "notification_server.py"),
            bus.address, str(capabilities_after_s)], bus.env, lambda proc: output_lines(proc)[:1] == ["ready"], 15,
            "the notification server")

    def calls(self):
        return [json.loads(line) for line in output_lines(self.proc) if line != "ready"]

    def wait_for(self, count, timeout=10):
        return rig.wait_until(lambda: (lambda c: c if len(c) >= count else None)(self.calls()),
                              timeout, interval=0.1, what=f"{count} notification(s)")


def start(desktop, catalogues, settings=None):
    if settings is not None:
        rig.write_settings(desktop, settings)
    bus = Bus(desktop)
    notifications = Notifications(desktop, bus)
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    app = rig.Session(desktop, service, catalogue, BusPlayer(desktop, BINARY, bus.address).start())
    rig.wait_until(lambda: "tunewisp" in bus.run("playerctl", "--list-all").split(), 15,
                   what="the player on the bus")
    return app, bus, notifications


def next_song(app, bus):
    """Skips to a new song through the media controls; returns it once it is heard."""
    lookups = len(app.service.lookups())
    mark = app.desktop.recording_mark()
    bus.playerctl("next")
    song = app.song_of_lookup(lookups)
    app.wait_tone(mark, expect=float(song["frequency"]))
    return song


def markup(text):
    """`text` as a body for a server that reads markup, as the stand-in does."""
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def shows(call, song):
    """The notice names the song and carries its cover."""
    image = call.get("image")
    return (call["summary"] == song["name"] and call["body"] == markup(song["artist"])
            and image is not None
            and np.abs(np.array(image["middle"]) - np.array(song["color"])).max() <= 24)


def test_each_song_change_replaces_the_one_notification_with_its_title_artist_and_cover(
        request, desktop, catalogues):
    app, bus, notifications = start(desktop, catalogues, "[General]\nnotify=always\n")
    request.node.e2e_session = app
    first, _ = app.first_song()
    calls = notifications.wait_for(1)
    notice = calls[0]
    assert shows(notice, first), notice
    assert notice["replaces_id"] == 0
    assert (notice["app_name"], notice["app_icon"]) == ("Tunewisp", "tunewisp")
    assert "desktop-entry" in notice["hints"]
    image = notice["image"]
    # The cover as decoded for the window (some of the catalogue's are not square).
    assert 0 < image["width"] <= 120 and 0 < image["height"] <= 120, image
    assert (image["channels"], image["bits"], image["alpha"]) == (4, 8, True)
    assert image["rowstride"] >= 4 * image["width"]
    assert image["bytes"] == image["rowstride"] * image["height"]

    # A pause and its resume change no song.
    bus.playerctl("pause")
    rig.wait_until(lambda: bus.playerctl("status") == "Paused", 5, what="the pause")
    bus.playerctl("play")
    rig.wait_until(lambda: bus.playerctl("status") == "Playing", 5, what="the resume")

    second = next_song(app, bus)
    calls = notifications.wait_for(2)
    assert shows(calls[1], second), calls[1]
    assert calls[1]["replaces_id"] == notice["id"], "the second notice did not replace the first"

    # A failed lookup plays the same song again: no notice for it.
    lookups = len(app.service.lookups())
    app.service.queue("error")
    bus.playerctl("next")
    app.wait_lookups(lookups + 1)
    mark = app.desktop.recording_mark()
    app.wait_tone(mark, expect=float(second["frequency"]))
    time.sleep(SETTLE_S)
    assert len(notifications.calls()) == 2, notifications.calls()

    third = next_song(app, bus)
    calls = notifications.wait_for(3)
    assert shows(calls[2], third), calls[2]
    assert calls[2]["replaces_id"] == calls[1]["id"]
    assert len({c["id"] for c in calls}) == 1, "notices stacked up"


def test_by_default_only_a_hidden_window_notifies_and_never_turns_them_off(
        request, desktop, catalogues):
    # A value that means nothing is named and the default used.
    app, bus, notifications = start(desktop, catalogues, "[General]\nnotify=loud\n")
    request.node.e2e_session = app
    app.first_song()
    next_song(app, bus)
    time.sleep(SETTLE_S)
    assert notifications.calls() == [], "a notice while the window was shown"
    err = app.player.proc.stderr()
    assert err.count("notify=loud is not one of hidden, always, never; using hidden") == 1, err
    assert "does not know" not in err, err

    window = app.window()
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose("h")
    rig.wait_until(lambda: not app.window_viewable(window), 5, what="the window to hide")
    hidden = next_song(app, bus)
    calls = notifications.wait_for(1)
    assert shows(calls[0], hidden), calls[0]

    # Changed in the settings file while the program runs.
    # Rewritten in place, as some editors save.
    with open(rig.settings_path(desktop), "w", encoding="utf-8") as f:
        f.write("[General]\nnotify=never\n")
    time.sleep(SETTLE_S)
    next_song(app, bus)
    time.sleep(SETTLE_S)
    assert len(notifications.calls()) == 1, notifications.calls()


def test_a_server_that_says_late_whether_it_reads_markup_gets_the_artist_escaped(
        request, desktop, catalogues):
    rig.write_settings(desktop, "[General]\nnotify=always\n")
    bus = Bus(desktop)
    # Later than the program waits: it never learns whether the server reads markup.
    notifications = Notifications(desktop, bus, capabilities_after_s=7)
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    service.queue("ok", song="s06")  # by "Loop & Co"
    app = rig.Session(desktop, service, catalogue, BusPlayer(desktop, BINARY, bus.address).start())
    request.node.e2e_session = app
    first, _ = app.first_song()
    assert first["artist"] == "Loop & Co"
    calls = notifications.wait_for(1, timeout=15)
    assert calls[0]["summary"] == first["name"]
    assert calls[0]["body"] == "Loop &amp; Co", calls[0]


def test_a_song_whose_server_went_away_is_never_announced(request, desktop):
    from test_subsonic import PASSWORD, Supysonic
    server = Supysonic(desktop)
    # Nothing kept for offline play: with the server gone, no song can be heard at all.
    rig.write_settings(desktop, "[General]\nnotify=always\noffline-cache=0\n")
    bus = Bus(desktop)
    notifications = Notifications(desktop, bus)
    player = rig.Player(desktop, BINARY, args=["--source", server.source()],
                        env=dict(bus.env, TUNEWISP_PASSWORD=PASSWORD)).start()
    player.window(20)

    def title():
        try:
            return bus.playerctl("metadata", "title") or None
        except subprocess.CalledProcessError:
            return None  # not on the bus yet, or no song heard yet
    heard = rig.wait_until(title, 20, interval=0.2, what="the first song to be heard")
    assert [c["summary"] for c in notifications.wait_for(1)] == [heard]

    server.proc.stop()
    errors = player.proc.stderr().count("cannot play")
    bus.playerctl("next")
    # The song held ready and the next of the batch are found, and neither stream opens.
    rig.wait_until(lambda: player.proc.stderr().count("cannot play") >= errors + 2, 15,
                   what="two songs that cannot be played")
    time.sleep(SETTLE_S)
    assert [c["summary"] for c in notifications.calls()] == [heard]
    assert title() == heard
