"""A long session from a music folder with ReplayGain, history and the database on.

TUNEWISP_FOLDER_SOAK_CHANGES sets the number of song changes (default 600). Under
AddressSanitizer (TUNEWISP_BIN pointing at the sanitizer build) the leak check at exit must
be clean; scripts/test.sh runs it that way with fewer changes:

    ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp TUNEWISP_FOLDER_SOAK_CHANGES=300 \
    TUNEWISP_BIN=build-asan/app/tunewisp python3 -m pytest tests/e2e/test_folder_soak.py
"""

import os
import sys

import pytest
from gi.repository import GLib

import conftest
import longrun
import rig

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))

BINARY = os.environ.get("TUNEWISP_BIN", "")
CHANGES = int(os.environ.get("TUNEWISP_FOLDER_SOAK_CHANGES", "600"))
FIRST = 100                        # changes before the first count
MEMORY_GROWTH_KIB = 4 * 1024       # a bound that a leak per song overruns, not a figure
DATABASE_BYTES_PER_PLAY = 1024


def under_address_sanitizer(pid):
    """AddressSanitizer keeps freed memory aside for a while: its resident size says
    nothing about leaks, its leak check at exit does."""
    with open(f"/proc/{pid}/maps") as f:
        return any("libasan" in line for line in f)


def test_a_long_folder_session_leaves_nothing_behind(desktop, tmp_path):
    if not BINARY:
        pytest.skip("TUNEWISP_BIN is not set: run through CTest, or name the built program")
    assert CHANGES > FIRST
    music = tmp_path / "music"
    longrun.make_short_library(str(music), 60)
    config = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "tunewisp.conf"), "w", encoding="utf-8") as f:
        f.write("replaygain=track\n")
    tmpdir = tmp_path / "program-tmp"
    tmpdir.mkdir()
    bus = longrun.SessionBus(desktop)
    env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address, TMPDIR=str(tmpdir))
    player = rig.Player(desktop, BINARY, args=["--source", str(music)], env=env).start()
    proc = player.proc
    database = os.path.join(desktop.env["HOME"], ".local", "share", "tunewisp", "tunewisp.db")
    mpris = longrun.Mpris(bus)
    try:
        longrun.change_songs(proc, mpris, FIRST)
        first = longrun.snapshot(proc.pid, str(tmpdir), database)
        longrun.change_songs(proc, mpris, CHANGES - FIRST)
        last = longrun.snapshot(proc.pid, str(tmpdir), database)
        print(f"folder soak: {CHANGES} changes; after {FIRST}: {first}; at the end: {last}")

        # Every change is one play in the history, and none costs the database more than
        # a play's row.
        assert last["plays"] - first["plays"] >= (CHANGES - FIRST) * 9 // 10, (first, last)
        grown = last["db_bytes"] - first["db_bytes"]
        assert grown <= DATABASE_BYTES_PER_PLAY * (last["plays"] - first["plays"]), (first, last)
        # Nothing is left behind: descriptors, threads and temporary files as they were.
        for key in ("fds", "threads", "temp_files"):
            assert last[key] <= first[key], (key, first, last)
        if not under_address_sanitizer(proc.pid):
            assert last["rss_kib"] - first["rss_kib"] <= MEMORY_GROWTH_KIB, (first, last)
    except (TimeoutError, GLib.Error):
        # The program stopped answering: where its threads were is all a CI run can show.
        if proc.alive():
            state = conftest.keep_program_state(rig.Session(desktop, None, None, player),
                                                proc, str(tmp_path))
            print("\n".join([f"program state: {state}", *conftest.main_thread_frames(state)]))
        raise
    finally:
        bus.close()

    # The program still answers its menu and ends cleanly (under AddressSanitizer, with
    # no leak report).
    session = rig.Session(desktop, None, None, player)
    session.open_menu(*session.to_screen(*session.PICTURE_POINT))
    session.choose("x")
    status = player.wait_exit(60)
    stderr = proc.stderr()
    assert status == 0, stderr[-3000:]
    assert "Sanitizer" not in stderr, stderr[-6000:]
    assert not os.listdir(tmpdir), os.listdir(tmpdir)
