"""Fixtures of the real-desktop tests: a desktop, the song service and the program.

Environment: TUNEWISP_BIN (the program), TUNEWISP_SERVICE_URL (the song address built
into it; the service is started on its host and port), TUNEWISP_E2E_ARTIFACTS (where a
failing test leaves its screenshot and the program's stderr; default: the test's
temporary folder).
"""

import json
import os
import shutil
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

import rig  # noqa: E402

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE_URL = os.environ.get("TUNEWISP_SERVICE_URL", "http://127.0.0.1:18517/random")
BINARY = os.environ.get("TUNEWISP_BIN", "")

# Songs long enough that none ends by itself while a test looks at it, and a few very
# short ones for the automatic advance.
CATALOGUES = {"long": {"seconds": 30, "count": 8}, "short": {"seconds": 3, "count": 4}}


def pytest_configure(config):
    config.addinivalue_line("markers", "catalogue(name): the song catalogue the service serves")
    config.addinivalue_line("markers", "no_service: the program starts with no song service")
    config.addinivalue_line("markers", "queue(mode, count=1): lookup replies queued before start")
    config.addinivalue_line("markers", "songs(id, ...): the songs the first lookups return")


@pytest.fixture(scope="session")
def catalogues(tmp_path_factory):
    made = {}
    for name, spec in CATALOGUES.items():
        out = tmp_path_factory.mktemp(f"catalogue-{name}")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_catalogue.py"),
                        "--out", str(out), "--seconds", str(spec["seconds"]),
                        "--count", str(spec["count"])], check=True, timeout=300)
        made[name] = rig.Catalogue(str(out))
    return made


@pytest.fixture
def built():
    """Skips a test that starts the program itself when no built program is named."""
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")


@pytest.fixture
def desktop(tmp_path):
    d = rig.Desktop(str(tmp_path))
    try:
        d.start()
        yield d
    finally:
        leftovers = d.stop()
    assert not leftovers, leftovers


@pytest.fixture
def app(request, desktop, catalogues):
    """The program on a fresh desktop, with the song service up unless marked
    `no_service`, and lookup replies queued from `queue` and `songs` markers."""
    if not BINARY:
        pytest.skip("TUNEWISP_BIN is not set: run through CTest, or name the built program")
    if not os.access(BINARY, os.X_OK):
        pytest.fail(f"TUNEWISP_BIN={BINARY} is not an executable: build the target tunewisp")
    marker = request.node.get_closest_marker("catalogue")
    catalogue = catalogues[marker.args[0] if marker else "long"]
    service = None
    if request.node.get_closest_marker("no_service") is None:
        service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
        for m in request.node.iter_markers("queue"):
            service.queue(*m.args, **m.kwargs)
        for m in request.node.iter_markers("songs"):
            for song in m.args:
                service.queue("ok", song=song)
    session = rig.Session(desktop, service, catalogue, rig.Player(desktop, BINARY).start())
    request.node.e2e_session = session
    yield session


def keep_program_state(session, proc, folder):
    """Writes what the sound server holds for the still running program and the program's
    threads (gdb, where installed) to a file; returns the file's path."""
    path = os.path.join(folder, "program-state.txt")
    with open(path, "w") as f:
        for argv in (["pactl", "list", "sink-inputs"],
                     ["gdb", "-p", str(proc.pid), "-batch", "-ex", "thread apply all bt"],
                     ["ps", "-o", "pid,stat,wchan:24,args", "--ppid", str(proc.pid)]):
            f.write(f"$ {' '.join(argv)}\n")
            try:
                out = subprocess.run(argv, env=session.desktop.env, capture_output=True,
                                     text=True, timeout=60)
                f.write(out.stdout + out.stderr + "\n")
            except (OSError, subprocess.TimeoutExpired) as e:
                f.write(f"not available: {e}\n")
    return path


def main_thread_frames(state_path, count=14):
    """The first frames of the program's main thread in the kept state: where the window's
    thread was when the test gave up, for a report that is all a CI run leaves."""
    with open(state_path) as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        if line.startswith("Thread 1 "):
            frames = [l for l in lines[i + 1:i + 1 + 4 * count] if l.startswith("#")]
            return [line] + [f[:200] for f in frames[:count]]
    return []


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    session = getattr(item, "e2e_session", None)
    if report.when != "call" or not report.failed or session is None:
        return
    # The desktop is still up here: keep what the failure looked like.
    folder = os.environ.get("TUNEWISP_E2E_ARTIFACTS")
    folder = os.path.join(folder, item.name) if folder else session.desktop.workdir
    os.makedirs(folder, exist_ok=True)
    shot = os.path.join(folder, "screen.png")
    session.desktop.screenshot_png(shot)
    proc = session.player.proc
    stderr_copy = os.path.join(folder, "tunewisp.err")
    if os.path.abspath(stderr_copy) != os.path.abspath(proc.stderr_path):
        shutil.copyfile(proc.stderr_path, stderr_copy)
    lines = [f"screenshot: {shot}", f"program stderr: {stderr_copy}",
             f"program running: {proc.alive()} (exit status {proc.popen.returncode})"]
    if session.service is not None:
        try:
            log = session.service.log()
            with open(os.path.join(folder, "service-log.json"), "w") as f:
                json.dump(log, f, indent=1)
            lines += [f"{r['method']} {r['path']}?{r['query']}" for r in log]
        except OSError as e:
            lines.append(f"service log unavailable: {e}")
    if proc.alive():
        state = keep_program_state(session, proc, folder)
        lines.append(f"program state: {state}")
        lines += main_thread_frames(state)
    report.sections.append(("tunewisp e2e", "\n".join(lines)))
    report.sections.append(("tunewisp stderr", proc.stderr()[-6000:]))
