#!/usr/bin/python3
"""Runs every benchmark on a private desktop and prints one Markdown table.

    run.py --build DIR [--service-url URL] [--quick] [--only ROW,ROW...]

DIR is a build configured with -DTUNEWISP_SERVICE_URL=URL (bench/run.sh makes one). The
desktop (Xvfb, openbox, trayer, PulseAudio with a null sink) and the song service come from
the end-to-end rig; every process is started here and ended by its PID.

Figures (medians over repeated runs, each beside its baseline):
  - song change: bench_songchange (the window against a bare playbin), from the web service,
    from a music folder and from a Subsonic server (supysonic) with the next song held ready;
  - silence at a natural end: the longest silence between two WAV songs of a folder, heard
    on the null sink, the program against gst-play-1.0 --gapless;
  - start-up: process start to the 120 x 120 window mapped, the program against
    bench_minimal_window (one GET, then a window), timed by bench_mapwatch; process start
    to the first buffer at the audio sink, the program against bench_first_sound (one GET,
    then a bare playbin), timed by the firstbuffer GStreamer tracer;
  - playing: CPU time and peak RSS while one song plays, side by side in each round: the
    program, gst-play-1.0 on the same address, bench_minimal_tray and Goodvibes (the peer,
    on a private session bus); then the program with its window hidden beside gst-play-1.0;
  - title step: bench_marquee (CPU per step against Qt's own QLabel move; with valgrind,
    instructions per step as callgrind counts them);
  - cover step: bench_cover;  HTTP client: bench_http;
  - music folder with the database: a restart on a generated 200,000-file library against
    the 10-file one (first song, tags read, peak RSS per 10,000 files),
  - loudness evening: CPU time while one song plays with ReplayGain on against off;
  - music folder learning: bench_folder --learned, the next song's pick on the 200,000-file
    library with 100,000 learned plays, the learning on against off;
  - music folder while waiting: bench_folder --waiting, one ask of a 2,000-folder and of a
    6,000-folder tree without audio files against a whole walk of it;
  - music folder with long tags: bench_folder on 40 FLAC songs with 3.5 MB titles and
    artists against the same songs with ordinary tags (peak RSS, the database, first song);
  - crossfade: CPU time within a folder song's crossfade against the same stretch of it
    played alone (crossfade=0);
  - music folder: bench_folder on a generated 20,000-file library against a 10-file one,
    then the program itself with each as its source (start to playing, peak RSS);
  - song change from history: bench_songchange --history, Previous against a change to a new
    song of the folder;
  - peer: the program against Goodvibes on the same song, a web song, a folder's song
    (file://) and a Subsonic server's song (supysonic, one song; Goodvibes plays the stream
    address the program asked for), side by side, with ReplayGain and the database on; then the program with its
    window hidden (peak RSS, CPU); Goodvibes also in the start-up rows (it plays network
    addresses only: beside a folder's song it plays the same file over loopback HTTP);
  - volume change: how much later than a pause a volume change is heard, the program against
    a bare playbin with a volume element in its audio-filter slot;
  - long session: 2,000 song changes from a folder of short songs over MPRIS: RSS,
    descriptors, threads, temporary files and the database's growth per play, after the
    first 100 changes and after the last.

--only runs the named rows alone: cover, http, folder, database, learning, waiting, tags, songchange, offline
(the offline cache on supysonic: CPU with it on against off; offline, a song change in the
running program to a kept song's first buffer against a running bare playbin opening the same
file, and the process start to it), gapless,
crossfade, history, startup, folder-program, database-program (the program's restart on the 200,000-file
library against the 10-file one, the database warm), first-sound, marquee, playing, peer,
loudness, long, volume.
"""

import argparse
import glob
import json
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import rig  # noqa: E402

LOOKUP_QUERY = "?sort=%E7%83%AD%E6%AD%8C%E6%A6%9C&format=json"
CLOCK_TICK = os.sysconf("SC_CLK_TCK")


class Table:
    def __init__(self):
        self.rows = []
        self.notes = []

    def add(self, figure, ours, baseline, ratio, goal, met=None):
        if met is None and goal.startswith("≤"):
            met = float(ratio) <= float(goal.split()[-1])
        self.rows.append((figure, ours, baseline, ratio, goal,
                          "—" if met is None else ("yes" if met else "**no**")))

    def add_figure_lines(self, output):
        """Takes the "FIGURE|what|ours|baseline|ratio|goal" lines of a benchmark."""
        for line in output.splitlines():
            if line.startswith("FIGURE|"):
                self.add(*line.split("|")[1:6])
            elif line.startswith("NOTE|"):
                self.notes.append(line[len("NOTE|"):])

    def markdown(self):
        lines = ["| Figure | Tunewisp | Baseline | Ratio | Goal | Met |",
                 "|---|---:|---:|---:|---|---|"]
        lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in self.rows]
        if self.notes:
            lines += [""] + [f"- {note}" for note in self.notes]
        return "\n".join(lines)


def bench(build, name):
    return os.path.join(build, "bench", name)


def run(argv, env=None, timeout=300):
    result = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise RuntimeError(f"{os.path.basename(argv[0])} failed ({result.returncode})")
    return result.stdout


def heading(text):
    print(f"\n== {text}", flush=True)


# --- start-up ---------------------------------------------------------------------------

def startup(build, desktop, lookup_url, table, runs, song_url=None):
    heading(f"start-up: process start to window mapped, {runs} runs each")
    programs = {
        "tunewisp": ([os.path.join(build, "app", "tunewisp")], False),
        "minimal": ([bench(build, "bench_minimal_window"), lookup_url], False),
    }
    goodvibes = shutil.which("goodvibes") if song_url else None
    bus = PrivateBus(desktop) if goodvibes else None
    if goodvibes:
        # Its own main window, playing the song (any window of its counts).
        programs["goodvibes"] = ([goodvibes, song_url], True)
    times = {name: [] for name in programs}
    try:
        for i in range(runs + 1):  # the first round warms the caches
            for name, (argv, any_window) in programs.items():
                env = dict(desktop.env)
                if name == "goodvibes":
                    env.update(DBUS_SESSION_BUS_ADDRESS=bus.address, GSETTINGS_BACKEND="memory")
                out = subprocess.run([bench(build, "bench_mapwatch"),
                                      *(["--any"] if any_window else []), "15000", *argv],
                                     env=env, capture_output=True, text=True, check=True,
                                     timeout=30)
                ms = float(out.stdout.strip())
                if i > 0:
                    times[name].append(ms)
    finally:
        if bus:
            bus.stop()
    for name, values in times.items():
        print(f"{name:10s} " + " ".join(f"{v:6.1f}" for v in values) + " ms")
    ours, base = statistics.median(times["tunewisp"]), statistics.median(times["minimal"])
    table.add("Start-up: process start to window mapped", f"{ours:.1f} ms", f"{base:.1f} ms",
              f"{ours / base:.2f}", "≤ 1.3")
    if goodvibes:
        peer_ms = statistics.median(times["goodvibes"])
        table.add("Peer: process start to window mapped, vs Goodvibes' start to its window",
                  f"{ours:.1f} ms", f"{peer_ms:.1f} ms", f"{ours / peer_ms:.2f}", "≤ 1.0")


def first_buffer_ms(build, desktop, argv, timeout=20.0, env=None):
    """Starts a program with the firstbuffer tracer (and `env`); the milliseconds from its
    start to the first buffer at its audio sink, and to its pipeline's start (READY to
    PAUSED)."""
    out = os.path.join(desktop.workdir, "firstbuffer.txt")
    if os.path.exists(out):
        os.remove(out)
    saved = dict(desktop.env)
    desktop.env.update(env or {})
    desktop.env.update(GST_TRACERS="firstbuffer",
                       GST_PLUGIN_PATH=os.path.join(build, "bench", "gst-plugins"),
                       FIRSTBUFFER_OUT=out,
                       FIRSTBUFFER_T0_NS=str(time.clock_gettime_ns(time.CLOCK_MONOTONIC)))
    try:
        proc = desktop._start("firstsound", argv)
    finally:
        desktop.env.clear()
        desktop.env.update(saved)
    try:
        deadline = time.monotonic() + timeout
        while not os.path.exists(out) or os.path.getsize(out) == 0:
            if time.monotonic() > deadline or not proc.alive():
                raise RuntimeError(f"no first buffer from {argv[0]}: {proc.stderr()[-500:]}")
            time.sleep(0.01)
        time.sleep(0.01)  # the line is written whole before the file is closed
        with open(out) as f:
            first, started = (float(v) for v in f.read().split())
        return first, started
    finally:
        proc.stop()
        desktop.procs.remove(proc)


