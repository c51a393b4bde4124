#!/usr/bin/python3
"""Runs every benchmark on a private desktop and prints one Markdown table.

    run.py --build DIR [--service-url URL] [--quick]

DIR is a build configured with -DTUNEWISP_SERVICE_URL=URL (bench/run.sh makes one). The
desktop (Xvfb, openbox, trayer, PulseAudio with a null sink) and the song service come from
the end-to-end rig; every process is started here and ended by its PID.

Figures (medians over repeated runs, each beside its baseline):
  - song change: bench_songchange (the window against a bare playbin), from the web service
    and from a music folder with the next song held ready;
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
  - crossfade: CPU time within a folder song's crossfade against the same stretch of it
    played alone (crossfade=0);
  - music folder: bench_folder on a generated 20,000-file library against a 10-file one,
    then the program itself with each as its source (start to playing, peak RSS).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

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

def startup(build, desktop, lookup_url, table, runs):
    heading(f"start-up: process start to window mapped, {runs} runs each")
    programs = {
        "tunewisp": [os.path.join(build, "app", "tunewisp")],
        "minimal": [bench(build, "bench_minimal_window"), lookup_url],
    }
    times = {name: [] for name in programs}
    for i in range(runs + 1):  # the first round warms the caches
        for name, argv in programs.items():
            out = desktop.run([bench(build, "bench_mapwatch"), "15000", *argv], timeout=30)
            ms = float(out.stdout.strip())
            if i > 0:
                times[name].append(ms)
    for name, values in times.items():
        print(f"{name:10s} " + " ".join(f"{v:6.1f}" for v in values) + " ms")
    ours, base = statistics.median(times["tunewisp"]), statistics.median(times["minimal"])
    table.add("Start-up: process start to window mapped", f"{ours:.1f} ms", f"{base:.1f} ms",
              f"{ours / base:.2f}", "≤ 1.3")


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


def first_sound(build, desktop, lookup_url, table, runs):
    heading(f"start-up: process start to first buffer at the audio sink, {runs} runs each")
    baseline = [bench(build, "bench_first_sound"), lookup_url]
    # The program fetches songs with libsoup 2 (libsoup 3 crashed it); the bare playbin takes
    # libsoup 3 unless libsoup 2 is loaded first, as it is in the third program.
    programs = {
        "tunewisp": ([os.path.join(build, "app", "tunewisp")], None),
        "get+playbin": (baseline, None),
        "get+playbin, libsoup 2": (baseline, {"LD_PRELOAD": "libsoup-2.4.so.1"}),
    }
    times = {name: [] for name in programs}
    starts = {name: [] for name in programs}
    for i in range(runs + 1):  # the first round warms the caches and GStreamer's registry
        for name, (argv, env) in programs.items():
            first, started = first_buffer_ms(build, desktop, argv, env=env)
            if i > 0:
                times[name].append(first)
                starts[name].append(started)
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


# --- playing ------------------------------------------------------------------------------

def cpu_seconds(pid, thread=None):
    """User + system CPU time of a process, or of one of its threads."""
    path = f"/proc/{pid}/task/{thread}/stat" if thread else f"/proc/{pid}/stat"
    with open(path) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICK  # utime + stime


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
    def window():
        for w in desktop.windows("--onlyvisible", "--pid", str(pid), "--name", "^Tunewisp$"):
            g = desktop.geometry(w)
            if g and g[4] and g[2] == g[3]:
                return w, g
        return None
    w, g = rig.wait_until(window, 15, what="the program's window")
    desktop.click(g[0] + g[2] // 2, g[1] + g[3] * 3 // 4, button=3)
    time.sleep(0.5)
    desktop.key("h")
    rig.wait_until(lambda: window() is None, 5, what="the window to hide")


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
            saved = dict(desktop.env)
            desktop.env.update(DBUS_SESSION_BUS_ADDRESS=bus.address, GSETTINGS_BACKEND="memory")
            try:
                procs["goodvibes"] = desktop._start("goodvibes", [goodvibes, "--status-icon",
                                                                  media_url])
            finally:
                desktop.env.clear()
                desktop.env.update(saved)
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


def rounds_of_settings(desktop, argv, settings, runs, seconds, settle, before_start=None):
    """CPU seconds of the program over `seconds` after `settle`, started anew with each of
    `settings` (a line of its settings file, by name) in turn, `runs` rounds: {name: [s]}."""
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
                             settle, before_start=lambda: service.queue("ok", song=song["id"]))
    for mode, values in cpu.items():
        print(f"replaygain={mode:6s} cpu " + " ".join(f"{v:5.2f}" for v in values) + " s")
    on, off = statistics.median(cpu["track"]), statistics.median(cpu["off"])
    table.add(f"Playing {seconds:.0f} s with ReplayGain on: CPU time (vs off)", f"{on:.2f} s",
              f"{off:.2f} s", f"{on / off:.2f}" if off > 0 else "∞", "≤ 1.05")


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
    libraries = {}
    for size in (count, 10):
        path = os.path.join(workdir, f"library-{size}")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_library.py"),
                        "--out", path, "--bench", str(size)], check=True, timeout=600)
        libraries[size] = path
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


def folder_database(build, workdir, table, runs, libraries, count=200000):
    """bench_folder with the listener's database on a generated library of `count` tiny
    files against the 10-file one: the first song of a restart once the database is warm
    (the round saved, the tags of the songs played cached), the tags that restart reads, and
    the peak RSS per 10,000 files."""
    heading(f"music folder with the database: a restart on a {count}-file library against a "
            f"10-file one, {runs} runs each")
    path = os.path.join(workdir, f"library-{count}")
    if not os.path.isdir(path):
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_library.py"),
                        "--out", path, "--bench", str(count)], check=True, timeout=1800)
    sizes = {count: path, 10: libraries[10]}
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
    r_big, r_small = median(count, "peak_rss_kib") / 1024, median(10, "peak_rss_kib") / 1024
    per = (r_big - r_small) / (count / 10000)
    table.add(f"Database: peak RSS after the first song, per 10,000 files ({count:,} vs 10)",
              f"+{per:.2f} MiB", f"{r_small:.1f} MiB", "—", "≤ +2.0 MiB", met=per <= 2.0)
    table.notes.append(
        f"Database: a restart's first Next() (scan, the saved round read back, one song) took "
        f"{median(count, 'first_next_ms'):.1f} ms on {count:,} files; each later song "
        f"{median(count, 'next_median_ms'):.2f} ms. A song whose file has not changed since "
        f"its tags were cached is not read again; songs never played yet are read when the "
        f"shuffle first looks at them.")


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--service-url", default="http://127.0.0.1:28607/random")
    parser.add_argument("--quick", action="store_true", help="fewer rounds, shorter playing")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    table = Table()

    workdir = tempfile.mkdtemp(prefix="tunewisp-bench-")
    print(f"work folder: {workdir}")
    catalogue_dir = os.path.join(workdir, "catalogue")
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_catalogue.py"),
                    "--out", catalogue_dir, "--seconds", "40", "--count", "4"],
                   check=True, timeout=300)
    catalogue = rig.Catalogue(catalogue_dir)

    heading("cover step")
    table.add_figure_lines(run([bench(build, "bench_cover")],
                               env=dict(os.environ, QT_QPA_PLATFORM="offscreen")))
    http(build, table)
    libraries = folder_library(build, workdir, table, 3 if args.quick else 10)
    folder_database(build, workdir, table, 3 if args.quick else 10, libraries)

    desktop = rig.Desktop(workdir)
    try:
        desktop.start()
        service = rig.SongService(desktop, SOURCE_DIR, catalogue_dir, args.service_url)
        service.start()

        heading("song change: the window against a bare playbin")
        env = dict(desktop.env, QT_QPA_PLATFORM="offscreen")
        table.add_figure_lines(run([bench(build, "bench_songchange"),
                                    "5" if args.quick else "20"], env=env))
        heading("song change from a music folder, the next song ready: the window against a bare playbin")
        songs = os.path.join(workdir, "songchange-folder")
        rig.make_wav_tones(songs, {440: 40, 554: 40, 660: 40, 880: 40})
        table.add_figure_lines(run([bench(build, "bench_songchange"),
                                    "5" if args.quick else "20", songs], env=env))
        natural_end(build, desktop, workdir, table, 1 if args.quick else 3)
        crossfading(build, desktop, workdir, table, 1 if args.quick else 5)

        startup(build, desktop, args.service_url + LOOKUP_QUERY, table, 3 if args.quick else 10)
        folder_program(build, desktop, libraries, table, 3 if args.quick else 10)
        first_sound(build, desktop, args.service_url + LOOKUP_QUERY, table,
                    3 if args.quick else 10)
        marquee(build, desktop, table, args.quick)
        playing(build, desktop, service, catalogue, table, 1 if args.quick else 3,
                8.0 if args.quick else 30.0)
        loudness(build, desktop, service, catalogue, table, 1 if args.quick else 5,
                 8.0 if args.quick else 15.0)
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
