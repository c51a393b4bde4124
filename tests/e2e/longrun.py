"""A long listening session from a music folder, driven over the program's media controls.

Shared by the folder soak (tests/e2e/test_folder_soak.py) and the long-session benchmark
(bench/run.py): a folder of short tagged songs with ReplayGain tags, a session bus of the
session's own, MPRIS Next until the track number has moved on, and what the process holds
(resident memory, descriptors, threads, temporary files, the database's size and plays)
counted at any point.
"""

import os
import sqlite3
import time

from gi.repository import Gio, GLib
from mutagen.id3 import ID3, TIT2, TPE1, TXXX

import rig

NAME = "org.mpris.MediaPlayer2.tunewisp"
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"

# A session bus that starts no service by itself (no keyring is activated for the program).
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def make_short_library(out, count, seconds=3.0, per_artist=20):
    """`count` MP3 songs of `seconds` each (copies of one tone), each with its own title,
    an artist per `per_artist` songs and a ReplayGain track gain. Returns their paths."""
    import make_library  # tools/, on the path of whoever imports this module
    os.makedirs(out, exist_ok=True)
    sample = os.path.join(out, ".sample.mp3")
    make_library.tone(sample, 440, seconds)
    with open(sample, "rb") as f:
        data = f.read()
    os.remove(sample)
    paths = []
    for i in range(count):
        folder = os.path.join(out, f"Artist {i // per_artist:03d}")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"{i:05d}.mp3")
        with open(path, "wb") as f:
            f.write(data)
        tags = ID3()
        tags.add(TIT2(encoding=3, text=f"Short {i}"))
        tags.add(TPE1(encoding=3, text=f"Artist {i // per_artist}"))
        tags.add(TXXX(encoding=3, desc="REPLAYGAIN_TRACK_GAIN", text=f"{-(i % 7):.2f} dB"))
        tags.save(path)
        paths.append(path)
    return paths


class SessionBus:
    """A private session bus, started on the desktop and ended with it."""

    def __init__(self, desktop):
        config = os.path.join(desktop.workdir, "longrun-bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(BUS_CONFIG)
        self.daemon = desktop._start("dbus-daemon", ["dbus-daemon", f"--config-file={config}",
                                                     "--nofork", "--print-address"])

        def address():
            if not self.daemon.alive():
                raise RuntimeError("dbus-daemon ended: " + self.daemon.stderr())
            with open(self.daemon.stdout_path) as f:
                return f.readline().strip()
        self.address = rig.wait_until(address, 10, what="the session bus")
        self.connection = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def close(self):
        self.connection.close_sync(None)


class Mpris:
    """The program's media controls on `bus`."""

    def __init__(self, bus):
        self.connection = bus.connection

    def _call(self, interface, method, args=None, reply=None, timeout_ms=10000):
        return self.connection.call_sync(NAME, PATH, interface, method, args,
                                         GLib.VariantType(reply) if reply else None,
                                         Gio.DBusCallFlags.NO_AUTO_START, timeout_ms, None)

    def get(self, prop):
        return self._call("org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (PLAYER, prop)), "(v)").unpack()[0]

    def track_number(self):
        """The number the program gave the current track (0: none yet), or None while the
        program is not on the bus."""
        try:
            track = self.get("Metadata").get("mpris:trackid", "")
        except GLib.Error:
            return None
        tail = track.rsplit("/", 1)[-1]
        return int(tail) if tail.isdigit() else 0

    def next(self):
        self._call(PLAYER, "Next")

    def pause(self):
        self._call(PLAYER, "Pause")

    def set_volume(self, volume):
        self._call("org.freedesktop.DBus.Properties", "Set",
                   GLib.Variant("(ssv)", (PLAYER, "Volume", GLib.Variant("d", volume))))


PLAYED_US = 20000   # how far into a song its play counts as begun


def change_songs(proc, mpris, count, timeout=20.0):
    """`count` song changes: Next, then wait until the track number has moved past the one
    before and the new song plays (a song left before it played is not a play of the
    history). Returns the track number reached."""
    track = rig.wait_until(lambda: mpris.track_number() or None, 30, what="the first track")
    for _ in range(count):
        before = track
        mpris.next()
        deadline = time.monotonic() + timeout
        while True:
            track = mpris.track_number()
            if (track is not None and track > before and mpris.get("PlaybackStatus") == "Playing"
                    and mpris.get("Position") >= PLAYED_US):
                break
            if not proc.alive():
                raise RuntimeError("the program ended: " + proc.stderr()[-3000:])
            if time.monotonic() > deadline:
                raise TimeoutError(f"no song change after track {before} within {timeout} s")
            time.sleep(0.002)
    return track


def database_figures(path):
    """(logical size in bytes, plays recorded) of the listener's database, read through a
    connection of its own (what the write-ahead log holds counts)."""
    with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10) as db:
        pages = db.execute("PRAGMA page_count").fetchone()[0]
        page_size = db.execute("PRAGMA page_size").fetchone()[0]
        plays = db.execute("SELECT count(*) FROM plays").fetchone()[0]
    return pages * page_size, plays


def snapshot(pid, tmpdir, database, samples=10, interval=0.2):
    """What the process holds now. Threads and descriptors are the fewest of a few samples
    over about two seconds: the player's streaming threads, and the next song's file opened
    ahead of a gapless hand-over, come and go as songs play; what leaks stays."""
    threads, fd_counts = [], []
    for i in range(samples):
        if i:
            time.sleep(interval)
        threads.append(len(os.listdir(f"/proc/{pid}/task")))
        fd_counts.append(len(os.listdir(f"/proc/{pid}/fd")))
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f if ":" in line)
    fds = os.listdir(f"/proc/{pid}/fd")
    deleted = 0
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").endswith(" (deleted)"):
                deleted += 1
        except OSError:
            pass  # closed since the listing
    size, plays = database_figures(database)
    return {
        "rss_kib": int(status["VmRSS"].split()[0]),
        "fds": min(fd_counts),
        "threads": min(threads),
        "temp_files": sum(len(files) for _, _, files in os.walk(tmpdir)) + deleted,
        "db_bytes": size,
        "plays": plays,
    }