def first_sound(build, desktop, lookup_url, table, runs, song_url=None):
    heading(f"start-up: process start to first buffer at the audio sink, {runs} runs each")
    baseline = [bench(build, "bench_first_sound"), lookup_url]
    # The program streams songs through its own libcurl source; the bare playbin takes
    # libsoup 3 unless libsoup 2 is loaded first, as it is in the third program (the library
    # the program streamed through before).
    programs = {
        "tunewisp": ([os.path.join(build, "app", "tunewisp")], None),
        "get+playbin": (baseline, None),
        "get+playbin, libsoup 2": (baseline, {"LD_PRELOAD": "libsoup-2.4.so.1"}),
    }
    goodvibes = shutil.which("goodvibes") if song_url else None
    bus = PrivateBus(desktop) if goodvibes else None
    if goodvibes:
        # With its main window, as the program starts with its own.
        programs["goodvibes"] = ([goodvibes, song_url], {"DBUS_SESSION_BUS_ADDRESS": bus.address,
                                                         "GSETTINGS_BACKEND": "memory"})
    times = {name: [] for name in programs}
    starts = {name: [] for name in programs}
    try:
        for i in range(runs + 1):  # the first round warms the caches and GStreamer's registry
            for name, (argv, env) in programs.items():
                first, started = first_buffer_ms(build, desktop, argv, env=env)
                if i > 0:
                    times[name].append(first)
                    starts[name].append(started)
    finally:
        if bus:
            bus.stop()
    for name, values in times.items():
        print(f"{name:24s} " + " ".join(f"{v:6.1f}" for v in values) + " ms  (pipeline started at "
              + " ".join(f"{v:5.1f}" for v in starts[name]) + " ms)")
    ours, base = statistics.median(times["tunewisp"]), statistics.median(times["get+playbin"])
    table.notes.append(
        "First sound: the pipeline started (READY to PAUSED) at "
        f"{statistics.median(starts['tunewisp']):.1f} ms in the program and "
        f"{statistics.median(starts['get+playbin']):.1f} ms in the baseline; from there to the "
        f"first buffer took {statistics.median([a - b for a, b in zip(times['tunewisp'], starts['tunewisp'])]):.1f} ms "
        f"and {statistics.median([a - b for a, b in zip(times['get+playbin'], starts['get+playbin'])]):.1f} ms.")
    table.add("Start-up: process start to first buffer at the sink, vs one GET + a bare playbin",
              f"{ours:.1f} ms", f"{base:.1f} ms", f"{ours / base:.2f}", "≤ 1.25")
    soup2 = statistics.median(times["get+playbin, libsoup 2"])
    table.add("Start-up: process start to first buffer at the sink, vs the same baseline on "
              "libsoup 2 (the program's HTTP library)", f"{ours:.1f} ms", f"{soup2:.1f} ms",
              f"{ours / soup2:.2f}", "—")
    if goodvibes:
        peer_ms = statistics.median(times["goodvibes"])
        table.add("Peer: process start to first buffer at the sink, vs Goodvibes on the same song",
                  f"{ours:.1f} ms", f"{peer_ms:.1f} ms", f"{ours / peer_ms:.2f}", "≤ 1.0")


# --- playing ------------------------------------------------------------------------------

def cpu_seconds(pid, thread=None):
    """User + system CPU time of a process, or of one of its threads."""
    path = f"/proc/{pid}/task/{thread}/stat" if thread else f"/proc/{pid}/stat"
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK  # utime + stime


def run_seconds(pid):
    """Time on a CPU of the threads a process has now, from the scheduler's nanosecond
    counts (/proc/PID/task/*/schedstat), where the tick counts of cpu_seconds are 10 ms
    steps; a thread that has ended is not counted."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # ended meanwhile
    return total / 1e9


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M)
    return int(m.group(1))


class PrivateBus:
    """A session bus of its own for one program (Goodvibes needs one)."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = desktop._start("dbus", ["dbus-daemon", "--session", "--nofork",
                                            "--print-address"])
        deadline = time.monotonic() + 10
        self.address = ""
        while not self.address:
            if time.monotonic() > deadline or not self.proc.alive():
                raise RuntimeError("no private session bus: " + self.proc.stderr())
            with open(self.proc.stdout_path) as f:
                self.address = f.readline().strip()
            time.sleep(0.02)

    def stop(self):
        self.proc.stop()
        self.desktop.procs.remove(self.proc)


def hide_window(desktop, pid):
    """Hides the program's window through its own menu ("hide the window", key h)."""
    window = open_menu(desktop, pid, "h")
    rig.wait_until(lambda: window() is None, 5, what="the window to hide")


