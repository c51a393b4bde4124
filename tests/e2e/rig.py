"""A real desktop for end-to-end runs of the player.

One `Desktop` is an Xvfb screen with openbox as window manager, trayer as the
XEmbed tray host and a PulseAudio server whose only output is a null sink. The
sink's monitor is recorded from the start into a raw file, so that a test can
ask what was heard after a given moment. `SongService` runs the project's test
song service, `Player` the program itself, and `Session` holds one test's set of
them with the checks the tests share. Every process is started here, kept by its
PID and ended by that PID.
"""

import ctypes
import ctypes.util
import json
import os
import re
import select
import signal
import subprocess
import time
import urllib.request

import numpy as np

SCREEN_W, SCREEN_H = 1280, 800
WINDOW_SIZE = 120
SINK = "tunewisp_null"
RATE = 44100
CHUNK = RATE // 4          # samples per analysed chunk: 0.25 s, 4 Hz resolution
SILENCE_RMS = 0.01         # below this a chunk counts as silence
TONE_AMPLITUDE = 0.5       # the peak of every tone that make_catalogue.py writes


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    """Polls `predicate` until it returns something truthy; raises on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise TimeoutError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def process_state(pid):
    """The ps state letter of `pid` ('Z' for a zombie), or None when it is gone."""
    out = subprocess.run(["ps", "-o", "stat=", "-p", str(pid)],
                         capture_output=True, text=True).stdout.strip()
    return out[:1] or None


class Proc:
    """A background process with its output in files, ended by its PID."""

    def __init__(self, name, argv, env, workdir, **kwargs):
        self.name = name
        self.stdout_path = os.path.join(workdir, f"{name}.out")
        self.stderr_path = os.path.join(workdir, f"{name}.err")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.popen = subprocess.Popen(argv, env=env, stdout=out, stderr=err,
                                          stdin=subprocess.DEVNULL, **kwargs)
        self.pid = self.popen.pid

    def alive(self):
        if self.popen.poll() is not None:
            return False
        return process_state(self.pid) not in (None, "Z")

    def stop(self, sig=signal.SIGTERM, timeout=3.0):
        """Ends the process by its PID and reaps it; returns its exit status."""
        if self.popen.poll() is None:
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.pid, signal.SIGKILL)
                self.popen.wait(timeout)
        return self.popen.returncode

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")


# --- X11 through libX11, for what the command-line tools cannot do ------------

class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


class Xlib:
    """A connection to one display through libX11."""

    _lib = None

    def __init__(self, display):
        if Xlib._lib is None:
            lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
            lib.XOpenDisplay.restype = ctypes.c_void_p
            lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            lib.XInternAtom.restype = ctypes.c_ulong
            lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            lib.XGetSelectionOwner.restype = ctypes.c_ulong
            lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
            lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_long, ctypes.POINTER(_XEvent)]
            lib.XFlush.argtypes = [ctypes.c_void_p]
            lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
            lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            Xlib._lib = lib
        self.lib = Xlib._lib
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None

    def atom(self, name):
        return self.lib.XInternAtom(self.dpy, name.encode(), 0)

    def selection_owner(self, name):
        return self.lib.XGetSelectionOwner(self.dpy, self.atom(name))

    def send_delete_window(self, window):
        """Asks the window to close, as a window manager's close command does."""
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = self.atom("WM_PROTOCOLS")
        ev.xclient.format = 32
        ev.xclient.data[0] = self.atom("WM_DELETE_WINDOW")
        ev.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.lib.XSync(self.dpy, 0)


# --- the program's settings file --------------------------------------------------

def settings_path(desktop):
    return os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp", "tunewisp.conf")


def write_settings(desktop, text):
    """As an editor saves: a new file renamed over the old one."""
    path = settings_path(desktop)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".new", path)


