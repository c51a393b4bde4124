"""Offline play of a Subsonic server: Debian's supysonic (tools/run_supysonic.py) stopped
while the program plays, and started again on the same port with its database. Songs are
kept in the cache as they stream; while the server is away they play from there, the title
says so, and the plays made meanwhile reach the server once it is back. The title is read as
a screen reader reads it (accessibility.py)."""

import hashlib
import os
import signal
import time

import pytest

import rig
from accessibility import ENV as ACCESSIBLE_ENV, Accessibility
from test_mpris import Bus
from test_subsonic import BINARY, PASSWORD, SOURCE_DIR, USER, SourcePlayer, Supysonic, first_line_port

OFFLINE_MARK = "\u2301 "


class OfflinePlayer(SourcePlayer):
    """The program on a Subsonic server, readable through the accessibility bus."""

    def start(self):
        env = dict(self.desktop.env, TUNEWISP_PASSWORD=self.password,
                   DBUS_SESSION_BUS_ADDRESS=self.bus_address, **ACCESSIBLE_ENV)
        self.proc = rig.Proc("tunewisp", [self.binary, "--source", self.source], env,
                             self.desktop.workdir)
        self.desktop.procs.append(self.proc)
        return self


class StartedAgain:
    """The same supysonic folder served again on the same port: its database as it was."""

    def __init__(self, desktop, server):
        self.proc = desktop._start("supysonic-again", [
            "/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "run_supysonic.py"),
            "--dir", server.dir, "--port", str(server.port), "--user", USER, "--password", PASSWORD])
        self.port = first_line_port(self.proc, 30, "supysonic started again")

    log = Supysonic.log
    requests = Supysonic.requests


def cache_folder(desktop, server):
    """Where the program keeps this server's songs: a folder named by a digest of the
    server and the user."""
    identity = f"subsonic:http://127.0.0.1:{server.port}/#{USER}"
    return os.path.join(desktop.env["HOME"], ".cache", "tunewisp", "offline",
                        hashlib.sha256(identity.encode()).hexdigest()[:16])


def files(folder, suffix):
    try:
        return {n: os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder) if n.endswith(suffix)}
    except FileNotFoundError:
        return {}


def titles(texts):
    return [name for role, name in texts if role == "label" and "~" in name]


@pytest.fixture
def binary():
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    return BINARY


def test_songs_go_on_from_the_cache_while_the_server_is_away_and_come_from_it_again(desktop, binary):
    server = Supysonic(desktop, seconds=3)
    folder = cache_folder(desktop, server)
    # Two songs an earlier run kept and this one knows nothing of: they make room first.
    os.makedirs(folder)
    # 1,040,000 bytes of 1 MiB: the first song kept needs room.
    strays = [f"{name.encode().hex()}-520000.song" for name in ("stray1", "stray2")]
    for name in strays:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(b"\0" * 520_000)
    rig.write_settings(desktop, "[General]\noffline-cache=1\n")
    bus = Bus(desktop)
    accessible = Accessibility(desktop, bus)
    player = OfflinePlayer(desktop, binary, server.source(), PASSWORD, bus.address).start()
    player.window(20)

    # Songs play, and are kept as they stream.
    rig.wait_until(lambda: len(set(files(folder, ".song")) - set(strays)) >= 2, 30, what="two songs kept")
    streamed = {r["query"]["id"][0] for r in server.requests("stream")}
    mark = desktop.recording_mark()
    server.proc.stop()

    # The next song comes from the cache, and the title says so.
    texts = accessible.wait_for(lambda t: any(n.startswith(OFFLINE_MARK) for n in titles(t)), 20,
                                what="the title saying the song plays offline")
    offline_title = next(n for n in titles(texts) if n.startswith(OFFLINE_MARK))
    tone = float(next(s["frequency"] for s in server.songs
                      if offline_title[len(OFFLINE_MARK):].startswith(s["title"] + "~")))
    rig.wait_until(lambda: tone in [t for t, _ in rig.steady_tones(desktop.heard(mark), server.tones)], 15,
                   interval=0.25, what="the kept song heard")
    time.sleep(1.0)
    gaps = rig.quiet_runs_ms(desktop.samples(mark)) or []
    assert max(gaps, default=0) <= 2000, f"silence between the songs: {gaps} ms"

    # Started again: songs come from it again within its pacing, and the offline plays reach it.
    again = StartedAgain(desktop, server)
    rig.wait_until(lambda: again.requests("stream"), 45, interval=0.5, what="songs streamed from the server again")
    accessible.wait_for(lambda t: titles(t) and not any(n.startswith(OFFLINE_MARK) for n in titles(t)), 20,
                        what="the title of a song from the server")
    offline_plays = rig.wait_until(
        lambda: [r for r in again.requests("scrobble") if "time" in r["query"]], 20, interval=0.5,
        what="the offline plays' scrobbles")
    time.sleep(1.0)
    offline_plays = [r for r in again.requests("scrobble") if "time" in r["query"]]
    assert all(r["status"] == "ok" and r["query"]["submission"] == ["true"] for r in offline_plays), offline_plays
    played = [(r["query"]["id"][0], int(r["query"]["time"][0])) for r in offline_plays]
    assert len(set(played)) == len(played), f"a play was told twice: {played}"
    assert [t for _, t in played] == sorted(t for _, t in played), "not oldest first"
    assert {i for i, _ in played} <= streamed, "a play of a song never streamed"

    # Within the setting: a stray made room.
    sizes = files(folder, ".song")
    assert sum(sizes.values()) <= 1 << 20, sizes
    assert len(set(strays) - set(sizes)) == 1, sizes
    print(f"offline title {offline_title!r}, gaps {gaps} ms, offline plays {len(played)}")


def test_a_song_cut_off_mid_stream_is_never_played_and_goes_at_the_next_start(desktop, binary):
    # A stand-in that sends songs 2 bytes a second: a song stays half-written for seconds.
    server = desktop._start("standin", [
        "/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "subsonic_standin.py"),
        "--user", USER, "--password", PASSWORD, "--trickle", "stream"])
    server.port = first_line_port(server, 20, "the stand-in")
    server.source = lambda: f"subsonic+http://{USER}@127.0.0.1:{server.port}/"
    folder = cache_folder(desktop, server)
    bus = Bus(desktop)
    player = OfflinePlayer(desktop, binary, server.source(), PASSWORD, bus.address).start()
    rig.wait_until(lambda: files(folder, ".part"), 30, interval=0.02, what="a song being kept")
    player.proc.stop(signal.SIGKILL)
    half = files(folder, ".part")
    assert half and not files(folder, ".song"), "the kill left nothing half-written"

    # Next start, the server away: the half-written song is not played, and it goes.
    server.stop()
    desktop.env["QT_LOGGING_RULES"] = "tunewisp.player.debug=true\ntunewisp.source.debug=true"
    player = OfflinePlayer(desktop, binary, server.source(), PASSWORD, bus.address).start()
    rig.wait_until(lambda: "cannot reach" in player.proc.stderr(), 20, what="the server said unreachable")
    rig.wait_until(lambda: not files(folder, ".part"), 10, what="the half-written file removed")
    assert not files(folder, ".song")
    assert "song change:" not in player.proc.stderr(), "something played"
