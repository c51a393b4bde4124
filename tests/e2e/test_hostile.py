"""The program against a service that goes away, hangs, trickles or floods."""

import os
import re
import socket
import subprocess
import threading
import time

import numpy as np
import pytest

import rig

MB = 1024 * 1024
SERVICE_PORT = int(re.match(r"http://[^:/]+:(\d+)", os.environ.get(
    "TUNEWISP_SERVICE_URL", "http://127.0.0.1:18517/random")).group(1))
# The transport's bounds (net/CurlTransport.h): no data for 10 s, or 30 s in all.
STALL_BOUND = 10
TOTAL_BOUND = 30
SLACK = 6


def cpu_seconds(pid):
    """User plus system time that the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_kb(pid, field):
    """A memory figure of /proc/PID/status in kB (VmRSS, VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


class ScriptedServer:
    """A one-port HTTP stand-in for the song service on 127.0.0.1.

    `answer(path)` returns how a request is answered: None closes the connection at
    once, bytes are sent as they are, an iterator of bytes is streamed until the client
    goes away. Every request is recorded as (time, path, bytes sent, how it ended)."""

    def __init__(self, port, answer):
        self.answer = answer
        self.requests = []
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping.set()
        self.thread.join(10)
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def paths(self, prefix=""):
        with self.lock:
            return [r for r in self.requests if r["path"].startswith(prefix)]

    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        record = {"time": time.time(), "path": "", "sent": 0, "end": "closed"}
        with conn:
            conn.settimeout(5)
            head = b""
            try:
                while b"\r\n\r\n" not in head and len(head) < 65536:
                    data = conn.recv(4096)
                    if not data:
                        break
                    head += data
            except OSError:
                pass
            parts = head.split(b"\r\n", 1)[0].split()
            record["path"] = parts[1].decode("latin-1").split("?")[0] if len(parts) > 1 else ""
            with self.lock:
                self.requests.append(record)
            reply = self.answer(record["path"])
            if reply is None:
                return
            chunks = [reply] if isinstance(reply, bytes) else reply
            conn.settimeout(2)
            try:
                for chunk in chunks:
                    if self.stopping.is_set():
                        record["end"] = "server stopped"
                        return
                    conn.sendall(chunk)
                    record["sent"] += len(chunk)
                record["end"] = "sent"
            except OSError:
                record["end"] = "client gone"
            finally:
                record["ended"] = time.time()


def http_reply(body, content_type="application/json; charset=utf-8", length=True):
    head = f"HTTP/1.1 200 OK\r\nContent-Type: {content_type}\r\nConnection: close\r\n"
    if length:
        head += f"Content-Length: {len(body)}\r\n"
    return (head + "\r\n").encode() + body


def song_reply(base, song, picture=None):
    return (f'{{"code":1,"data":{{"name":"{song["name"]}","url":"{base}/media/{song["media"]}",'
            f'"picurl":"{picture or base + "/cover/" + song["cover"]}",'
            f'"artistsname":"{song["artist"]}"}}}}').encode()


def file_reply(catalogue, kind, name, content_type):
    with open(os.path.join(catalogue.path, kind, os.path.basename(name)), "rb") as f:
        return http_reply(f.read(), content_type)


def catalogue_reply(catalogue, path):
    """The catalogue's cover or song that `path` names; None for any other path."""
    if path.startswith("/cover/"):
        return file_reply(catalogue, "cover", path, "image/png")
    if path.startswith("/media/"):
        return file_reply(catalogue, "media", path, "audio/mpeg")
    return None


def wait_ended(server, prefix, timeout, index=0):
    """Request `index` of those to `prefix`, once its answer has ended."""
    def ended():
        requests = server.paths(prefix)
        return requests[index] if len(requests) > index and "ended" in requests[index] else None
    return rig.wait_until(ended, timeout, interval=0.1, what=f"the answer to {prefix} to end")


# --- the service goes away -------------------------------------------------------------

@pytest.mark.catalogue("short")
def test_without_the_service_failed_songs_are_retried_at_a_growing_pace(app):
    """The song ends, every lookup fails and the same song fails again: the retries
    slow down instead of spinning, and a click still changes the song at once."""
    app.first_song()
    app.service.proc.stop()
    pid = app.player.proc.pid
    window = 10.0
    with ScriptedServer(app.service.port, lambda path: None) as counter:
        first = rig.wait_until(lambda: counter.paths("/random"), 20, interval=0.05,
                               what="a lookup after the service went away")[0]["time"]
        cpu_before = cpu_seconds(pid)
        time.sleep(max(0.0, first + window - time.time()))
        cpu_used = cpu_seconds(pid) - cpu_before
        times = [r["time"] - first for r in counter.paths("/random") if r["time"] <= first + window]
    assert app.player.proc.alive()
    gaps = [b - a for a, b in zip(times, times[1:])]
    print(f"offline: {len(times)} lookups in {window:.0f} s, gaps {[round(g, 2) for g in gaps]}, "
          f"cpu {cpu_used:.2f} s")
    # A song's end and one failed song change at once, then waits of 1, 2, 4 s...
    assert 3 <= len(times) <= 6, f"{len(times)} lookups in {window} s"
    assert all(later - earlier >= 0.5 for earlier, later in zip(gaps[1:], gaps[2:])), gaps
    assert cpu_used < 0.25 * window

    # With nothing listening at all the program stays quiet as well.
    cpu_before = cpu_seconds(pid)
    time.sleep(5)
    refused_cpu = cpu_seconds(pid) - cpu_before
    print(f"offline, connection refused: cpu {refused_cpu:.2f} s in 5 s")
    assert refused_cpu < 1.0

    # The service is back: a click changes the song at once and the song plays. The paced
    # retry after the last counted lookup waits twice the last gap, the one after that twice
    # as long again: the service returns well between the two, so that the song heard is the
    # click's and not that of a retry landing with the click (which then stops it at once).
    next_retry = first + times[-1] + 2 * gaps[-1]
    time.sleep(max(0.0, next_retry + 2.5 - time.time()))
    app.service.start()
    mark = app.desktop.recording_mark()
    clicked = time.time()
    app.click_picture()
    song = app.wait_media_after(clicked, timeout=5)
    app.wait_tone(mark, expect=float(song["frequency"]))


# --- a service that does not answer -------------------------------------------------------

def test_a_lookup_that_hangs_holds_the_window_for_the_stall_bound_then_the_song_replays(app):
    song, _ = app.first_song()
    app.service.queue("hang")
    clicked = time.time()
    app.click_picture()
    # The lookup fails once the stall bound has passed; the previous song starts again.
    replayed = app.wait_media_after(clicked + 1, timeout=STALL_BOUND + SLACK + 5)
    waited = app.service.media_requests()[-1]["time"] - clicked
    print(f"hang: the song replayed {waited:.1f} s after the click")
    assert replayed["id"] == song["id"]
    assert STALL_BOUND - 1 <= waited <= STALL_BOUND + SLACK
    assert app.player.proc.alive()
    # And the window answers clicks again.
    mark = app.desktop.recording_mark()
    lookups = len(app.service.lookups())
    app.click_picture()
    following = app.song_of_lookup(lookups)
    assert following["id"] != song["id"]
    app.wait_tone(mark, expect=float(following["frequency"]))


@pytest.mark.no_service
def test_a_lookup_that_trickles_a_byte_a_second_is_given_up_within_the_bounds(app):
    app.window()

    def trickle():
        yield b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n"
        for _ in range(120):
            yield b"{"
            time.sleep(1)

    with ScriptedServer(SERVICE_PORT, lambda path: trickle() if path == "/random" else None) as server:
        clicked = time.time()
        app.click_picture()
        request = wait_ended(server, "/random", TOTAL_BOUND + SLACK + 5)
    held = request["ended"] - clicked
    print(f"trickle: the program gave up {held:.1f} s after the click, "
          f"{request['sent']} bytes in")
    assert request["end"] == "client gone"
    assert held <= TOTAL_BOUND + SLACK
    assert app.player.proc.alive()
    # The window answers again: the next lookup goes out right after a click.
    with ScriptedServer(SERVICE_PORT, lambda path: None) as server:
        app.click_picture()
        rig.wait_until(lambda: server.paths("/random"), 5, what="a lookup after the click")


# --- a service that floods -----------------------------------------------------------------

def endless(head, chunk=b"x" * 65536, limit=512 * MB):
    yield head
    sent = 0
    while sent < limit:
        yield chunk
        sent += len(chunk)


HUGE_HEAD = b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nConnection: close\r\n%s\r\n"


@pytest.mark.no_service
@pytest.mark.parametrize("huge,declared", [("/random", False), ("/random", True),
                                           ("/huge.png", False)])
def test_a_huge_body_is_cut_off_and_memory_stays_bounded(app, huge, declared):
    """A song plays; the next lookup reply, or the next cover, is 512 MB long."""
    app.window()
    song = next(s for s in app.catalogue.songs if s["media"].endswith(".mp3"))
    base = f"http://127.0.0.1:{SERVICE_PORT}"
    length = b"Content-Length: %d\r\n" % (512 * MB) if declared else b""
    lookups = []

    def answer(path):
        if path == "/random":
            lookups.append(path)
            if len(lookups) == 1:
                return http_reply(song_reply(base, song))
            if huge == path:
                return endless(HUGE_HEAD % (b"application/json", length))
            return http_reply(song_reply(base, song, picture=f"{base}/huge.png"))
        if path == "/huge.png":
            return endless(HUGE_HEAD % (b"image/png", length))
        return catalogue_reply(app.catalogue, path)

    pid = app.player.proc.pid
    with ScriptedServer(SERVICE_PORT, answer) as server:
        mark = app.desktop.recording_mark()
        app.click_picture()
        app.wait_tone(mark, expect=float(song["frequency"]))
        rss_before = memory_kb(pid, "VmRSS")
        app.click_picture()
        request = wait_ended(server, huge, TOTAL_BOUND + SLACK, index=1 if huge == "/random" else 0)
        time.sleep(2)
        peak = memory_kb(pid, "VmHWM")
        rss_after = memory_kb(pid, "VmRSS")
    what = f"{huge}, length {'declared' if declared else 'undeclared'}"
    print(f"{what}: {request['sent'] / MB:.1f} MB sent before the program gave up; "
          f"RSS {rss_before // 1024} MB before, peak {peak // 1024} MB, "
          f"{rss_after // 1024} MB after")
    assert request["end"] == "client gone"
    # The transport's body cap is 32 MB; what is sent past it sits in socket buffers.
    assert request["sent"] < 48 * MB
    assert peak - rss_before < 100 * 1024
    # Nothing of the huge body is kept once the request has failed.
    assert rss_after - rss_before < 12 * 1024
    assert app.player.proc.alive()


# --- covers and titles that would hold the window ----------------------------------------

def scan_bomb_jpeg(workdir, side=4096, repeats=3000):
    """A progressive JPEG of `side` pixels whose last scan comes `repeats` more times: each
    copy is decoded over the whole picture again."""
    # Flat areas: the scans are tiny, the whole file a few hundred kilobytes.
    pixels = np.zeros((side, side, 3), dtype=np.uint8)
    pixels[:, :] = (40, 90, 200)
    pixels[: side // 2, : side // 2] = (255, 255, 0)
    ppm = os.path.join(workdir, "bomb.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (side, side) + pixels.tobytes())
    jpeg = subprocess.run(["cjpeg", "-progressive", "-quality", "80", ppm], check=True,
                          capture_output=True, timeout=60).stdout
    last_scan = jpeg.rindex(b"\xff\xda")
    end = jpeg.rindex(b"\xff\xd9")
    return jpeg[:end] + jpeg[last_scan:end] * repeats + jpeg[end:]


@pytest.fixture
def bus_app(request, desktop, catalogues):
    """The program with a session bus of its own and no song service yet: the test brings
    its own stand-in on the service's port."""
    from test_mpris import Bus, BusPlayer
    if not os.access(os.environ.get("TUNEWISP_BIN", ""), os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    bus = Bus(desktop)
    session = rig.Session(desktop, None, catalogues["long"],
                          BusPlayer(desktop, os.environ["TUNEWISP_BIN"], bus.address).start())
    request.node.e2e_session = session
    rig.wait_until(lambda: "tunewisp" in bus.run("playerctl", "--list-all").split(), 15,
                   what="the player on the bus")
    yield session, bus


def mpris_title(bus):
    return bus.playerctl("metadata", "--format", "{{xesam:title}}")


def test_a_cover_with_thousands_of_scans_is_refused_and_the_song_plays(bus_app, tmp_path):
    """A 4096-px progressive JPEG whose last scan is repeated 3,000 times: the program
    refuses it by its scans, keeps the previous picture (the web lookup's rule for a
    picture it cannot use), plays the song and answers on the bus."""
    app, bus = bus_app
    app.window()
    first, second = [s for s in app.catalogue.songs if s["media"].endswith(".mp3")][:2]
    bomb = scan_bomb_jpeg(str(tmp_path))
    base = f"http://127.0.0.1:{SERVICE_PORT}"
    # The lookups answer the first song until the test turns to the second: a paced retry
    # of the start-up lookup may come before the click.
    turned = threading.Event()

    def answer(path):
        if path == "/random":
            if not turned.is_set():
                return http_reply(song_reply(base, first))
            return http_reply(song_reply(base, second, picture=f"{base}/bomb.jpg"))
        if path == "/bomb.jpg":
            return http_reply(bomb, "image/jpeg")
        return catalogue_reply(app.catalogue, path)

    with ScriptedServer(SERVICE_PORT, answer) as server:
        mark = app.desktop.recording_mark()
        app.click_picture()
        app.wait_tone(mark, expect=float(first["frequency"]))
        colour = np.array(first["color"])
        rig.wait_until(lambda: np.abs(app.window_image()[60, 60] - colour).max() <= 24, 8,
                       what="the first song's cover")
        turned.set()
        mark = app.desktop.recording_mark()
        app.click_picture()
        assert wait_ended(server, "/bomb.jpg", TOTAL_BOUND)["end"] == "sent"
        app.wait_tone(mark, expect=float(second["frequency"]))
        assert rig.wait_until(lambda: mpris_title(bus) == second["name"], 10,
                              what="the second song's title on the bus")
    assert np.abs(app.window_image()[60, 60] - colour).max() <= 24
    refusals = [line for line in app.player.proc.stderr().splitlines()
                if "cover refused" in line]
    assert refusals and "scans, more than" in refusals[-1], refusals
    assert app.player.proc.alive()


def test_a_title_of_five_million_characters_is_cut_and_the_song_plays(bus_app):
    app, bus = bus_app
    app.window()
    plain, long_one = [s for s in app.catalogue.songs if s["media"].endswith(".mp3")][:2]
    base = f"http://127.0.0.1:{SERVICE_PORT}"
    huge = dict(long_one, name="\u00e9" * 5_000_000, artist="x" * 2_000_000)
    turned = threading.Event()  # as above: the plain song until the test turns

    def answer(path):
        if path == "/random":
            return http_reply(song_reply(base, huge if turned.is_set() else plain))
        return catalogue_reply(app.catalogue, path)

    pid = app.player.proc.pid
    with ScriptedServer(SERVICE_PORT, answer):
        mark = app.desktop.recording_mark()
        app.click_picture()
        app.wait_tone(mark, expect=float(plain["frequency"]))
        rss_before = memory_kb(pid, "VmRSS")
        turned.set()
        mark = app.desktop.recording_mark()
        app.click_picture()
        app.wait_tone(mark, expect=float(long_one["frequency"]))
        title = rig.wait_until(lambda: (lambda t: t if t != plain["name"] else None)(mpris_title(bus)),
                               10, what="the long song's title on the bus")
        artist = bus.playerctl("metadata", "--format", "{{xesam:artist}}")
        peak = memory_kb(pid, "VmHWM")
    assert title == "\u00e9" * 1024
    assert artist == "x" * 1024
    print(f"RSS {rss_before // 1024} MB before, peak {peak // 1024} MB")
    assert peak - rss_before < 100 * 1024
    assert app.player.proc.alive()


def test_without_its_http_module_the_program_says_why_and_keeps_running(desktop, tmp_path, request):
    """The program copied away from its libcurl module (as if the module were not installed):
    a web source cannot be made, the log says why, and the program stays up with its window."""
    binary = os.environ.get("TUNEWISP_BIN", "")
    if not os.access(binary, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    alone = tmp_path / "bin" / "tunewisp"
    alone.parent.mkdir()
    alone.write_bytes(open(binary, "rb").read())
    alone.chmod(0o755)
    player = rig.Player(desktop, str(alone)).start()
    request.node.e2e_session = rig.Session(desktop, None, None, player)
    player.window()
    log = lambda: player.proc.stderr()
    rig.wait_until(lambda: "创建WinHttp失败" in log(), 15, what="the reason the songs fail")
    assert re.search(r"cannot make the HTTP transport: .*curl-transport\.so.*No such file or "
                     r"directory", log()), log()
    time.sleep(2)
    assert player.proc.alive(), log()
    assert len(player.top_level_windows()) == 1