def open_menu(desktop, pid, key):
    """Opens the program's menu on its window and presses `key` in it; returns a function
    that finds the window while it is shown."""
    def window():
        for w in desktop.windows("--onlyvisible", "--pid", str(pid), "--name", "^Tunewisp$"):
            g = desktop.geometry(w)
            if g and g[4] and g[2] == g[3]:
                return w, g
        return None
    w, g = rig.wait_until(window, 15, what="the program's window")
    desktop.click(g[0] + g[2] // 2, g[1] + g[3] * 3 // 4, button=3)
    time.sleep(0.5)
    desktop.key(key)
    return window


def mapped_rss_kib(pid):
    """Resident KiB per mapped file (anonymous memory as "[anon]", the heap as "[heap]")."""
    rss = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = fields[5] if len(fields) > 5 else "[anon]"
            elif fields[0] == "Rss:":
                rss[name] = rss.get(name, 0) + int(fields[1])
    return rss


def only_ours(ours, *floors):
    """What the program has resident that none of the floors maps: (KiB by file, anonymous
    KiB over the floors' largest)."""
    theirs = set().union(*floors)
    files = {k: v for k, v in ours.items() if k not in theirs and not k.startswith("[")}
    anon = sum(v for k, v in ours.items() if k in ("[anon]", "[heap]"))
    anon_floor = max(sum(v for k, v in f.items() if k in ("[anon]", "[heap]")) for f in floors)
    return files, anon - anon_floor


def measure(procs, seconds, settle, threads=None, before=None):
    """CPU seconds and peak RSS (KiB) of each process over `seconds` after `settle`."""
    time.sleep(settle)
    if before:
        before()
    start = {name: cpu_seconds(p.pid) for name, p in procs.items()}
    gui = {name: cpu_seconds(p.pid, p.pid) for name, p in procs.items() if name in (threads or ())}
    time.sleep(seconds)
    cpu, rss, gui_cpu = {}, {}, {}
    for name, p in procs.items():
        if not p.alive():
            raise RuntimeError(f"{name} ended early: {p.stderr()[-1000:]}")
        cpu[name] = cpu_seconds(p.pid) - start[name]
        rss[name] = peak_rss_kib(p.pid)
        if name in gui:
            gui_cpu[name] = cpu_seconds(p.pid, p.pid) - gui[name]
    return cpu, rss, gui_cpu


def playing(build, desktop, service, catalogue, table, runs, seconds, settle=3.0):
    heading(f"playing: {seconds:.0f} s of one song, {runs} rounds, programs side by side")
    song = next(s for s in catalogue.songs if s["media"].endswith(".mp3"))
    media_url = f"{service.base}/media/{song['media']}"
    goodvibes = shutil.which("goodvibes")
    names = ["tunewisp", "gst-play-1.0", "minimal tray"] + (["goodvibes"] if goodvibes else [])
    cpu = {name: [] for name in names + ["tunewisp hidden", "gst-play-1.0 (hidden round)"]}
    rss = {name: [] for name in cpu}
    gui = {"tunewisp": [], "tunewisp hidden": []}  # the GUI thread alone (title, bus messages)
    maps = None
    for _ in range(runs):
        # Shown: the program beside its floors and its peer.
        service.queue("ok", song=song["id"])
        bus = PrivateBus(desktop) if goodvibes else None
        procs = {
            "tunewisp": desktop._start("tunewisp", [os.path.join(build, "app", "tunewisp")]),
            "gst-play-1.0": desktop._start("gst-play", ["gst-play-1.0", "--no-interactive",
                                                        media_url]),
            "minimal tray": desktop._start("minimal-tray", [bench(build, "bench_minimal_tray")]),
        }
        if bus:
            procs["goodvibes"] = start_goodvibes(desktop, ["--status-icon", media_url], bus)
        try:
            c, r, g = measure(procs, seconds, settle, threads=["tunewisp"])
            for name in procs:
                cpu[name].append(c[name])
                rss[name].append(r[name])
            gui["tunewisp"].append(g["tunewisp"])
            if maps is None:
                maps = [mapped_rss_kib(procs[n].pid)
                        for n in ("tunewisp", "gst-play-1.0", "minimal tray")]
        finally:
            for p in procs.values():
                p.stop()
                desktop.procs.remove(p)
            if bus:
                bus.stop()

        # Hidden: the program with its window hidden beside gst-play-1.0. A round in which
        # the program used far less than decoding alone costs did not play: it is run again.
        for attempt in range(3):
            service.queue("ok", song=song["id"])
            procs = {
                "tunewisp hidden": desktop._start("tunewisp", [os.path.join(build, "app",
                                                                            "tunewisp")]),
                "gst-play-1.0 (hidden round)": desktop._start("gst-play", [
                    "gst-play-1.0", "--no-interactive", media_url]),
            }
            try:
                c, r, g = measure(procs, seconds, settle, threads=["tunewisp hidden"],
                                  before=lambda: hide_window(desktop,
                                                             procs["tunewisp hidden"].pid))
                played = c["tunewisp hidden"] >= 0.25 * c["gst-play-1.0 (hidden round)"]
                if not played:
                    print("the hidden program did not play; again. Its stderr: "
                          + procs["tunewisp hidden"].stderr()[-800:])
                if played or attempt == 2:
                    for name in procs:
                        cpu[name].append(c[name])
                        rss[name].append(r[name])
                    gui["tunewisp hidden"].append(g["tunewisp hidden"])
            finally:
                for p in procs.values():
                    p.stop()
                    desktop.procs.remove(p)
            if played:
                break

    for ours_name, floor_name in (("tunewisp", "gst-play-1.0"),
                                  ("tunewisp hidden", "gst-play-1.0 (hidden round)")):
        for a, b in zip(cpu[ours_name], cpu[floor_name]):
            if a < 0.25 * b:  # far below what decoding alone costs: no song was playing
                table.notes.append(f"Warning: a round of \"{ours_name}\" used {a:.2f} s against "
                                   f"{b:.2f} s: the program was probably not playing then.")
    for name in cpu:
        print(f"{name:28s} cpu " + " ".join(f"{v:5.2f}" for v in cpu[name]) + " s   peak rss "
              + " ".join(f"{v / 1024:6.1f}" for v in rss[name]) + " MiB")
    for name, values in gui.items():
        print(f"{name} GUI thread cpu " + " ".join(f"{v:5.2f}" for v in values) + " s")

    med = {name: statistics.median(v) for name, v in cpu.items()}
    mrss = {name: statistics.median(v) / 1024 for name, v in rss.items()}

    def ratio(a, b):
        return f"{a / b:.2f}" if b > 0 else "∞"

    table.add(f"Playing {seconds:.0f} s: CPU time (vs gst-play-1.0)", f"{med['tunewisp']:.2f} s",
              f"{med['gst-play-1.0']:.2f} s", ratio(med["tunewisp"], med["gst-play-1.0"]), "≤ 1.2")
    table.add(f"Playing {seconds:.0f} s, window hidden: CPU time (vs gst-play-1.0)",
              f"{med['tunewisp hidden']:.2f} s", f"{med['gst-play-1.0 (hidden round)']:.2f} s",
              ratio(med["tunewisp hidden"], med["gst-play-1.0 (hidden round)"]), "≤ 1.05")
    table.notes.append(
        f"Playing: the program's GUI thread alone used {statistics.median(gui['tunewisp']):.2f} s "
        f"of its {med['tunewisp']:.2f} s shown, {statistics.median(gui['tunewisp hidden']):.2f} s "
        f"of {med['tunewisp hidden']:.2f} s hidden; the minimal Qt tray program used "
        f"{med['minimal tray']:.2f} s.")
    r_play, r_tray = mrss["gst-play-1.0"], mrss["minimal tray"]
    table.add("Playing: peak RSS (vs gst-play-1.0 + minimal Qt tray program)",
              f"{mrss['tunewisp']:.1f} MiB", f"{r_play:.1f} + {r_tray:.1f} = {r_play + r_tray:.1f} MiB",
              ratio(mrss["tunewisp"], r_play + r_tray), "≤ 1.0 (sum)",
              met=mrss["tunewisp"] <= r_play + r_tray)
    if maps:
        files, anon = only_ours(*maps)
        top = sorted(files.items(), key=lambda kv: -kv[1])[:8]
        print("resident in the program only (KiB): " +
              ", ".join(f"{os.path.basename(k)} {v}" for k, v in top))
        table.notes.append(
            f"Memory: files mapped by the program and by neither floor hold "
            f"{sum(files.values()) / 1024:.1f} MiB resident (largest: " +
            ", ".join(f"{os.path.basename(k)} {v / 1024:.1f}" for k, v in top[:5]) +
            f" MiB); its anonymous memory is {anon / 1024:.1f} MiB above the larger floor's.")
    if goodvibes:
        table.add("Peer: CPU time while playing, vs Goodvibes (same address)",
                  f"{med['tunewisp']:.2f} s", f"{med['goodvibes']:.2f} s",
                  ratio(med["tunewisp"], med["goodvibes"]), "< 1.0",
                  met=med["tunewisp"] < med["goodvibes"])
        table.add("Peer: peak RSS while playing, vs Goodvibes (same address)",
                  f"{mrss['tunewisp']:.1f} MiB", f"{mrss['goodvibes']:.1f} MiB",
                  ratio(mrss["tunewisp"], mrss["goodvibes"]), "< 1.0",
                  met=mrss["tunewisp"] < mrss["goodvibes"])
    else:
        table.notes.append("Peer: goodvibes is not installed; its rows are left out.")


def start_with(desktop, name, argv, env):
    """A process of the desktop with `env` added to the desktop's environment."""
    saved = dict(desktop.env)
    desktop.env.update(env)
    try:
        return desktop._start(name, argv)
    finally:
        desktop.env.clear()
        desktop.env.update(saved)


def start_goodvibes(desktop, argv_tail, bus):
    """Goodvibes on its own session bus, its settings in memory."""
    return start_with(desktop, "goodvibes", [shutil.which("goodvibes"), *argv_tail],
                      dict(DBUS_SESSION_BUS_ADDRESS=bus.address, GSETTINGS_BACKEND="memory"))


def with_features(desktop):
    """The program's settings with this season's features on: ReplayGain by track (the
    default, written out), the listener's database (on unless turned off) in the desktop's
    home. Returns the settings file, to be removed afterwards."""
    conf = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp", "tunewisp.conf")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    with open(conf, "w", encoding="utf-8") as f:
        f.write("replaygain=track\n")
    return conf


def peer(build, desktop, service, catalogue, table, runs, seconds, settle=3.0):
    """The program against Goodvibes on the same song, side by side in each round, for a
    web song (the service's address), a music folder's song and a Subsonic server's song;
    then the program alone with its window hidden, for each. Peak RSS and CPU."""
    goodvibes = shutil.which("goodvibes")
    if not goodvibes:
        table.notes.append("Peer: goodvibes is not installed; the peer rows are left out.")
        return
    heading(f"peer: {seconds:.0f} s of one song against Goodvibes, web, folder and Subsonic, {runs} rounds")
    song = next(s for s in catalogue.songs if s["media"].endswith(".mp3"))
    music = os.path.join(desktop.workdir, "peer-music")
    os.makedirs(music, exist_ok=True)
    shutil.copy(os.path.join(catalogue.path, "media", song["media"]), music)
    # Goodvibes 0.7 takes only network addresses ("is neither a known station or a valid
    # URI" for a file:// one or a path): beside the folder's song it plays the same file
    # from the loopback service.
    media = {"web": f"{service.base}/media/{song['media']}",
             "folder": f"{service.base}/media/{song['media']}"}
    tunewisp = os.path.join(build, "app", "tunewisp")
    program = {"web": [tunewisp], "folder": [tunewisp, "--source", music]}
    kinds = ["web", "folder"]
    # A Subsonic server (Debian's supysonic) with one song, its title in Chinese as the web
    # song's is; Goodvibes plays the stream address the program asked for.
    server = start_supysonic(desktop, 40, only=2) if shutil.which("supysonic-cli") else None
    if server:
        kinds.append("subsonic")
        program["subsonic"] = [tunewisp, "--source",
                               f"subsonic+http://{SUBSONIC_USER}@127.0.0.1:{server[1]}/"]
    else:
        table.notes.append("Peer: supysonic is not installed; the Subsonic rows are left out.")
    cpu, rss = {}, {}

    def keep(name, c, r):
        cpu.setdefault(name, []).append(c)
        rss.setdefault(name, []).append(r)

    def start(kind):
        """The program on `kind`'s song; with it the address Goodvibes is to play."""
        service.queue("ok", song=song["id"])
        if kind != "subsonic":
            return desktop._start("tunewisp", program[kind]), media[kind]
        seen = len(subsonic_log(server[1]))
        proc = start_with(desktop, "tunewisp", program[kind],
                          dict(TUNEWISP_PASSWORD=SUBSONIC_PASSWORD))

        def stream():
            if not proc.alive():
                raise RuntimeError("the program ended: " + proc.stderr()[-800:])
            asked = [e for e in subsonic_log(server[1])[seen:] if e["method"] == "stream"]
            return asked and (f"http://127.0.0.1:{server[1]}/rest/stream?"
                              + urllib.parse.urlencode(asked[0]["query"], doseq=True))
        return proc, rig.wait_until(stream, 30, interval=0.1, what="the program's stream request")

    conf = with_features(desktop)
    try:
        for _ in range(runs):
            for kind in kinds:
                bus = PrivateBus(desktop)
                proc, address = start(kind)
                procs = {"tunewisp": proc}
                procs["goodvibes"] = start_goodvibes(desktop, ["--status-icon", address], bus)
                try:
                    c, r, _ = measure(procs, seconds, settle)
                    for name in procs:
                        keep(f"{name} {kind}", c[name], r[name])
                finally:
                    for p in procs.values():
                        p.stop()
                        desktop.procs.remove(p)
                    bus.stop()
            for kind in kinds:
                proc, _ = start(kind)
                try:
                    c, r, _ = measure({"hidden": proc}, seconds, settle,
                                      before=lambda: hide_window(desktop, proc.pid))
                    keep(f"tunewisp {kind} hidden", c["hidden"], r["hidden"])
                finally:
                    proc.stop()
                    desktop.procs.remove(proc)
                # Shown, its menu opened once and closed (Escape) as the hidden rounds open
                # it: what hiding itself leaves, apart from what the menu's first opening
                # loads.
                proc, _ = start(kind)
                try:
                    c, r, _ = measure({"menu": proc}, seconds, settle,
                                      before=lambda: open_menu(desktop, proc.pid, "Escape"))
                    keep(f"tunewisp {kind} menu", c["menu"], r["menu"])
                finally:
                    proc.stop()
                    desktop.procs.remove(proc)
    finally:
        os.remove(conf)
        if server:
            server[0].stop()
            desktop.procs.remove(server[0])
    for name in cpu:
        print(f"{name:24s} cpu " + " ".join(f"{v:5.2f}" for v in cpu[name]) + " s   peak rss "
              + " ".join(f"{v / 1024:6.1f}" for v in rss[name]) + " MiB")
    med = {name: statistics.median(v) for name, v in cpu.items()}
    mrss = {name: statistics.median(v) / 1024 for name, v in rss.items()}
    for kind in kinds:
        ours, theirs = f"tunewisp {kind}", f"goodvibes {kind}"
        for a, b in zip(cpu[ours], cpu[theirs]):
            if b < 0.25 * a:  # far below what decoding alone costs: Goodvibes did not play
                table.notes.append(f"Warning: a round of Goodvibes on the {kind} song used "
                                   f"{b:.2f} s against the program's {a:.2f} s: it was "
                                   "probably not playing then.")
        what = {"web": "web song",
                "folder": "music folder's song (Goodvibes: the same file over loopback HTTP)",
                "subsonic": "Subsonic server's song (Goodvibes: the same stream address)"}[kind]
        table.add(f"Peer: peak RSS while playing a {what}, ReplayGain and database on, vs "
                  "Goodvibes", f"{mrss[ours]:.1f} MiB", f"{mrss[theirs]:.1f} MiB",
                  f"{mrss[ours] / mrss[theirs]:.2f}", "< 1.0", met=mrss[ours] < mrss[theirs])
        table.add(f"Peer: CPU time while playing a {what} {seconds:.0f} s, vs Goodvibes",
                  f"{med[ours]:.2f} s", f"{med[theirs]:.2f} s",
                  f"{med[ours] / med[theirs]:.2f}" if med[theirs] > 0 else "∞", "≤ 0.9",
                  met=med[theirs] > 0 and med[ours] <= 0.9 * med[theirs])
        hidden = f"tunewisp {kind} hidden"
        table.add(f"Peak RSS with the window hidden, {kind} song (vs shown)",
                  f"{mrss[hidden]:.1f} MiB", f"{mrss[ours]:.1f} MiB",
                  f"{mrss[hidden] / mrss[ours]:.2f}", "≤ 1.0")
        menu = f"tunewisp {kind} menu"
        table.add(f"Peak RSS with the window hidden, {kind} song (vs shown, its menu opened "
                  "once)", f"{mrss[hidden]:.1f} MiB", f"{mrss[menu]:.1f} MiB",
                  f"{mrss[hidden] / mrss[menu]:.2f}", "≤ 1.0")


def long_session(build, desktop, table, changes, first=100):
    """`changes` song changes from a music folder of short songs over the media controls,
    ReplayGain, history and the database on: what the process holds after the first
    `first` and after the last."""
    import longrun  # tests/e2e, with rig
    sys.path.insert(0, os.path.join(SOURCE_DIR, "tools"))
    heading(f"long session: {changes} song changes from a music folder over MPRIS")
    music = os.path.join(desktop.workdir, "long-session-music")
    longrun.make_short_library(music, 60)
    tmpdir = os.path.join(desktop.workdir, "long-session-tmp")
    os.makedirs(tmpdir)
    conf = with_features(desktop)
    bus = longrun.SessionBus(desktop)
    env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address, TMPDIR=tmpdir)
    proc = rig.Proc("tunewisp-long", [os.path.join(build, "app", "tunewisp"), "--source", music],
                    env, desktop.workdir)
    database = os.path.join(desktop.env["HOME"], ".local", "share", "tunewisp", "tunewisp.db")
    try:
        mpris = longrun.Mpris(bus)
        started = time.monotonic()
        longrun.change_songs(proc, mpris, first)
        time.sleep(1.0)  # the worker's last writes
        a = longrun.snapshot(proc.pid, tmpdir, database)
        longrun.change_songs(proc, mpris, changes - first)
        time.sleep(1.0)
        b = longrun.snapshot(proc.pid, tmpdir, database)
        elapsed = time.monotonic() - started
    finally:
        proc.stop()
        bus.close()
        bus.daemon.stop()
        desktop.procs.remove(bus.daemon)
        os.remove(conf)
    print(f"after {first}: {a}\nafter {changes}: {b}\n{changes} changes in {elapsed:.0f} s")
    grown = (b["rss_kib"] - a["rss_kib"]) / 1024
    table.add(f"Long session: RSS after {changes:,} folder song changes (vs after the first "
              f"{first})", f"{b['rss_kib'] / 1024:.1f} MiB", f"{a['rss_kib'] / 1024:.1f} MiB",
              f"{grown:+.2f} MiB", "≤ +2.0 MiB", met=grown <= 2.0)
    plays = b["plays"] - a["plays"]
    per_play = (b["db_bytes"] - a["db_bytes"]) / plays if plays else float("inf")
    table.add(f"Long session: database growth per play ({plays:,} plays)", f"{per_play:.0f} B",
              f"{a['db_bytes'] / 1024:.0f} KiB after {a['plays']} plays", "—", "≤ 1024 B",
              met=per_play <= 1024)
    for key, what in (("fds", "file descriptors"), ("threads", "threads"),
                      ("temp_files", "temporary files")):
        table.add(f"Long session: {what} at the end (vs after the first {first})",
                  f"{b[key]}", f"{a[key]}", f"{b[key] - a[key]:+d}", "≤ +0", met=b[key] <= a[key])


