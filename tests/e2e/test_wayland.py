"""Start-up in a Wayland session: a headless weston with XWayland. The program takes the
X11 road through XWayland, where its window keeps its hints, unless the user chose a
platform with QT_QPA_PLATFORM. No song service runs: only the window matters here."""

import os
import re
import shutil

import pytest

import rig

BINARY = os.environ.get("TUNEWISP_BIN", "")
SOCKET = "tunewisp-wayland"


@pytest.fixture
def session_env(desktop):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    if not (shutil.which("weston") and shutil.which("Xwayland")):
        pytest.skip("weston or Xwayland is not installed")
    log = os.path.join(desktop.workdir, "weston.log")
    weston = desktop._start("weston", ["weston", "--backend=headless-backend.so", "--xwayland",
                                       f"--socket={SOCKET}", "--idle-time=0", f"--log={log}"])

    def x_display():
        if not weston.alive():
            raise RuntimeError("weston ended: " + weston.stderr())
        if not os.path.exists(log):
            return None
        with open(log) as f:
            m = re.search(r"xserver listening on display (:\d+)", f.read())
        return m and m.group(1)
    display = rig.wait_until(x_display, 10, what="weston's XWayland")
    rig.wait_until(lambda: os.path.exists(os.path.join(desktop.env["XDG_RUNTIME_DIR"], SOCKET)),
                   10, what="weston's socket")
    return dict(desktop.env, WAYLAND_DISPLAY=SOCKET, DISPLAY=display, XDG_SESSION_TYPE="wayland")


def start(desktop, env):
    proc = rig.Proc("tunewisp", [BINARY], env, desktop.workdir)
    desktop.procs.append(proc)
    return proc


def x_window(env):
    """The program's 120 x 120 window on XWayland's X display, once it is mapped."""
    out = rig.subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tunewisp$"],
                             env=env, capture_output=True, text=True, timeout=10).stdout
    for w in out.split():
        info = rig.subprocess.run(["xwininfo", "-id", w], env=env, capture_output=True,
                                  text=True, timeout=10).stdout
        if re.search(r"Width: 120\b", info) and re.search(r"Height: 120\b", info) \
                and "IsViewable" in info:
            return int(w)
    return None


def test_in_a_wayland_session_the_window_opens_through_xwayland(desktop, session_env):
    proc = start(desktop, {k: v for k, v in session_env.items() if k != "QT_QPA_PLATFORM"})

    def found():
        if not proc.alive():
            raise RuntimeError("the program ended: " + proc.stderr())
        return x_window(session_env)
    rig.wait_until(found, 15, what="the window on XWayland")


def test_a_platform_the_user_chose_is_kept(desktop, session_env):
    proc = start(desktop, dict(session_env, QT_QPA_PLATFORM="wayland", WAYLAND_DEBUG="client"))

    def titled():
        if not proc.alive():
            raise RuntimeError("the program ended: " + proc.stderr())
        return re.search(r'xdg_toplevel@\d+\.set_title\("Tunewisp"\)', proc.stderr())
    rig.wait_until(titled, 15, interval=0.2, what="the window as a Wayland surface")
    assert x_window(session_env) is None
