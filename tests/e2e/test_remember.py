"""What the program remembers between runs: where the user dragged the window, and the
volume the mouse wheel set."""

import os
import re
import time

import numpy as np
import pytest

import rig
from conftest import BINARY, SERVICE_URL, SOURCE_DIR


def settings_text(desktop):
    path = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp", "tunewisp.conf")
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def stored(desktop, pattern):
    m = re.search(pattern, settings_text(desktop), re.MULTILINE)
    return m.groups() if m else None


def quit_from_menu(app):
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose("x")
    assert app.player.wait_exit(10) == 0


def start_again(app):
    """The program's next run on the same desktop, with the same service; returns its
    session and the song it plays first."""
    lookups = len(app.service.lookups())
    again = rig.Session(app.desktop, app.service, app.catalogue,
                        rig.Player(app.desktop, app.player.binary).start())
    again.window()
    return again, again.song_of_lookup(lookups)


def steady_level(app, song, seconds=2.0):
    """The song's mean level over `seconds` of sound, once what the sink still held from
    before has passed."""
    app.listen(2.5)
    heard = app.listen(seconds)
    levels = [rms for freq, rms in heard
              if rig.nearest_tone(freq, app.catalogue.tones) == song["frequency"]]
    assert len(levels) >= len(heard) // 2, heard
    return float(np.mean(levels))


def drag(app, dx, dy):
    d = app.desktop
    px, py = app.to_screen(*app.PICTURE_POINT)
    d.move(px, py)
    d.xdotool("mousedown", 1)
    for i in range(1, 11):
        d.move(px + dx * i // 10, py + dy * i // 10)
        time.sleep(0.03)
    d.xdotool("mouseup", 1)


def test_the_window_opens_where_the_user_dragged_it(app):
    app.first_song()
    d = app.desktop
    window = app.window()
    x0, y0, *_ = d.geometry(window)
    assert stored(d, r"^pos=") is None
    drag(app, 200, 100)
    moved = rig.wait_until(lambda: (lambda g: g[:2] if g[:2] != (x0, y0) else None)(
        d.geometry(window)), 5, what="the window to move")
    # The place is written shortly after the drag, before the program ends.
    place = rig.wait_until(lambda: stored(d, r"^pos=@Point\((-?\d+) (-?\d+)\)"), 5,
                           what="the place in the settings file")
    assert tuple(int(v) for v in place) == d.geometry(window)[:2]
    quit_from_menu(app)

    again, _ = start_again(app)
    assert d.geometry(again.window())[:2] == tuple(int(v) for v in place)
    assert moved != (x0, y0)


def test_the_wheel_sets_the_volume_and_the_next_run_keeps_it(app):
    song, _ = app.first_song()
    d = app.desktop
    full = steady_level(app, song)
    d.move(*app.to_screen(*app.PICTURE_POINT))
    for _ in range(10):
        d.xdotool("click", 5)  # the wheel turned towards the user: softer
    rig.wait_until(lambda: stored(d, r"^volume=(\d+)") == ("50",), 5,
                   what="volume 50 in the settings file")
    assert steady_level(app, song) / full == pytest.approx(0.5, abs=0.12)
    quit_from_menu(app)

    again, second = start_again(app)
    again.wait_tone(d.recording_mark(), expect=float(second["frequency"]))
    level = steady_level(again, second)
    assert level / full == pytest.approx(0.5, abs=0.12)


@pytest.mark.parametrize("content", [
    b"[General]\n" + b"key=value\n" * 200_000,
    bytes(range(256)) * 64,
], ids=["larger than a settings file may be", "binary"])
def test_a_settings_file_it_cannot_use_is_left_as_it_is_and_the_music_plays(desktop, catalogues,
                                                                             content):
    if not BINARY:
        pytest.skip("TUNEWISP_BIN does not name the built program")
    conf = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp", "tunewisp.conf")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    with open(conf, "wb") as f:
        f.write(content)
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    app = rig.Session(desktop, service, catalogue, rig.Player(desktop, BINARY).start())
    app.first_song()
    # Something the program would remember.
    desktop.move(*app.to_screen(*app.PICTURE_POINT))
    for _ in range(4):
        desktop.xdotool("click", 5)
    quit_from_menu(app)
    with open(conf, "rb") as f:
        assert f.read() == content, "the settings file was rewritten"
    assert f"The settings file {conf} is not used" in app.player.proc.stderr()


def test_a_hand_edited_file_keeps_its_lines_and_a_fifo_in_its_place_blocks_nothing(desktop, catalogues):
    if not BINARY:
        pytest.skip("TUNEWISP_BIN does not name the built program")
    conf = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp", "tunewisp.conf")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    typed = "; my player\n# quieter at night\n[General]\n\nvolume=80\n; notify=always, one day\n"
    with open(conf, "w", encoding="utf-8") as f:
        f.write(typed)
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    app = rig.Session(desktop, service, catalogue, rig.Player(desktop, BINARY).start())
    app.first_song()
    desktop.move(*app.to_screen(*app.PICTURE_POINT))
    for _ in range(2):
        desktop.xdotool("click", 5)
    rig.wait_until(lambda: stored(desktop, r"^volume=(\d+)") == ("70",), 5,
                   what="volume 70 in the settings file")
    assert settings_text(desktop) == typed.replace("volume=80", "volume=70")

    # A FIFO in the file's place: the next save neither waits on it nor replaces it.
    os.unlink(conf)
    os.mkfifo(conf)
    desktop.xdotool("click", 5)
    rig.wait_until(lambda: "it is not a regular file" in app.player.proc.stderr(), 5,
                   what="the refusal on stderr")
    # A settings file again: the volume the run kept is written into it as the window closes.
    os.unlink(conf)
    with open(conf, "w", encoding="utf-8") as f:
        f.write(typed)
    quit_from_menu(app)
    assert settings_text(desktop) == typed.replace("volume=80", "volume=65")