def rounds_of_settings(desktop, argv, settings, runs, seconds, settle, before_start=None, precise=False):
    """CPU seconds of the program over `seconds` after `settle`, started anew with each of
    `settings` (a line of its settings file, by name) in turn, `runs` rounds: {name: [s]}.
    `precise`: the scheduler's nanoseconds of the threads that run throughout (run_seconds)
    rather than the process's 10 ms ticks."""
    conf = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp", "tunewisp.conf")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    cpu = {name: [] for name in settings}
    try:
        for _ in range(runs):
            for name, line in settings.items():
                with open(conf, "w", encoding="utf-8") as f:
                    f.write(line + "\n")
                if before_start:
                    before_start()
                proc = desktop._start("tunewisp", argv)
                try:
                    if precise:
                        time.sleep(settle)
                        start = run_seconds(proc.pid)
                        time.sleep(seconds)
                        if not proc.alive():
                            raise RuntimeError(f"{name} ended early: {proc.stderr()[-1000:]}")
                        cpu[name].append(run_seconds(proc.pid) - start)
                    else:
                        c, _, _ = measure({name: proc}, seconds, settle)
                        cpu[name].append(c[name])
                finally:
                    proc.stop()
                    desktop.procs.remove(proc)
    finally:
        os.remove(conf)
    return cpu


def loudness(build, desktop, service, catalogue, table, runs, seconds, settle=3.0):
    """CPU time while one song plays with ReplayGain on (track, the default) against off,
    in alternating rounds: the filter's cost alone."""
    heading(f"loudness evening: {seconds:.0f} s of one song, {runs} rounds of each setting")
    song = next(s for s in catalogue.songs if s["media"].endswith(".mp3"))
    cpu = rounds_of_settings(desktop, [os.path.join(build, "app", "tunewisp")],
                             {mode: f"replaygain={mode}" for mode in ("track", "off")}, runs, seconds,
                             settle, before_start=lambda: service.queue("ok", song=song["id"]),
                             precise=True)
    for mode, values in cpu.items():
        print(f"replaygain={mode:6s} cpu " + " ".join(f"{v:6.3f}" for v in values) + " s")
    on, off = statistics.median(cpu["track"]), statistics.median(cpu["off"])
    table.add(f"Playing {seconds:.0f} s with ReplayGain on: CPU time (vs off)", f"{on:.3f} s",
              f"{off:.3f} s", f"{on / off:.2f}" if off > 0 else "∞", "≤ 1.05")


def volume_change(build, desktop, workdir, table, runs):
    """How much later than a pause a volume change is heard (MPRIS Volume 1.0 -> 0.4 and
    back on a folder's WAV tone), the program against a bare playbin with a volume element
    in its audio-filter slot (bench/volume/bare_volume.py) on the same file, in alternating
    rounds; read from the null sink's recording in 10 ms windows."""
    import longrun  # tests/e2e, with rig
    heading(f"volume change heard: {runs} rounds")
    song = rig.make_wav_tones(os.path.join(workdir, "volume-change"), {440: 30})[0]
    full = 20 * math.log10(rig.TONE_AMPLITUDE / math.sqrt(2))
    lowered = full + 20 * math.log10(0.4)
    bus = longrun.SessionBus(desktop)
    env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address)
    mpris = longrun.Mpris(bus)

    def ours():
        proc = rig.Proc("tunewisp-volume", [os.path.join(build, "app", "tunewisp"), "--source",
                                            os.path.dirname(song)], env, desktop.workdir)
        try:
            rig.wait_until(lambda: mpris.track_number(), 20, what="the program's song")
            time.sleep(3.0)  # as the baseline: the pipeline's queues are full
            mark = desktop.recording_mark()
            set_at = rig.step_volume(mpris.set_volume, mpris.pause, 0.4)
            wait_recorded(desktop, mark, 5.0)
            return rig.volume_steps_heard(desktop.samples(mark), full, lowered, set_at)[0]
        finally:
            proc.stop()

    def theirs():
        mark = desktop.recording_mark()
        out = run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "bench", "volume", "bare_volume.py"),
                   song], env=desktop.env, timeout=60)
        set_at = json.loads(out.strip().splitlines()[-1])
        wait_recorded(desktop, mark, 3.0 + 5.0)
        return rig.volume_steps_heard(desktop.samples(mark), full, lowered, set_at)[0]

    figures = {"program": [], "playbin": []}
    try:
        for _ in range(runs):
            figures["program"].append(ours())
            figures["playbin"].append(theirs())
    finally:
        bus.close()
        bus.daemon.stop()
        desktop.procs.remove(bus.daemon)
    medians = {}
    for who, rounds in figures.items():
        late = [r[step] * 1000 for r in rounds for step in ("down", "up")]
        print(f"{who:8s} " + " ".join(f"{v:5.0f}" for v in late) + " ms (down, up per round)")
        medians[who] = statistics.median(late)
    a, b = medians["program"], medians["playbin"]
    table.add("Volume change (MPRIS, down and back): heard after it is set, beyond a pause's "
              "delay (median)", f"{a:.0f} ms", f"{b:.0f} ms (bare playbin, volume in its "
              "audio-filter)", f"{a / b:.2f}" if b > 0 else "—", "≤ 300 ms", met=a <= 300)


def wait_recorded(desktop, mark, seconds):
    """Waits until the recording holds `seconds` from `mark` on."""
    rig.wait_until(lambda: desktop.recording_mark() - mark >= seconds * rig.RATE, seconds + 10,
                   interval=0.1, what="the recording")