def read_settings(desktop):
    """The settings file's text; None when there is none."""
    try:
        with open(settings_path(desktop), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


# --- the desktop ---------------------------------------------------------------

class Desktop:
    def __init__(self, workdir):
        self.workdir = workdir
        self.procs = []
        self.recording_path = os.path.join(workdir, "monitor.raw")
        home = os.path.join(workdir, "home")
        runtime = os.path.join(workdir, "run")
        for d in (home, runtime, os.path.join(home, ".config")):
            os.makedirs(d, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("QT_QPA_PLATFORM", None)
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   PULSE_SERVER=f"unix:{runtime}/native", NO_AT_BRIDGE="1",
                   # No session bus unless a test starts one: the address leads nowhere.
                   # Left unset, the first bus connection forks to run dbus-launch, and a
                   # forked copy of the sanitizer build can spin for good in the
                   # sanitizer's allocator (a lock another thread held at the fork), so the
                   # program's first bus connection, the window's with it, never came
                   # (about 1 start in 100 on 2 loaded cores).
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={runtime}/no-session-bus",
                   # Nor a system bus: whether the network is metered is the test's to say.
                   DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={runtime}/no-system-bus")
        # The player's steps end up in a failing test's artifacts.
        env.setdefault("QT_LOGGING_RULES", "tunewisp.player.debug=true")
        self.env = env
        self.x = None

    def _start(self, name, argv, **kwargs):
        proc = Proc(name, argv, self.env, self.workdir, **kwargs)
        self.procs.append(proc)
        return proc

    def start_helper(self, name, argv, env, ready, timeout, what):
        """Starts a helper of the test (a keyring, a notification server) with its own
        environment, ended with the desktop, and waits until `ready(proc)` is true; fails at
        once, with the helper's stderr, if it ends first."""
        proc = Proc(name, argv, env, self.workdir)
        self.procs.append(proc)

        def check():
            if not proc.alive():
                raise RuntimeError(f"{what} ended: " + proc.stderr())
            return ready(proc)
        wait_until(check, timeout, interval=0.1, what=what)
        return proc

    def run(self, argv, check=True, timeout=10, binary=False):
        return subprocess.run(argv, env=self.env, capture_output=True, text=not binary,
                              check=check, timeout=timeout)

    def start(self):
        self._start_x()
        self._start_wm()
        self._start_tray()
        self._start_sound()
        return self

    def _start_x(self):
        read_fd, write_fd = os.pipe()
        self._start("xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                             f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_fd,))
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 10
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_fd], [], [], left)[0]:
                    break
                byte = os.read(read_fd, 1)
                if not byte:
                    break
                number += byte
        finally:
            os.close(read_fd)
        if not number.strip():
            raise RuntimeError("Xvfb did not report a display")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        wait_until(lambda: self.run(["xdpyinfo"], check=False).returncode == 0, 10,
                   what="the X server")
        self.x = Xlib(self.display)

    def _start_wm(self):
        self._start("openbox", ["openbox", "--sm-disable"])
        wait_until(lambda: "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout,
            10, what="openbox")

    def _start_tray(self):
        self._start("trayer", ["trayer", "--edge", "top", "--align", "right",
                               "--widthtype", "request", "--height", "32",
                               "--SetDockType", "true", "--SetPartialStrut", "true",
                               "--transparent", "false", "--expand", "false"])
        wait_until(lambda: self.x.selection_owner("_NET_SYSTEM_TRAY_S0"), 10,
                   what="the tray host")

    def _start_sound(self):
        runtime = self.env["XDG_RUNTIME_DIR"]
        self._start("pulseaudio", [
            "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1",
            "--use-pid-file=no", "--disallow-exit",
            "-L", f"module-null-sink sink_name={SINK}",
            "-L", f"module-native-protocol-unix auth-anonymous=1 socket={runtime}/native"])
        wait_until(lambda: self.run(["pactl", "info"], check=False).returncode == 0, 10,
                   what="PulseAudio")
        self.run(["pactl", "set-default-sink", SINK])
        self._start("recorder", [
            "gst-launch-1.0", "-q", "pulsesrc", f"device={SINK}.monitor",
            "!", f"audio/x-raw,format=S16LE,rate={RATE},channels=1",
            "!", "filesink", f"location={self.recording_path}", "buffer-mode=2"])

    def stop(self):
        """Ends every process of the desktop, newest first, by PID."""
        if self.x:
            self.x.close()
            self.x = None
        errors = []
        for proc in reversed(self.procs):
            proc.stop()
            if process_state(proc.pid) is not None:
                errors.append(f"{proc.name} (pid {proc.pid}) is still there")
        self.procs.clear()
        return errors

    # --- seeing ---------------------------------------------------------------

    def screenshot(self):
        """Takes a screenshot of the whole screen; returns an (H, W, 3) uint8 array."""
        out = self.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"],
                       timeout=20, binary=True)
        return np.frombuffer(out.stdout, dtype=np.uint8).reshape(SCREEN_H, SCREEN_W, 3)

    def screenshot_png(self, path):
        self.run(["import", "-silent", "-window", "root", path], check=False, timeout=20)

    def windows(self, *args):
        out = self.run(["xdotool", "search", *args], check=False).stdout
        return [int(w) for w in out.split()]

    def geometry(self, window):
        """(x, y, width, height, viewable) of a window, x and y absolute."""
        out = self.run(["xwininfo", "-id", str(window)], check=False).stdout
        if not out:
            return None

        def field(name):
            m = re.search(rf"{name}:\s+(-?\d+)", out)
            return int(m.group(1)) if m else None
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"), "IsViewable" in out)

    def prop(self, window, name):
        return self.run(["xprop", "-id", str(window), name], check=False).stdout

    def root_prop(self, name):
        return self.run(["xprop", "-root", name], check=False).stdout

    def client_list(self):
        """The windows that the window manager manages, as it lists them."""
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+",
                                               self.root_prop("_NET_CLIENT_LIST"))]

    def wm_class(self, window):
        return re.findall(r'"([^"]*)"', self.prop(window, "WM_CLASS"))

    def parent(self, window):
        out = self.run(["xwininfo", "-children", "-id", str(window)], check=False).stdout
        m = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
        return int(m.group(1), 16) if m else None

    def root(self):
        out = self.run(["xwininfo", "-root"], check=False).stdout
        return int(re.search(r"Window id: (0x[0-9a-f]+)", out).group(1), 16)

    # --- input ----------------------------------------------------------------

    def xdotool(self, *args):
        self.run(["xdotool", *[str(a) for a in args]])

    def pointer(self):
        out = self.run(["xdotool", "getmouselocation", "--shell"]).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def move(self, x, y):
        """Moves the pointer and waits until it is there (xdotool's own --sync waits
        forever when the pointer is there already)."""
        self.xdotool("mousemove", x, y)
        wait_until(lambda: self.pointer() == (x, y), 5, what=f"the pointer at {x},{y}")

    def click(self, x, y, button=1, repeat=1):
        self.move(x, y)
        self.xdotool("click", "--repeat", repeat, "--delay", 80, button)

    def key(self, *keys):
        self.xdotool("key", *keys)

    # --- hearing --------------------------------------------------------------

    def recording_mark(self):
        """The current end of the recording; later analyses can start from here."""
        try:
            return os.path.getsize(self.recording_path) // 2
        except FileNotFoundError:
            return 0

    def samples(self, since=0):
        if not os.path.exists(self.recording_path):
            return np.zeros(0)
        with open(self.recording_path, "rb") as f:
            f.seek(since * 2)
            data = f.read()
        data = data[: len(data) // 2 * 2]
        return np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0

    def hearing_report(self, since=0):
        """What a failed wait on sound needs to tell: whether the recorder was still
        recording, and what it heard, as runs of the strongest frequency per chunk."""
        recorder = next((p for p in self.procs if p.name == "recorder"), None)
        alive = recorder is not None and recorder.alive()
        runs = []
        for freq, rms in self.heard(since):
            label = "silence" if freq is None else f"{freq:.0f} Hz"
            if runs and runs[-1][0] == label:
                runs[-1][1] += 1
                runs[-1][2] = max(runs[-1][2], rms)
            else:
                runs.append([label, 1, rms])
        heard = ", ".join(f"{label} x{count} (rms<={peak:.3f})" for label, count, peak in runs[-12:])
        return (f"recorder {'recording' if alive else 'ended'}, "
                f"{self.recording_mark() / RATE:.1f} s recorded in all, "
                f"{len(runs)} runs of 0.25 s chunks since sample {since}: {heard or 'nothing'}")

    def heard(self, since=0):
        """What was heard from sample `since` on: per 0.25 s chunk, (frequency, rms).

        The frequency is the strongest one in the chunk; None for silent chunks."""
        s = self.samples(since)
        result = []
        window = np.hanning(CHUNK)
        freqs = np.fft.rfftfreq(CHUNK, 1.0 / RATE)
        for i in range(len(s) // CHUNK):
            chunk = s[i * CHUNK:(i + 1) * CHUNK]
            rms = float(np.sqrt(np.mean(chunk ** 2)))
            if rms < SILENCE_RMS:
                result.append((None, rms))
                continue
            spectrum = np.abs(np.fft.rfft(chunk * window))
            result.append((float(freqs[int(np.argmax(spectrum))]), rms))
        return result


GAP_WINDOW = RATE // 500  # 2 ms: onsets and gaps are found to within a few of these
GAP_QUIET_RMS = 0.02      # a 2 ms window of a tone at TONE_AMPLITUDE is 0.3 or more


def quiet_runs_ms(samples):
    """The runs of quiet 2 ms windows between the first and the last sounding one, in ms;
    None when nothing sounded."""
    n = len(samples) // GAP_WINDOW
    rms = np.sqrt(np.mean(samples[: n * GAP_WINDOW].reshape(n, GAP_WINDOW) ** 2, axis=1))
    loud = np.flatnonzero(rms >= GAP_QUIET_RMS)
    if len(loud) < 2:
        return None
    return [int(step - 1) * 2 for step in np.diff(loud) if step > 1]


LEVEL_WINDOW = RATE // 100  # 10 ms: a level change is dated to within a few of these


def levels_db(samples):
    """The level of each 10 ms window of `samples`, in dB."""
    n = len(samples) // LEVEL_WINDOW
    rms = np.sqrt(np.mean(samples[: n * LEVEL_WINDOW].reshape(n, LEVEL_WINDOW) ** 2, axis=1))
    return 20 * np.log10(np.maximum(rms, 1e-9))


def step_volume(set_volume, pause, lowered, hold=1.5):
    """Turns a playing song down to `lowered` (0 to 1), back up to 1.0 and pauses it, `hold`
    seconds apart; returns when each was set (time.monotonic(), the middle of the call)."""
    set_at = {}
    for what, step in (("down", lambda: set_volume(lowered)), ("up", lambda: set_volume(1.0)),
                       ("pause", pause)):
        before = time.monotonic()
        step()
        set_at[what] = (before + time.monotonic()) / 2
        if what != "pause":
            time.sleep(hold)
    return set_at


def volume_steps_heard(samples, full_db, lowered_db, set_at):
    """What `samples` recorded of step_volume() on a steady tone at `full_db`, turned down to
    `lowered_db`: how much later than the pause each change was heard, {"down": s, "up": s},
    and the median levels in between, {"lowered": dB, "full": dB}. The sink runs behind the
    wall clock by an amount no test knows, but a pause is silent at once: the onset of its
    silence dates the recording, which may begin before the tone. Raises AssertionError when
    a step is not found."""
    levels = levels_db(samples)
    halfway = (full_db + lowered_db) / 2

    def first(start, condition):
        found = np.flatnonzero(condition(levels[start:]))
        assert len(found), f"no step from window {start} on: {levels[start::10].round(1)}"
        return start + int(found[0])
    down = first(first(0, lambda x: x > halfway), lambda x: x < halfway)
    up = first(down, lambda x: x > halfway)
    silent = first(up, lambda x: x < full_db - 40)
    late = {what: (set_at["pause"] - set_at[what]) - (silent - at) * LEVEL_WINDOW / RATE
            for what, at in (("down", down), ("up", up))}
    # A few windows kept off each step: the change falls inside one.
    between = {"lowered": float(np.median(levels[down + 10:up - 10])),
               "full": float(np.median(levels[up + 10:silent - 10]))}
    return late, between


def make_wav_tones(folder, tones):
    """Lossless tones of exact length in `folder`, toneFREQ.wav: {frequency: seconds}."""
    os.makedirs(folder, exist_ok=True)
    paths = []
    for freq, seconds in tones.items():
        path = os.path.join(folder, f"tone{freq}.wav")
        subprocess.run(
            ["gst-launch-1.0", "-q", "audiotestsrc", f"freq={freq}", f"volume={TONE_AMPLITUDE}",
             "samplesperbuffer=441", f"num-buffers={seconds * 100}", "!",
             "audio/x-raw,format=S16LE,rate=44100,channels=1", "!", "wavenc", "!",
             "filesink", f"location={path}"], check=True, timeout=60)
        paths.append(path)
    return paths


def nearest_tone(freq, tones, tolerance=12.0):
    """The tone of `tones` within `tolerance` Hz of `freq`, else None."""
    if freq is None:
        return None
    best = min(tones, key=lambda t: abs(t - freq))
    return best if abs(best - freq) <= tolerance else None


def steady_tones(heard, tones, run=4):
    """The tones that sound for at least `run` chunks in a row, in order, with
    each run's mean rms: [(tone, rms), ...]."""
    found = []
    current, count, levels = None, 0, []
    for freq, rms in heard + [(None, 0.0)]:
        tone = nearest_tone(freq, tones)
        if tone is not None and tone == current:
            count += 1
            levels.append(rms)
            continue
        if current is not None and count >= run:
            found.append((current, float(np.mean(levels))))
        current, count, levels = tone, (1 if tone is not None else 0), [rms]
    # merge neighbouring runs of the same tone split by a short glitch
    merged = []
    for tone, rms in found:
        if merged and merged[-1][0] == tone:
            continue
        merged.append((tone, rms))
    return merged


# --- the song service ------------------------------------------------------------

class SongService:
    def __init__(self, desktop, source_dir, catalogue_dir, url):
        m = re.match(r"http://([^:/]+):(\d+)(/[^?]*)?", url)
        if not m:
            raise ValueError(f"unexpected service address {url}")
        self.host, self.port = m.group(1), int(m.group(2))
        self.base = f"http://{self.host}:{self.port}"
        self.desktop = desktop
        self.argv = ["/usr/bin/python3", os.path.join(source_dir, "tools", "songservice.py"),
                     "--catalogue", catalogue_dir, "--port", str(self.port),
                     "--log", os.path.join(desktop.workdir, "service.log")]
        self.proc = None

    def start(self):
        self.proc = self.desktop._start("songservice", self.argv)
        wait_until(self._answers, 10, what="the song service")
        return self

    def _answers(self):
        if not self.proc.alive():
            raise RuntimeError("the song service ended: " + self.proc.stderr())
        try:
            self.control("songs")
            return True
        except OSError:
            return False

    def control(self, what, **query):
        q = "&".join(f"{k}={v}" for k, v in query.items())
        url = f"{self.base}/_control/{what}" + (f"?{q}" if q else "")
        with urllib.request.urlopen(url, timeout=5) as reply:
            body = reply.read()
        try:
            return json.loads(body)
        except ValueError:
            return body

    def queue(self, mode, count=1, song=None):
        """Queues how the next lookups are answered."""
        query = {"mode": mode, "count": count}
        if song is not None:
            query["song"] = song
        self.control("next", **query)

    def log(self):
        """Requests that the service saw, oldest first, without the control requests."""
        return [r for r in self.control("log") if not r["path"].startswith("/_control")]

    def lookups(self):
        return [r for r in self.log() if r["path"] == "/random"]

    def media_requests(self):
        return [r for r in self.log() if r["path"].startswith("/media/")]

    def cover_requests(self):
        return [r for r in self.log() if r["path"].startswith("/cover/")]


# --- the program -------------------------------------------------------------------

class Player:
    """The program under test, started on the desktop."""

    def __init__(self, desktop, binary, classname="tunewisp", args=(), env=None):
        self.desktop = desktop
        self.binary = binary
        self.classname = classname
        self.args = list(args)   # command-line arguments after the program's name
        self.env = env           # the environment, when not the desktop's
        self.proc = None

    def start(self):
        argv = [self.binary, *self.args]
        if self.env is None:
            self.proc = self.desktop._start("tunewisp", argv)
        else:
            self.proc = Proc("tunewisp", argv, self.env, self.desktop.workdir)
            self.desktop.procs.append(self.proc)
        return self

    def window(self, timeout=15):
        """The program's 120 x 120 window, once it is mapped."""
        def find():
            if not self.proc.alive():
                raise RuntimeError("the program ended: " + self.proc.stderr())
            for w in self.desktop.windows("--onlyvisible", "--name", "^Tunewisp$"):
                g = self.desktop.geometry(w)
                if g and g[2:4] == (WINDOW_SIZE, WINDOW_SIZE) and g[4]:
                    return w
            return None
        return wait_until(find, timeout, what="the program's window")

    def top_level_windows(self):
        """Managed windows that belong to the program."""
        return [w for w in self.desktop.client_list()
                if self.classname in self.desktop.wm_class(w)]

    def wait_exit(self, timeout=10):
        try:
            return self.proc.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


# --- the catalogue and one test's session ------------------------------------------

class Catalogue:
    """The songs that the service serves, as make_catalogue.py describes them."""

    def __init__(self, path):
        self.path = path
        with open(os.path.join(path, "catalogue.json")) as f:
            data = json.load(f)
        self.songs = data["songs"]
        self.level = TONE_AMPLITUDE
        self.tones = sorted(float(s["frequency"]) for s in self.songs)

    def by_media_path(self, path):
        name = path.rsplit("/", 1)[-1]
        for song in self.songs:
            if os.path.basename(song["media"]) == name:
                return song
        raise KeyError(f"no song has the media file {name}")


class Session:
    """One test's program with its desktop, service and catalogue."""

    PICTURE_POINT = (60, 90)   # inside the picture, well below the title line

    def __init__(self, desktop, service, catalogue, player):
        self.desktop, self.service, self.catalogue, self.player = (
            desktop, service, catalogue, player)
        self.main_window = None

    def window(self, timeout=15):
        """The program's window, waiting for it to be shown the first time."""
        if self.main_window is None:
            self.main_window = self.player.window(timeout)
        return self.main_window

    def to_screen(self, x, y):
        g = self.desktop.geometry(self.window())
        return g[0] + x, g[1] + y

    def click_picture(self, button=1):
        self.desktop.click(*self.to_screen(*self.PICTURE_POINT), button=button)

    def current_song(self):
        """The song whose media file the program asked for last."""
        media = self.service.media_requests()
        return self.catalogue.by_media_path(media[-1]["path"]) if media else None

    def wait_lookups(self, count, timeout=10):
        """Waits until the service has answered at least `count` lookups."""
        def enough():
            lookups = self.service.lookups()
            return lookups if len(lookups) >= count else None
        return wait_until(enough, timeout, what=f"{count} song lookups")

    def wait_media_after(self, t, timeout=10):
        """The song of the first media request made after service time `t`."""
        def find():
            later = [r for r in self.service.media_requests() if r["time"] > t]
            return later[0] if later else None
        request = wait_until(find, timeout, what="a media request")
        return self.catalogue.by_media_path(request["path"])

    def song_of_lookup(self, index, timeout=10):
        """The song that the program asked for after lookup `index` (0 is the first)."""
        lookup = self.wait_lookups(index + 1, timeout)[index]
        return self.wait_media_after(lookup["time"], timeout)

    def wait_tone(self, since, expect=None, avoid=(), timeout=12):
        """Waits until a steady catalogue tone is heard after recording sample `since`
        that is `expect` (when given) and not in `avoid`; returns (tone, rms)."""
        def find():
            for tone, rms in steady_tones(self.desktop.heard(since), self.catalogue.tones):
                if tone in avoid:
                    continue
                if expect is None or tone == expect:
                    return tone, rms
            return None
        try:
            return wait_until(find, timeout, interval=0.25,
                              what=f"a steady tone (expect {expect}, avoid {list(avoid)})")
        except TimeoutError as timeout_error:
            raise TimeoutError(f"{timeout_error}; {self.desktop.hearing_report(since)}") from None

    def first_song(self, timeout=15):
        """Waits for the first song to be heard; returns (song, rms)."""
        self.window(timeout)
        song = self.song_of_lookup(0, timeout)
        tone, rms = self.wait_tone(0, expect=float(song["frequency"]), timeout=timeout)
        return song, rms

    def popups(self):
        """Visible override-redirect windows of the program (its open menu)."""
        root = self.desktop.root()
        return [w for w in self.desktop.windows("--onlyvisible", "--classname",
                                                self.player.classname)
                if self.desktop.parent(w) == root]

    def open_menu(self, x, y):
        """Right-clicks at screen point (x, y) and waits for the menu to show."""
        self.desktop.click(x, y, button=3)
        return wait_until(self.popups, 5, what="the menu")

    def choose(self, key):
        """Picks an item of the open menu by its access key."""
        self.desktop.key(key)
        wait_until(lambda: not self.popups(), 5, what="the menu to close")

    def window_image(self):
        """A screenshot of the program's window: a (120, 120, 3) array."""
        x, y, w, h, _ = self.desktop.geometry(self.window())
        return self.desktop.screenshot()[y:y + h, x:x + w].astype(int)

    def tray_icon(self, timeout=10):
        """The program's icon docked in the tray: a visible window of the program
        inside the tray's strip at the top of the screen."""
        main = self.window(timeout)

        def find():
            for w in self.desktop.windows("--onlyvisible", "--classname", self.player.classname):
                g = self.desktop.geometry(w)
                if w != main and g and g[4] and g[1] < 32 and 8 <= g[2] <= 64 \
                        and self.desktop.parent(w) != self.desktop.root():
                    return w
            return None
        return wait_until(find, timeout, what="the tray icon")

    def click_tray(self, button=1, repeat=1):
        x, y, w, h, _ = self.desktop.geometry(self.tray_icon())
        self.desktop.click(x + w // 2, y + h // 2, button, repeat)

    def window_viewable(self, window):
        g = self.desktop.geometry(window)
        return bool(g and g[4])

    def listen(self, seconds):
        """Waits for `seconds` more of the recording; returns what was heard in them."""
        mark = self.desktop.recording_mark()
        wanted = int(seconds * RATE)
        wait_until(lambda: self.desktop.recording_mark() - mark >= wanted, seconds + 5,
                   interval=0.1, what="the recording")
        return self.desktop.heard(mark)[: wanted // CHUNK]

    def tones_of(self, heard):
        return [nearest_tone(freq, self.catalogue.tones) for freq, _ in heard]
