"""Start-up, the song change and the end of the program, on a real desktop."""

import re
import time

import pytest

import rig

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/86.0.4240.198 Safari/537.36")


def header(request, name):
    """The request's one value of header `name`, or None when it has none."""
    values = [v for n, v in request["headers"] if n.lower() == name.lower()]
    assert len(values) <= 1, f"{name} sent {len(values)} times: {request}"
    return values[0] if values else None


def test_first_song_plays_at_full_volume_in_a_bare_centred_window(app):
    song, rms = app.first_song()
    # A sine of amplitude A has an rms of A / sqrt(2); the player adds nothing and
    # takes nothing away at full volume.
    expected = app.catalogue.level / 2 ** 0.5
    assert rms == pytest.approx(expected, rel=0.12), f"{song['name']}: rms {rms:.3f}"

    d, w = app.desktop, app.window()
    state = d.prop(w, "_NET_WM_STATE")
    assert "_NET_WM_STATE_ABOVE" in state
    assert "_NET_WM_STATE_SKIP_TASKBAR" in state
    extents = re.findall(r"\d+", d.prop(w, "_NET_FRAME_EXTENTS").split("=", 1)[-1])
    assert extents == ["0", "0", "0", "0"], "the window manager drew a frame"
    x, y, width, height, viewable = d.geometry(w)
    assert (width, height, viewable) == (rig.WINDOW_SIZE, rig.WINDOW_SIZE, True)
    # Centred on the whole screen or on the part the tray's strut leaves free.
    centre = (x + width / 2, y + height / 2)
    workarea = [int(v) for v in re.findall(r"\d+", d.root_prop("_NET_WORKAREA").split("=")[-1])[:4]]
    candidates = [(rig.SCREEN_W / 2, rig.SCREEN_H / 2),
                  (workarea[0] + workarea[2] / 2, workarea[1] + workarea[3] / 2)]
    assert any(abs(centre[0] - cx) <= 3 and abs(centre[1] - cy) <= 3
               for cx, cy in candidates), f"centre {centre}, expected one of {candidates}"
    assert len(app.player.top_level_windows()) == 1


def _click_picture(app):
    app.click_picture()


def _menu_next_song(app):
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose("r")


def _tray_menu_next_song(app):
    x, y, w, h, _ = app.desktop.geometry(app.tray_icon())
    app.open_menu(x + w // 2, y + h // 2)
    app.choose("r")


@pytest.mark.parametrize("trigger", [
    _click_picture, _menu_next_song, _tray_menu_next_song,
    lambda app: app.click_tray(button=1), lambda app: app.click_tray(button=2)],
    ids=["picture click", "window menu", "tray menu", "tray left click",
         "tray middle click"])
def test_a_song_change_plays_another_song(app, trigger):
    first, _ = app.first_song()
    lookups = len(app.service.lookups())
    mark = app.desktop.recording_mark()

    trigger(app)

    second = app.song_of_lookup(lookups)
    assert second["frequency"] != first["frequency"]
    app.wait_tone(mark, expect=float(second["frequency"]))
    assert len(app.service.lookups()) == lookups + 1, "one trigger, one song change"


@pytest.mark.parametrize("mode", ["error", "nomarker"])
def test_a_failed_lookup_plays_the_previous_song_again(app, mode):
    first, _ = app.first_song()
    lookups = len(app.service.lookups())
    app.service.queue(mode)
    mark = app.desktop.recording_mark()

    app.click_picture()

    failed = app.wait_lookups(lookups + 1)[lookups]
    again = app.wait_media_after(failed["time"])
    assert again["media"] == first["media"]
    # The same song again, and it goes on.
    tones = app.tones_of(app.listen(3))
    assert [t for t, _ in rig.steady_tones(app.desktop.heard(mark), app.catalogue.tones)] \
        == [first["frequency"]]
    assert tones[-4:] == [first["frequency"]] * 4, tones
    assert not [r for r in app.service.cover_requests() if r["time"] >= failed["time"]], \
        "a failed lookup asked for a picture"


@pytest.mark.no_service
def test_without_the_service_the_window_shows_and_nothing_plays(app):
    app.window()
    mark = app.desktop.recording_mark()
    # No cover yet: the window shows its background, the system's light window colour.
    image = app.window_image()
    for x, y in [(4, 4), (60, 10), (115, 60), (4, 115), (60, 60), (115, 115)]:
        r, g, b = image[y, x]
        assert min(r, g, b) >= 200 and max(r, g, b) - min(r, g, b) <= 8, (x, y, image[y, x])
    time.sleep(3.5)
    assert app.player.proc.alive()
    # The null sink's recording runs behind the wall clock, more so on a busy machine.
    heard = rig.wait_until(lambda: (lambda h: h if len(h) >= 8 else None)(app.desktop.heard(mark)),
                           10, interval=0.25, what="the recording to catch up")
    loud = [rms for _, rms in heard if rms >= rig.SILENCE_RMS]
    assert not loud, f"sound without a song: rms {max(loud):.3f}"


@pytest.mark.queue("hang")
def test_the_window_shows_while_the_first_lookup_still_hangs(app):
    app.wait_lookups(1)
    app.window(timeout=6)  # the lookup hangs for far longer than this
    assert app.player.proc.alive()
    assert len(app.service.lookups()) == 1
    assert not app.service.media_requests()


@pytest.mark.parametrize("mode", ["media404", "notaudio"])
def test_a_media_failure_moves_on_to_the_next_song_silently(app, mode):
    first, _ = app.first_song()
    lookups = len(app.service.lookups())
    app.service.queue(mode)
    mark = app.desktop.recording_mark()

    app.click_picture()

    # The broken song's lookup, then the next song's.
    song = app.song_of_lookup(lookups + 1)
    app.wait_tone(mark, expect=float(song["frequency"]))
    assert len(app.player.top_level_windows()) == 1, "a dialog appeared"
    assert not app.popups(), "a popup appeared"


@pytest.mark.parametrize("failures", [
    0, pytest.param(2, marks=pytest.mark.queue("error", count=2))])
def test_request_headers_start_with_the_first_successful_lookup(app, failures):
    """The first `failures` lookups fail; the one after them is the first success."""
    app.window()
    for n in range(1, failures + 3):
        app.wait_lookups(n)
        if n < failures + 2:
            app.click_picture()
    last = app.service.lookups()[-1]
    wait_until_cover_after(app, last["time"])

    requests = [r for r in app.service.log()
                if r["path"] == "/random" or r["path"].startswith("/cover/")]
    lookup_index = [i for i, r in enumerate(requests) if r["path"] == "/random"]
    assert len(lookup_index) == failures + 2
    first_success = lookup_index[failures]
    for r in requests[:first_success + 1]:
        assert header(r, "Cache-Control") is None, r
        assert header(r, "User-Agent") is None, r
    later = requests[first_success + 1:]
    assert [r["path"] == "/random" for r in later].count(True) == 1
    assert [r["path"].startswith("/cover/") for r in later].count(True) == 2
    for r in later:
        assert header(r, "Cache-Control") == "no-cache", r
        assert header(r, "User-Agent") == USER_AGENT, r


def wait_until_cover_after(app, t):
    rig.wait_until(lambda: [r for r in app.service.cover_requests() if r["time"] >= t],
                   10, what="a cover request")


def test_the_window_systems_close_command_ends_the_program(app):
    app.first_song()
    app.desktop.x.send_delete_window(app.window())
    assert app.player.wait_exit(10) == 0