def crossfading(build, desktop, workdir, table, runs):
    """CPU time of the program within the 4 s crossfade at the end of a 10 s folder song
    (two players overlapping), against the same stretch of it with crossfade=0 (one), in
    alternating rounds."""
    heading(f"crossfade: the last seconds of a folder song, {runs} rounds of each setting")
    folder = os.path.join(workdir, "crossfade")
    rig.make_wav_tones(folder, {440: 10, 660: 10})
    # The fade runs from 6 s to 10 s of the first song; start-up comes first.
    cpu = rounds_of_settings(desktop, [os.path.join(build, "app", "tunewisp"), "--source", folder],
                             {seconds: f"crossfade={seconds}" for seconds in ("4", "0")}, runs, 3.0, 6.7)
    for seconds, values in cpu.items():
        print(f"crossfade={seconds} cpu " + " ".join(f"{v:5.3f}" for v in values) + " s")
    fading, alone = statistics.median(cpu["4"]), statistics.median(cpu["0"])
    table.add("3 s within a crossfade, folder WAV songs: CPU time (vs one song, crossfade=0)",
              f"{fading:.3f} s", f"{alone:.3f} s", f"{fading / alone:.2f}" if alone > 0 else "∞", "≤ 2")


# --- the title's step ------------------------------------------------------------------------

def callgrind_instructions(argv, env):
    """Instructions callgrind counts inside RunSteps (the steps alone)."""
    result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                             "--toggle-collect=*RunSteps*", *argv], env=env,
                            capture_output=True, text=True, timeout=600)
    counts = [int(m.replace(",", "")) for m in re.findall(r"I\s+refs:\s+([\d,]+)", result.stderr)]
    if result.returncode != 0 or not counts:
        raise RuntimeError("callgrind failed: " + result.stderr[-500:])
    return max(counts)


def marquee(build, desktop, table, quick):
    heading("title step: our band repaint against Qt's own QLabel move")
    env = dict(desktop.env)
    table.add_figure_lines(run([bench(build, "bench_marquee"), "300" if quick else "600",
                                "3" if quick else "7"], env=env))
    if quick or not shutil.which("valgrind"):
        return
    steps = 400
    counts = {which: callgrind_instructions([bench(build, "bench_marquee"), "--only", which,
                                             str(steps)], env) / steps
              for which in ("ours", "qt", "hidden", "idle")}
    print("callgrind, instructions per step: " +
          ", ".join(f"{k} {v:,.0f}" for k, v in counts.items()))
    table.add("Title step: instructions per step (callgrind), vs Qt's own QLabel move",
              f"{counts['ours'] / 1000:.1f} k", f"{counts['qt'] / 1000:.1f} k",
              f"{counts['ours'] / counts['qt']:.2f}", "≤ 0.5")
    # A hidden step against a pass of the event processing with no step at all.
    hidden = max(0.0, counts["hidden"] - counts["idle"])
    table.add("Title step with the window hidden: instructions per step beyond the event "
              "processing alone (callgrind), vs a shown step",
              f"{hidden / 1000:.2f} k", f"{counts['ours'] / 1000:.1f} k",
              f"{hidden / counts['ours']:.3f}", "≤ 0.05")


# --- music folder ------------------------------------------------------------------------

def folder_library(build, workdir, table, runs, count=20000):
    """bench_folder on a generated library of `count` tiny files (tags on one in a hundred)
    against the same on 10 files, alternating, after one round that warms the caches."""
    heading(f"music folder: first song of a {count}-file library against a 10-file one, "
            f"{runs} runs each")
    libraries = {size: bench_library(workdir, size) for size in (count, 10)}
    figures = {size: [] for size in libraries}
    for i in range(runs + 1):
        for size, path in libraries.items():
            started = time.time()
            out = run([bench(build, "bench_folder"), path], timeout=120)
            values = dict(pair.split("=", 1) for pair in out.split())
            values = {k: float(v) for k, v in values.items()}
            values["process_ms"] = (values["found_at"] - started) * 1000
            if i > 0:
                figures[size].append(values)

    def median(size, key):
        return statistics.median(v[key] for v in figures[size])

    big, small = count, 10
    p_big, p_small = median(big, "process_ms"), median(small, "process_ms")
    # A bare process: the program's own start (window, player) is not in these figures, so
    # their ratio overstates what the scan does to the program's start to first sound.
    table.add(f"Folder: process start to first song found (bench_folder), {big:,} files (vs 10)",
              f"{p_big:.1f} ms", f"{p_small:.1f} ms", f"{p_big / p_small:.2f}", "—")
    r_big, r_small = median(big, "peak_rss_kib") / 1024, median(small, "peak_rss_kib") / 1024
    allowed = 2.0 * big / 10000
    table.add(f"Folder: peak RSS after the first song, {big:,} files (vs 10)",
              f"{r_big:.1f} MiB", f"{r_small:.1f} MiB", f"+{r_big - r_small:.2f} MiB",
              f"≤ +{allowed:.1f} MiB", met=r_big - r_small <= allowed)
    table.notes.append(
        f"Folder: the first Next() (scan, then one song's tags and cover) took "
        f"{median(big, 'first_next_ms'):.1f} ms on {big:,} files and "
        f"{median(small, 'first_next_ms'):.2f} ms on 10; each later song "
        f"{median(big, 'next_median_ms'):.2f} ms. Warm file-system caches. The goal for the "
        f"program (start to first sound ≤ 1.5× the 10-file figure) has the window's and the "
        f"player's start on both sides; the scan adds {p_big - p_small:.1f} ms to it.")
    return libraries


def folder_waiting(build, workdir, table, runs, asks=30):
    """bench_folder --waiting: a folder without audio files asked again and again, as while
    nothing plays; each later ask against the first, which walks the whole tree (as every
    ask did before the folders were watched). Then a tree of more folders than are watched
    (4,096), which is walked again only after a wait that doubles."""
    for folders in (2000, 6000):
        heading(f"music folder: asking a {folders}-folder tree without audio files, {runs} runs")
        figures = []
        for i in range(runs):
            tree = os.path.join(workdir, f"waiting-{i}")
            os.makedirs(tree)
            out = run([bench(build, "bench_folder"), "--waiting", tree, str(folders), str(asks)],
                      timeout=120)
            figures.append({k: float(v) for k, v in (p.split("=", 1) for p in out.split())})
            shutil.rmtree(tree, ignore_errors=True)
        ask = statistics.median(f["ask_median_ms"] for f in figures)
        walk = statistics.median(f["first_ask_ms"] for f in figures)
        table.add(f"Folder: one ask while waiting, {folders:,} folders without audio (vs a whole walk)",
                  f"{ask:.3f} ms", f"{walk:.2f} ms", f"{ask / walk:.4f}", "≤ 0.1")
        table.notes.append(
            f"Folder: while nothing plays the song cycle asks a music folder every second; "
            f"{asks} asks of {folders:,} folders walked the tree "
            f"{max(f['scans'] for f in figures):.0f} times (the first two: the second one sets "
            f"up the watch of its folders; past 4,096 folders each ask walked it before the "
            f"unwatched ones were left to walks after a doubling wait).")


def folder_long_tags(build, workdir, table, runs, count=40, length=3500000):
    """bench_folder with a fresh database on `count` FLAC songs whose titles and artists
    hold `length` bytes each, against the same songs with ordinary tags: a first run, every
    song's tags read for the shuffle's look at the whole round."""
    heading(f"music folder: {count} songs with {length / 1e6:.1f} MB titles and artists "
            f"against ordinary tags, {runs} runs each")
    libraries = {}
    for bytes_ in (length, 0):
        path = os.path.join(workdir, f"long-tags-{bytes_}")
        if not os.path.isdir(path):
            subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_library.py"),
                            "--out", path, "--long-tags", str(count), "--tag-bytes", str(bytes_)],
                           check=True, timeout=600)
        libraries[bytes_] = path
    figures = {k: [] for k in libraries}
    for i in range(runs):
        for bytes_, path in libraries.items():
            database = os.path.join(workdir, f"long-tags-{bytes_}-{i}.db")
            out = run([bench(build, "bench_folder"), path, "20", database], timeout=300)
            values = {k: float(v) for k, v in (p.split("=", 1) for p in out.split())}
            values["database"] = sum(os.path.getsize(database + end) for end in ("", "-wal")
                                     if os.path.exists(database + end))
            figures[bytes_].append(values)

    def median(bytes_, key):
        return statistics.median(v[key] for v in figures[bytes_])

    r_long, r_plain = median(length, "peak_rss_end_kib") / 1024, median(0, "peak_rss_end_kib") / 1024
    table.add(f"Folder: peak RSS, {count} songs with {length / 1e6:.1f} MB titles and artists "
              f"(vs ordinary tags)", f"{r_long:.1f} MiB", f"{r_plain:.1f} MiB",
              f"+{r_long - r_plain:.1f} MiB", "—")
    d_long, d_plain = median(length, "database") / 2**20, median(0, "database") / 2**20
    table.add(f"Folder: database after 21 songs, {count} songs with long tags (vs ordinary tags)",
              f"{d_long:.2f} MiB", f"{d_plain:.2f} MiB", f"{d_long / d_plain:.1f}", "—")
    table.notes.append(
        f"Folder, long tags: the first Next() (the tags of all {count} songs, read for the "
        f"shuffle's look at a small round) took {median(length, 'first_next_ms'):.0f} ms "
        f"(ordinary tags: {median(0, 'first_next_ms'):.1f} ms), nearly all of it TagLib "
        f"decoding texts it reads whole; each later song {median(length, 'next_median_ms'):.2f} ms. "
        f"Before titles and artists were cut as they are read (this machine, one run): first "
        f"Next() 3,908 ms, each later song 128 ms, peak RSS 460 MiB, database 267 MiB.")


def bench_library(workdir, size):
    """The generated library of `size` tiny files in the work folder, made once."""
    path = os.path.join(workdir, f"library-{size}")
    if not os.path.isdir(path):
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_library.py"),
                        "--out", path, "--bench", str(size)], check=True, timeout=1800)
    return path


