"""A long run of song changes against a service that fails now and then.

TUNEWISP_SOAK_CHANGES sets the number of song changes (default 1000). A shorter run under
AddressSanitizer (TUNEWISP_BIN pointing at the sanitizer build) needs full allocation
stacks for the leak suppressions to match:

    ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp TUNEWISP_SOAK_CHANGES=150 \
    TUNEWISP_BIN=build-asan/app/tunewisp python3 -m pytest tests/e2e/test_soak.py
"""

import os
import random
import time

import numpy as np

import rig

CHANGES = int(os.environ.get("TUNEWISP_SOAK_CHANGES", "1000"))
ROUND = 100              # song changes between two checks
FAULT_SHARE = 0.10
# Every way the service can fail a song change, short of hanging or trickling ("playlist":
# an HLS playlist given as the song, naming a local file).
FAULTS = ["error", "nomarker", "badutf8", "cut", "reset", "cover404", "covergarbage",
          "covertrunc", "media404", "notaudio", "playlist"]
CLICK_GAP_MS = 110       # between clicks of one burst
BURST = 20
MEMORY_GROWTH_KB = 16 * 1024
# Points of the window below the title's line and away from the cover's white corner.
COLOUR_POINTS = [(30, 70), (90, 70), (60, 100), (20, 110), (110, 110)]
COLOUR_TOLERANCE = 24


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise KeyError("VmRSS")


def under_address_sanitizer(pid):
    """AddressSanitizer keeps freed memory aside for a while, so the resident size of a
    sanitizer build says nothing about leaks; its leak check at exit does."""
    with open(f"/proc/{pid}/maps") as f:
        return any("libasan" in line for line in f)


def script_round(service, rng, size):
    """Queues how the next `size` lookups are answered: about one in ten fails, in a
    random way. Returns the faults queued."""
    plan = [rng.choice(FAULTS) if rng.random() < FAULT_SHARE else "ok" for _ in range(size)]
    runs = []
    for mode in plan:
        if runs and runs[-1][0] == mode:
            runs[-1][1] += 1
        else:
            runs.append([mode, 1])
    for mode, count in runs:
        service.queue(mode, count)
    return [m for m in plan if m != "ok"]


def burst_of_clicks(app, count):
    x, y = app.to_screen(*app.PICTURE_POINT)
    app.desktop.move(x, y)
    app.desktop.xdotool("click", "--repeat", count, "--delay", CLICK_GAP_MS, 1)


def lookups_made(app):
    return len(app.service.lookups())


def settle(app, quiet=0.8, timeout=20):
    """Waits until no lookup has come for `quiet` seconds: every click was handled."""
    last = [lookups_made(app), time.monotonic()]

    def quiet_now():
        count = lookups_made(app)
        if count != last[0]:
            last[:] = [count, time.monotonic()]
        return time.monotonic() - last[1] >= quiet
    rig.wait_until(quiet_now, timeout, interval=0.1, what="the clicks to be handled")


def check_a_clean_change(app):
    """One change with nothing queued: the song asked for is the one heard and shown."""
    mark = app.desktop.recording_mark()
    clicked = time.time()
    app.click_picture()
    song = app.wait_media_after(clicked, timeout=10)
    app.wait_tone(mark, expect=float(song["frequency"]), timeout=15)
    colour = np.array(song["color"])

    def shows():
        image = app.window_image()
        return all(np.abs(image[y, x] - colour).max() <= COLOUR_TOLERANCE
                   for x, y in COLOUR_POINTS)
    rig.wait_until(shows, 8, interval=0.2, what=f"the cover of {song['id']}")
    return song


def test_a_thousand_song_changes_with_faults_keep_playing_the_right_songs(app):
    rng = random.Random(20240517)
    app.first_song()
    pid = app.player.proc.pid
    done, faults, checked = 0, {}, []
    memory_after_first_round = None
    started = time.monotonic()
    while done < CHANGES:
        size = min(ROUND, CHANGES - done)
        app.service.control("reset")
        for mode in script_round(app.service, rng, size):
            faults[mode] = faults.get(mode, 0) + 1
        # Bursts of clicks until the round's lookups are made; a song that fails to
        # play starts a change by itself, so a round takes fewer clicks than lookups.
        while lookups_made(app) < size:
            burst_of_clicks(app, min(BURST, size - lookups_made(app)))
            assert app.player.proc.alive(), app.player.proc.stderr()[-3000:]
        settle(app)
        done += lookups_made(app)
        # Whatever the round left queued is dropped; the check's change is a clean one.
        app.service.control("reset")
        checked.append(check_a_clean_change(app)["id"])
        done += 1
        if memory_after_first_round is None:
            memory_after_first_round = rss_kb(pid)
    memory_at_end = rss_kb(pid)
    elapsed = time.monotonic() - started
    print(f"soak: {done} song changes in {elapsed:.0f} s, faults {dict(sorted(faults.items()))}, "
          f"songs checked {checked}, RSS {memory_after_first_round // 1024} MB after the "
          f"first round, {memory_at_end // 1024} MB at the end")
    if not under_address_sanitizer(pid):
        assert memory_at_end - memory_after_first_round < MEMORY_GROWTH_KB

    # The program still answers its menu and ends cleanly (under AddressSanitizer, with
    # no leak report).
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose("x")
    status = app.player.wait_exit(15)
    stderr = app.player.proc.stderr()
    assert status == 0, stderr[-3000:]
    assert "Sanitizer" not in stderr, stderr[-6000:]
