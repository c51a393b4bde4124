"""The settings window's pages after the source's, driven with the keyboard only (the tabs'
and the fields' access keys): each change is in the settings file at once, start at login
makes and removes a valid autostart entry, and a ban lifted from the list is gone from the
listener's database.
"""

import os
import sqlite3
import subprocess

import pytest

import rig
from accessibility import ENV as ACCESSIBLE_ENV, Accessibility
from rig import read_settings, write_settings
from test_mpris import Bus
from test_sources import (log_has, make_song, menu_windows, open_menu, open_sources, start, start_on_a_long_song,
                          type_into)

pytestmark = pytest.mark.usefixtures("built")


def settings_hold(desktop, line, timeout=10):
    rig.wait_until(lambda: f"\n{line}\n" in (read_settings(desktop) or ""), timeout, interval=0.1,
                   what=f"{line} in the settings file")


def test_playback_and_desktop_choices_are_kept_at_once_and_start_at_login_is_a_valid_entry(desktop, tmp_path):
    bus = Bus(desktop)
    accessible = Accessibility(desktop, bus)
    player = start_on_a_long_song(desktop, tmp_path, "volume=60\n", bus=bus, env=ACCESSIBLE_ENV)

    desktop.key("alt+y")  # Playback
    type_into(desktop, "p", "3")
    desktop.key("Tab")
    settings_hold(desktop, "replaygain-preamp=3")
    # A gain ReplayGain never gives is refused under the field, and the file keeps 3.
    type_into(desktop, "p", "99")
    desktop.key("Tab")
    accessible.wait_for(lambda texts: any(role == "label" and text.startswith("A gain in dB from")
                                          for role, text in texts), 20, "the reason under the pre-amp")
    type_into(desktop, "f", "2")
    desktop.key("Tab")
    settings_hold(desktop, "crossfade=2")
    type_into(desktop, "h", "300")  # the offline cache, in MB
    desktop.key("Tab")
    settings_hold(desktop, "offline-cache=300")
    assert "\nreplaygain-preamp=3\n" in read_settings(desktop)
    # The volume slider: Home is silence, a page up a tenth.
    desktop.key("alt+o", "Home", "Prior")
    settings_hold(desktop, "volume=10")

    desktop.key("alt+k")  # Desktop
    desktop.key("alt+n", "Down")
    settings_hold(desktop, "notify=always")
    entry = os.path.join(desktop.env["XDG_CONFIG_HOME"], "autostart", "tunewisp.desktop")
    desktop.key("alt+l")
    rig.wait_until(lambda: os.path.exists(entry), 10, what="the autostart entry")
    checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=30)
    assert checked.returncode == 0 and checked.stdout == "", checked.stdout + checked.stderr
    with open(entry, encoding="utf-8") as f:
        assert f"\nExec={os.path.realpath(os.environ['TUNEWISP_BIN'])}\n" in f.read()
    desktop.key("alt+l")
    rig.wait_until(lambda: not os.path.exists(entry), 10, what="the autostart entry removed")
    assert player.proc.alive()
    # The window's memory writes the volume through a settings object of its own: every
    # choice above stays beside it.
    for line in ("replaygain-preamp=3", "crossfade=2", "offline-cache=300", "volume=10", "notify=always"):
        assert f"\n{line}\n" in read_settings(desktop), read_settings(desktop)
    # Nothing of it reached the song: it plays on.
    assert player.proc.stderr().count("song change:") == 1, player.proc.stderr()


def bans(desktop):
    database = os.path.join(desktop.env["HOME"], ".local", "share", "tunewisp", "tunewisp.db")
    if not os.path.exists(database):
        return None
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=5) as db:
        return [bytes(song).decode() for (song,) in db.execute("SELECT song FROM bans")]


def test_a_ban_lifted_from_the_list_is_gone_from_the_database(desktop, tmp_path):
    music = tmp_path / "music"
    for name, freq in (("first.mp3", 440), ("second.mp3", 660), ("third.mp3", 880)):
        make_song(str(music), name, freq=freq, buffers=1300)
    write_settings(desktop, f"[General]\nsource={music}\n")
    player = start(desktop)
    log_has(player, "song change:")
    open_menu(desktop, player)
    desktop.key("n")
    rig.wait_until(lambda: not menu_windows(desktop, player), 10, what="the menu closed")
    banned = rig.wait_until(lambda: bans(desktop), 20, interval=0.2, what="the ban in the database")
    assert len(banned) == 1, banned

    # On this rig the first right click after a menu closed by its access key opens no menu
    # (seen after Never play this again): a second click does.
    open_sources(desktop, player, tries=2)
    desktop.key("alt+v")  # Never play again
    # The search field, then the list, whose first row is the banned song; Delete lifts it.
    type_into(desktop, "f", os.path.basename(banned[0]).split(".")[0])
    desktop.key("Tab", "Delete")
    rig.wait_until(lambda: bans(desktop) == [], 20, interval=0.2, what="the ban lifted in the database")