def history_change(build, desktop, workdir, table, rounds):
    """bench_songchange on a music folder of 30 s songs: a change back into the history
    (Previous) against a change to a new song of the folder (Next)."""
    heading(f"song change from history against one within the folder, {rounds} rounds")
    path = os.path.join(workdir, "library-history")
    if not os.path.isdir(path):
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_library.py"),
                        "--out", path, "--artists", "3", "--songs-each", "4", "--seconds", "30"],
                       check=True, timeout=300)
    env = dict(desktop.env, QT_QPA_PLATFORM="offscreen",
               XDG_DATA_HOME=os.path.join(workdir, "history-data"))
    table.add_figure_lines(run([bench(build, "bench_songchange"), "--history", path, str(rounds)],
                               env=env))


def folder_database(build, workdir, table, runs, libraries, count=200000):
    """bench_folder with the listener's database on a generated library of `count` tiny
    files against the 10-file one: the first song of a restart once the database is warm
    (the round saved, the tags of the songs played cached), the tags that restart reads, and
    the peak RSS per 10,000 files."""
    heading(f"music folder with the database: a restart on a {count}-file library against a "
            f"10-file one, {runs} runs each")
    sizes = {count: bench_library(workdir, count), 10: libraries.get(10) or bench_library(workdir, 10)}
    figures = {size: [] for size in sizes}
    for size, library in sizes.items():
        # The first run fills the database: the round, and the tags of the songs it played.
        run([bench(build, "bench_folder"), library, "20",
             os.path.join(workdir, f"db-{size}", "tunewisp.db")], timeout=600)
    for _ in range(runs):
        for size, library in sizes.items():
            started = time.time()
            out = run([bench(build, "bench_folder"), library, "20",
                       os.path.join(workdir, f"db-{size}", "tunewisp.db")], timeout=600)
            values = {k: float(v) for k, v in (pair.split("=", 1) for pair in out.split())}
            values["process_ms"] = (values["found_at"] - started) * 1000
            figures[size].append(values)

    def median(size, key):
        return statistics.median(v[key] for v in figures[size])

    p_big, p_small = median(count, "process_ms"), median(10, "process_ms")
    # A bare process, as in the folder row: the goal of at most 1.5x is for the program's first
    # sound, which has the window's and the player's start on both sides.
    table.add(f"Database: process start to first song of a restart (bench_folder), {count:,} "
              f"files (vs 10)", f"{p_big:.1f} ms", f"{p_small:.1f} ms", f"{p_big / p_small:.2f}",
              "—")
    reads = max(v["first_tag_reads"] for v in figures[count])
    table.add(f"Database: tags read before the first song of a restart, nothing changed, "
              f"{count:,} files", f"{reads:.0f}", "—", "—", "0", met=reads == 0)
    # The full rescan follows when the first song is started, with the look-ahead at the
    # next song's tags (a song the round has not reached yet may never have been read).
    rescan = max(v["started_tag_reads"] for v in figures[count])
    scans = min(v["first_scans"] for v in figures[count])
    table.add(f"Database: tags read by the full rescan once the first song plays, nothing "
              f"changed, beside the next song's look-ahead, {count:,} files", f"{rescan:.0f}",
              "—", "—", "≤ 1 (the look-ahead)", met=rescan <= 1 and scans == 1)
    r_big, r_small = median(count, "peak_rss_kib") / 1024, median(10, "peak_rss_kib") / 1024
    per = (r_big - r_small) / (count / 10000)
    table.add(f"Database: peak RSS after the first song, per 10,000 files ({count:,} vs 10)",
              f"+{per:.2f} MiB", f"{r_small:.1f} MiB", "—", "≤ +2.0 MiB", met=per <= 2.0)
    table.notes.append(
        f"Database: a restart's first Next() (the saved round's next song, from the scan "
        f"cache) took {median(count, 'first_next_ms'):.1f} ms on {count:,} files; the full "
        f"rescan that follows once it plays (the saved round read back) "
        f"{median(count, 'started_ms'):.1f} ms; each later song "
        f"{median(count, 'next_median_ms'):.2f} ms. A song whose file has not changed since "
        f"its tags were cached is not read again; songs never played yet are read when the "
        f"shuffle first looks at them.")


def folder_learning(build, workdir, table, count=200000, plays=100000, nexts=200):
    """bench_folder --learned: the time to pick the next song of a restart on `count` files
    whose database holds `plays` learned plays, the learning on against off (three runs of
    each, alternately, in one process)."""
    heading(f"music folder learning: picking on a {count}-file library with {plays:,} learned plays")
    library = bench_library(workdir, count)
    database = os.path.join(workdir, "db-learned", "tunewisp.db")
    for end in ("", "-wal", "-shm"):
        if os.path.exists(database + end):
            os.remove(database + end)
    out = run([bench(build, "bench_folder"), "--learned", library, database, str(plays), str(nexts)],
              timeout=1800)
    values = {k: float(v) for k, v in (pair.split("=", 1) for pair in out.split())}
    on, off = values["learned_pick_ms"], values["pick_ms"]
    table.add(f"Learning: the next song's pick, {count:,} files, {plays:,} learned plays (vs learning off)",
              f"{on:.3f} ms", f"{off:.3f} ms", f"{on / off:.2f}", "≤ 1.5 and < 5 ms",
              met=on <= 1.5 * off and on < 5)
    table.notes.append(
        f"Learning: the first pick after a restart's scan reads every learned play "
        f"({values['learned_first_pick_ms']:.1f} ms, against {values['first_pick_ms']:.1f} ms with "
        f"the learning off); each pick after it reads only the plays recorded since. Medians of "
        f"{nexts} picks, three runs each.")


def folder_program(build, desktop, libraries, table, runs):
    """The program itself with each library as its source (--source), on the desktop with
    a session bus of its own: process start until MPRIS reports Playing, and the peak RSS
    then. Skipped, with a note, when the program does not take --source."""
    binary = os.path.join(build, "app", "tunewisp")
    heading(f"music folder: the program from start to playing, {runs} runs per library")
    daemon = desktop._start("dbus-daemon-folder", ["dbus-daemon", "--session", "--nofork",
                                                   "--print-address"])
    try:
        def address():
            with open(daemon.stdout_path) as f:
                return f.readline().strip()
        env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=rig.wait_until(address, 10,
                                                                        what="the bus"))
        status = ["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.tunewisp",
                  "--object-path", "/org/mpris/MediaPlayer2", "--method",
                  "org.freedesktop.DBus.Properties.Get", "org.mpris.MediaPlayer2.Player",
                  "PlaybackStatus"]

        def playing(proc):
            if not proc.alive():
                raise RuntimeError(f"the program ended ({proc.popen.returncode}): "
                                   + proc.stderr()[-500:])
            out = subprocess.run(status, env=env, capture_output=True, text=True, timeout=10)
            return "Playing" in out.stdout

        figures = {size: {"ms": [], "rss": []} for size in libraries}
        for i in range(runs + 1):  # the first round warms the caches
            for size, path in libraries.items():
                started = time.monotonic()
                proc = rig.Proc("tunewisp-folder", [binary, "--source", path], env,
                                desktop.workdir)
                try:
                    rig.wait_until(lambda: playing(proc), 30, interval=0.01,
                                   what=f"the program to play from {path}")
                    ms = (time.monotonic() - started) * 1000
                    rss = peak_rss_kib(proc.pid)
                    # Every song of these libraries is named "Song ...", by tag or by file.
                    metadata = subprocess.run(status[:-2] + ["org.mpris.MediaPlayer2.Player",
                                                             "Metadata"],
                                              env=env, capture_output=True, text=True,
                                              timeout=10).stdout
                    if "Song" not in metadata:
                        raise RuntimeError("not playing from the folder: " + metadata[:300])
                finally:
                    proc.stop()
                if i > 0:
                    figures[size]["ms"].append(ms)
                    figures[size]["rss"].append(rss)
    except (RuntimeError, TimeoutError) as error:
        # A program without --source ends with status 2, or ignores it and plays the
        # service's songs, or nothing.
        print(error)
        table.notes.append(f"Folder: the program did not play from --source ({error}); its "
                           "start to playing was not measured.")
        return
    finally:
        daemon.stop()
        desktop.procs.remove(daemon)

    big, small = max(libraries), min(libraries)
    for size, values in figures.items():
        print(f"{size:6d} files " + " ".join(f"{v:6.1f}" for v in values["ms"]) + " ms   "
              + " ".join(f"{v / 1024:5.1f}" for v in values["rss"]) + " MiB")
    t_big = statistics.median(figures[big]["ms"])
    t_small = statistics.median(figures[small]["ms"])
    table.add(f"Folder: program start to playing, {big:,} files (vs {small})",
              f"{t_big:.0f} ms", f"{t_small:.0f} ms", f"{t_big / t_small:.2f}", "≤ 1.5")
    r_big = statistics.median(figures[big]["rss"]) / 1024
    r_small = statistics.median(figures[small]["rss"]) / 1024
    allowed = 2.0 * big / 10000
    table.add(f"Folder: the program's peak RSS once playing, {big:,} files (vs {small})",
              f"{r_big:.1f} MiB", f"{r_small:.1f} MiB", f"+{r_big - r_small:.2f} MiB",
              f"≤ +{allowed:.1f} MiB", met=r_big - r_small <= allowed)


# --- a Subsonic server's song change ---------------------------------------------------------

SUBSONIC_USER = "alice"
SUBSONIC_PASSWORD = "bench-secret"


def start_supysonic(desktop, seconds, only=None):
    """Debian's supysonic on loopback (tools/run_supysonic.py) on a generated library of
    `seconds`-long songs (with `only`, that song of it alone): its process and port."""
    directory = os.path.join(desktop.workdir, f"supysonic-{only or 'all'}")
    server = desktop._start("supysonic", [
        "/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "run_supysonic.py"),
        "--dir", directory, "--user", SUBSONIC_USER, "--password", SUBSONIC_PASSWORD,
        "--seconds", str(seconds), *(["--only", str(only)] if only else [])])

    def port():
        if not server.alive():
            raise RuntimeError("supysonic ended: " + server.stderr())
        with open(server.stdout_path) as f:
            line = f.readline().strip()
        return int(line) if line.isdigit() else None
    # Generating and scanning the library comes first.
    return server, rig.wait_until(port, 120, interval=0.2, what="supysonic")


def subsonic_log(port):
    """The requests supysonic answered, oldest first (run_supysonic.py's log)."""
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/_control/log", timeout=5) as reply:
        return json.load(reply)


def subsonic_change(build, desktop, env, table, rounds):
    """bench_songchange on Debian's supysonic (tools/run_supysonic.py, a generated library
    of 40 s songs, on loopback): the window's change with the next song held ready against
    a bare playbin opening the same stream address from the same server."""
    heading("song change from a Subsonic server, the next song ready: the window against a bare playbin")
    if not shutil.which("supysonic-cli"):
        print("supysonic is not installed: no Subsonic row")
        return
    server, number = start_supysonic(desktop, 40)
    try:
        table.add_figure_lines(run([bench(build, "bench_songchange"), str(rounds), "--subsonic",
                                    f"subsonic+http://{SUBSONIC_USER}@127.0.0.1:{number}/"],
                                   env=dict(env, TUNEWISP_PASSWORD=SUBSONIC_PASSWORD)))
    finally:
        server.stop()
        desktop.procs.remove(server)


def kept_songs(cache):
    return sorted(glob.glob(os.path.join(cache, "*", "*.song")))


def keep_songs(desktop, program, cache, count, timeout=90.0):
    """The program on the server until it has kept `count` songs, a change over its media
    controls every few seconds: the kept files."""
    import longrun  # tests/e2e, with rig
    bus = longrun.SessionBus(desktop)
    proc = start_with(desktop, "tunewisp-keep", program, {"DBUS_SESSION_BUS_ADDRESS": bus.address})
    try:
        mpris = longrun.Mpris(bus)
        deadline = time.monotonic() + timeout
        while len(kept_songs(cache)) < count:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{len(kept_songs(cache))} songs kept, not {count}")
            longrun.change_songs(proc, mpris, 1)
            time.sleep(3.0)  # the song streams and is kept meanwhile
    finally:
        proc.stop()
        desktop.procs.remove(proc)
        bus.close()
        bus.daemon.stop()
        desktop.procs.remove(bus.daemon)
    return kept_songs(cache)


class EachFirstBuffer:
    """A process started with the firstbuffer tracer noting the first buffer of every stream
    at its audio sink (FIRSTBUFFER_EACH), in ms since a moment taken here."""

    def __init__(self, build, desktop, name, argv, env=None):
        self.log = os.path.join(desktop.workdir, f"{name}-first-buffers.txt")
        self.first = os.path.join(desktop.workdir, f"{name}-first-buffer.txt")
        for path in (self.log, self.first):
            if os.path.exists(path):
                os.remove(path)
        self.t0 = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        self.desktop = desktop
        self.proc = start_with(desktop, name, argv, dict(
            env or {}, GST_TRACERS="firstbuffer",
            GST_PLUGIN_PATH=os.path.join(build, "bench", "gst-plugins"),
            FIRSTBUFFER_OUT=self.first, FIRSTBUFFER_EACH=self.log, FIRSTBUFFER_T0_NS=str(self.t0)))

    def now_ms(self):
        return (time.clock_gettime_ns(time.CLOCK_MONOTONIC) - self.t0) / 1e6

    def noted(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:  # whole lines only: "first buffer, latest pipeline start"
            return [tuple(float(v) for v in line.split()) for line in f.read().split("\n")[:-1]]

    def next_after(self, since, timeout=10.0):
        """The first buffer of the first stream noted after `since`, and the latest pipeline
        start (READY to PAUSED) before it (ms)."""
        def found():
            if not self.proc.alive():
                raise RuntimeError(f"{self.proc.name} ended: {self.proc.stderr()[-1000:]}")
            return next((v for v in self.noted() if v[0] > since), None)
        return rig.wait_until(found, timeout, interval=0.002, what=f"a first buffer from {self.proc.name}")

    def stop(self):
        self.proc.stop()
        self.desktop.procs.remove(self.proc)


def open_song(pid, cache):
    """The kept file a process has open."""
    for fd in glob.glob(f"/proc/{pid}/fd/*"):
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith(cache) and target.endswith(".song"):
            return target
    return None


def offline_song_change(build, desktop, program, cache, kept, table, rounds, playing=1.0):
    """The server away, songs kept: in the running program a song change over its media
    controls (Next) to the first buffer of the kept song at the audio sink, against a running
    bare playbin (bench_first_sound --open) opening the same file to its first buffer at the
    sink. Rounds alternate, each side playing its song `playing` s before its change."""
    import longrun  # tests/e2e, with rig
    heading(f"offline: a kept song's first sound after a song change, {rounds} rounds")
    pipe = os.path.join(desktop.workdir, "offline-addresses")
    if os.path.exists(pipe):
        os.remove(pipe)
    os.mkfifo(pipe)
    bus = longrun.SessionBus(desktop)
    ours = EachFirstBuffer(build, desktop, "tunewisp-offline", program,
                           {"DBUS_SESSION_BUS_ADDRESS": bus.address})
    bare = EachFirstBuffer(build, desktop, "bare-playbin", [bench(build, "bench_first_sound"), "--open", pipe])
    addresses = None
    try:
        startup, _ = ours.next_after(0.0, timeout=20.0)  # its start-up, for the row beside
        deadline = time.monotonic() + 10
        while addresses is None:
            try:
                addresses = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # no reader yet
                if time.monotonic() > deadline or not bare.proc.alive():
                    raise RuntimeError("bench_first_sound --open did not start: " + bare.proc.stderr())
                time.sleep(0.01)

        def open_bare(path):
            at = bare.now_ms()
            os.write(addresses, f"file://{urllib.parse.quote(path)}\n".encode())
            first, started = bare.next_after(at)
            return first - at, started - at

        mpris = longrun.Mpris(bus)
        rig.wait_until(lambda: mpris.track_number() or None, 20, what="the program on the bus")
        open_bare(kept[0])
        time.sleep(playing)
        changes, opens, songs = [], [], []
        for i in range(rounds + 1):  # the first round warms both
            at = ours.now_ms()
            mpris.next()
            first, started = ours.next_after(at)
            change = (first - at, started - at)
            song = rig.wait_until(lambda: open_song(ours.proc.pid, cache), 5, what="the kept file open")
            time.sleep(playing)
            opened = open_bare(song)
            time.sleep(playing)
            if i > 0:
                changes.append(change)
                opens.append(opened)
                songs.append(song)
    finally:
        if addresses is not None:
            os.close(addresses)
        bare.stop()
        ours.stop()
        bus.close()
        bus.daemon.stop()
        desktop.procs.remove(bus.daemon)
        os.remove(pipe)
    for name, values in (("program Next", changes), ("bare playbin", opens)):
        print(f"{name:13s} " + " ".join(f"{v:6.1f}" for v, _ in values) + " ms  (pipeline started at "
              + " ".join(f"{v:5.1f}" for _, v in values) + " ms)")
    print(f"{len(set(songs))} kept songs played; the program's start to its first buffer {startup:.1f} ms")
    a, b = statistics.median(v for v, _ in changes), statistics.median(v for v, _ in opens)
    table.add(f"Offline cache: song change (MPRIS Next) to first buffer of a kept song at the sink, the "
              f"server away (vs a running bare playbin opening the same file), {rounds} rounds",
              f"{a:.1f} ms", f"{b:.1f} ms", f"{a / b:.2f}", "≤ 1.2")
    table.notes.append(
        "Offline song change: the pipeline started (READY to PAUSED) "
        f"{statistics.median(v for _, v in changes):.1f} ms after Next in the program and "
        f"{statistics.median(v for _, v in opens):.1f} ms after the address in the bare playbin; from "
        f"there to the first buffer took {statistics.median(v - p for v, p in changes):.1f} ms and "
        f"{statistics.median(v - p for v, p in opens):.1f} ms.")
    return startup


def offline_cache(build, desktop, table, runs, seconds, settle=3.0):
    """The offline cache on Debian's supysonic (40 s songs, loopback): the program's CPU time
    while it plays with offline-cache=1024 against 0 (each round with the cache emptied
    first, so that the song is written as it streams); then, a few songs kept and the server
    stopped, a song change in the running program to the first buffer of a kept song against
    a running bare playbin opening the same file."""
    heading("offline cache: CPU with the cache on and off; a kept song's first sound offline")
    if not shutil.which("supysonic-cli"):
        print("supysonic is not installed: no offline rows")
        return
    server, number = start_supysonic(desktop, 40)
    program = [os.path.join(build, "app", "tunewisp"), "--source",
               f"subsonic+http://{SUBSONIC_USER}@127.0.0.1:{number}/"]
    cache = os.path.join(desktop.env["HOME"], ".cache", "tunewisp", "offline")
    saved = dict(desktop.env)
    desktop.env["TUNEWISP_PASSWORD"] = SUBSONIC_PASSWORD
    try:
        cpu = rounds_of_settings(desktop, program, {"on": "offline-cache=1024", "off": "offline-cache=0"},
                                 runs, seconds, settle, before_start=lambda: shutil.rmtree(cache, ignore_errors=True))
        print("CPU s, cache on: " + " ".join(f"{v:.2f}" for v in cpu["on"]) +
              "; off: " + " ".join(f"{v:.2f}" for v in cpu["off"]))
        on, off = statistics.median(cpu["on"]), statistics.median(cpu["off"])
        table.add(f"Offline cache: CPU time playing a Subsonic song {seconds:.0f} s, cache on (vs off)",
                  f"{on:.2f} s", f"{off:.2f} s", f"{on / off:.2f}", "≤ 1.1")

        # A run that keeps a few songs; then the server goes away.
        conf = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp", "tunewisp.conf")
        with open(conf, "w", encoding="utf-8") as f:
            f.write("offline-cache=1024\n")
        kept = keep_songs(desktop, program, cache, 3)
        server.stop()
        startup = offline_song_change(build, desktop, program, cache, kept, table, 3 * runs)

        # Process start to the first buffer: the program's whole start against a bare
        # playbin's (gst-launch-1.0), and against the program on a music folder holding the
        # same file (what the offline path adds to a start).
        folder = os.path.join(desktop.workdir, "offline-folder")
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(kept[0], os.path.join(folder, "kept.mp3"))
        programs = {"offline": program,
                    "playbin": ["gst-launch-1.0", "-q", "playbin", f"uri=file://{kept[0]}"],
                    "folder": [program[0], "--source", folder]}
        times = {name: [] for name in programs}
        for i in range(runs + 1):  # the first round warms the caches
            for name, argv in programs.items():
                first, _ = first_buffer_ms(build, desktop, argv)
                if i > 0:
                    times[name].append(first)
        os.remove(conf)
        for name, values in times.items():
            print(f"{name:10s} " + " ".join(f"{v:6.1f}" for v in values) + " ms")
        ours, base = statistics.median(times["offline"]), statistics.median(times["playbin"])
        table.add("Offline cache, start-up included: process start (window, Qt, player warm-up) to "
                  "first buffer of a kept song, the server away (vs gst-launch-1.0 playbin on the "
                  "kept file)", f"{ours:.1f} ms", f"{base:.1f} ms", f"{ours / base:.2f}", "—")
        folder_ms = statistics.median(times["folder"])
        table.add("Offline cache, start-up included: the same (vs the program on a music folder "
                  "holding the same file)", f"{ours:.1f} ms", f"{folder_ms:.1f} ms",
                  f"{ours / folder_ms:.2f}", "—")
        table.notes.append(f"Offline cache: in the song-change run, the program's own start took "
                           f"{startup:.1f} ms to its first buffer.")
    finally:
        desktop.env.clear()
        desktop.env.update(saved)
        server.stop()
        desktop.procs.remove(server)


# --- gapless ---------------------------------------------------------------------------------

def natural_end(build, desktop, workdir, table, runs):
    """The longest silence between songs that end by themselves: the program on a folder of
    two 3 s WAV tones (three songs in a row), gst-play-1.0 --gapless on the same two files.
    Read from the null sink's recording in 2 ms windows."""
    folder = os.path.join(workdir, "gapless")
    files = rig.make_wav_tones(folder, {440: 3, 660: 3})
    binary = os.path.join(build, "app", "tunewisp")
    heading(f"silence at a natural end, {runs} rounds")

    def longest_silence(argv, seconds):
        mark = desktop.recording_mark()
        proc = rig.Proc("natural-end", argv, desktop.env, desktop.workdir)
        try:
            rig.wait_until(lambda: desktop.recording_mark() - mark >= seconds * rig.RATE,
                           seconds + 10, interval=0.1, what="the recording")
        finally:
            proc.stop()
        runs_ms = rig.quiet_runs_ms(desktop.samples(mark))
        if runs_ms is None:
            raise RuntimeError(f"{os.path.basename(argv[0])} was not heard")
        return max(runs_ms, default=0)

    ours, theirs = [], []
    for _ in range(runs):
        # Start-up, then two songs and the start of a third: two natural ends.
        ours.append(longest_silence([binary, "--source", folder], 9.0))
        theirs.append(longest_silence(["gst-play-1.0", "-q", "--gapless", *files], 7.0))
    print("program  " + " ".join(f"{v:4d}" for v in ours) + " ms")
    print("gst-play " + " ".join(f"{v:4d}" for v in theirs) + " ms")
    a, b = statistics.median(ours), statistics.median(theirs)
    table.add("Silence at a natural end, folder WAV songs (longest, median of rounds)",
              f"{a:.0f} ms", f"{b:.0f} ms (gst-play-1.0 --gapless)", "—", "≤ 20 ms", met=a <= 20)


# --- HTTP client ----------------------------------------------------------------------------

HTTP_ROW = re.compile(r"^(\d+ [KM]iB)\s+\d+\s+([\d.]+) us\s+([\d.]+) us\s+[\d.]+ ms\s+[\d.]+ ms"
                      r"\s+([\d.]+)\s+([\d.]+)")


def http(build, table):
    heading("HTTP client: TWinHttp GetString against a bare libcurl handle")
    out = run([bench(build, "bench_http")])
    for line in out.splitlines():
        if m := HTTP_ROW.match(line):
            table.add(f"HTTP GET {m.group(1)} (median)", f"{m.group(2)} µs", f"{m.group(3)} µs",
                      m.group(4), "—")


ROWS = ("cover", "http", "folder", "database", "learning", "waiting", "tags", "songchange", "offline", "gapless", "crossfade",
        "history", "startup",
        "folder-program", "database-program", "first-sound", "marquee", "playing", "peer", "loudness",
        "long", "volume")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--service-url", default="http://127.0.0.1:28607/random")
    parser.add_argument("--quick", action="store_true", help="fewer rounds, shorter playing")
    parser.add_argument("--only", default=",".join(ROWS),
                        help="the rows to run, comma-separated: " + ", ".join(ROWS))
    args = parser.parse_args()
    only = set(args.only.split(","))
    if only - set(ROWS):
        parser.error("no such rows: " + ", ".join(sorted(only - set(ROWS))))
    build = os.path.abspath(args.build)
    table = Table()
    runs = 3 if args.quick else 10

    workdir = tempfile.mkdtemp(prefix="tunewisp-bench-")
    print(f"work folder: {workdir}")
    catalogue_dir = os.path.join(workdir, "catalogue")
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_catalogue.py"),
                    "--out", catalogue_dir, "--seconds", "40", "--count", "4"],
                   check=True, timeout=300)
    catalogue = rig.Catalogue(catalogue_dir)

    if "cover" in only:
        heading("cover step")
        table.add_figure_lines(run([bench(build, "bench_cover")],
                                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen")))
    if "http" in only:
        http(build, table)
    libraries = {}
    if only & {"folder", "folder-program"}:
        libraries = folder_library(build, workdir, table, runs)
    if "database" in only:
        folder_database(build, workdir, table, runs, libraries)
    if "learning" in only:
        folder_learning(build, workdir, table)
    if "waiting" in only:
        folder_waiting(build, workdir, table, 3 if args.quick else 5)
    if "tags" in only:
        folder_long_tags(build, workdir, table, 3 if args.quick else 5)

    desktop = rig.Desktop(workdir)
    try:
        desktop.start()
        service = rig.SongService(desktop, SOURCE_DIR, catalogue_dir, args.service_url)
        service.start()
        song = next(s for s in catalogue.songs if s["media"].endswith(".mp3"))
        song_url = f"{service.base}/media/{song['media']}"

        if "songchange" in only:
            heading("song change: the window against a bare playbin")
            env = dict(desktop.env, QT_QPA_PLATFORM="offscreen")
            table.add_figure_lines(run([bench(build, "bench_songchange"),
                                        "5" if args.quick else "20"], env=env))
            heading("song change from a music folder, the next song ready: the window against a bare playbin")
            songs = os.path.join(workdir, "songchange-folder")
            rig.make_wav_tones(songs, {440: 40, 554: 40, 660: 40, 880: 40})
            table.add_figure_lines(run([bench(build, "bench_songchange"),
                                        "5" if args.quick else "20", songs], env=env))
            subsonic_change(build, desktop, env, table, 5 if args.quick else 20)
        if "offline" in only:
            offline_cache(build, desktop, table, 1 if args.quick else 5, 8.0 if args.quick else 30.0)
        if "gapless" in only:
            natural_end(build, desktop, workdir, table, 1 if args.quick else 3)
        if "crossfade" in only:
            crossfading(build, desktop, workdir, table, 1 if args.quick else 5)
        if "volume" in only:
            volume_change(build, desktop, workdir, table, 2 if args.quick else 5)
        if "history" in only:
            history_change(build, desktop, workdir, table, 5 if args.quick else 20)
        if "startup" in only:
            startup(build, desktop, args.service_url + LOOKUP_QUERY, table, runs, song_url)
        if "folder-program" in only:
            folder_program(build, desktop, libraries, table, runs)
        if "database-program" in only:
            # The desktop's home holds the database: its first round fills it, the rounds
            # after it are restarts with the database warm.
            heading("music folder with the database: the program's restart")
            folder_program(build, desktop, {200000: bench_library(workdir, 200000),
                                            10: bench_library(workdir, 10)}, table, runs)
            table.notes.append(
                "Folder with the database: a restart plays the saved round's next song before "
                "it scans the folder again, so the program's peak RSS once playing is read "
                "before that rescan; the database rows from bench_folder count it.")
        if "first-sound" in only:
            first_sound(build, desktop, args.service_url + LOOKUP_QUERY, table, runs, song_url)
        if "marquee" in only:
            marquee(build, desktop, table, args.quick)
        if "playing" in only:
            playing(build, desktop, service, catalogue, table, 1 if args.quick else 3,
                    8.0 if args.quick else 30.0)
        if "peer" in only:
            peer(build, desktop, service, catalogue, table, 1 if args.quick else 5,
                 8.0 if args.quick else 15.0)
        if "loudness" in only:
            loudness(build, desktop, service, catalogue, table, 1 if args.quick else 5,
                     8.0 if args.quick else 15.0)
        if "long" in only:
            long_session(build, desktop, table, 300 if args.quick else 2000)
    finally:
        leftovers = desktop.stop()
        if leftovers:
            print("left running:", leftovers, file=sys.stderr)
        else:
            shutil.rmtree(workdir, ignore_errors=True)

    print("\n" + table.markdown())
    return 0


if __name__ == "__main__":
    sys.exit(main())
