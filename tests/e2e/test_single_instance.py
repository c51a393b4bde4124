"""One running program: a later start brings the running one forward and ends."""

import glob
import os
import resource
import socket
import time

import pytest

import rig


def start_again(app, *arguments):
    """Starts the program a second time on the same desktop; returns its process."""
    proc = rig.Proc("tunewisp-again", [app.player.binary, *arguments], app.desktop.env,
                    app.desktop.workdir)
    app.desktop.procs.append(proc)
    return proc


@pytest.mark.parametrize("arguments", [(), ("--source", "web")], ids=["plain", "with a source"])
def test_a_second_start_shows_the_hidden_window_and_ends(app, arguments):
    song, _ = app.first_song()
    window = app.window()
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose("h")
    rig.wait_until(lambda: not app.window_viewable(window), 5, what="the window to hide")

    again = start_again(app, *arguments)
    assert again.popen.wait(15) == 0, again.stderr()
    rig.wait_until(lambda: app.window_viewable(window), 5, what="the window to show")
    assert "_NET_WM_STATE_ABOVE" in app.desktop.prop(window, "_NET_WM_STATE")
    # Still the one program with its one window, playing on.
    assert app.player.proc.alive()
    assert app.player.top_level_windows() == [window]
    assert app.current_song()["id"] == song["id"]


def test_the_first_start_after_one_that_was_killed_runs(app):
    app.first_song()
    app.player.proc.stop(sig=9)
    # Its socket stays behind; the next start takes it over instead of handing over.
    again = rig.Player(app.desktop, app.player.binary).start()
    assert again.window(15)
    assert again.proc.alive()


def test_a_later_starts_password_is_said_not_to_be_handed_over(app):
    app.first_song()
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    env = dict(app.desktop.env, TUNEWISP_PASSWORD="sesame-4711")
    again = rig.Proc("tunewisp-again", [app.player.binary, "--source",
                                        f"subsonic+http://ann@127.0.0.1:{port}"],
                     env, app.desktop.workdir)
    app.desktop.procs.append(again)
    assert again.popen.wait(15) == 0, again.stderr()
    assert "TUNEWISP_PASSWORD" in again.stderr() and "not passed on" in again.stderr()
    for text in (again.stderr(), app.player.proc.stderr()):
        assert "sesame-4711" not in text


def cpu_seconds(pid):
    """The process's user and system time so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_idle_connections_to_the_socket_leave_the_program_playing_and_idle(app):
    app.first_song()
    sockets = glob.glob(os.path.join(app.desktop.env["XDG_RUNTIME_DIR"], "tunewisp-*.sock"))
    assert len(sockets) == 1, sockets
    # More connections than the program may have descriptors with a desktop session's
    # usual limit of 1024, which it is given here whatever this machine's is.
    count = 1100
    pid = app.player.proc.pid
    program_hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (min(1024, program_hard), program_hard))
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < count + 100:
        pytest.skip(f"the hard limit of {hard} descriptors is too low for the test")
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, count + 100), hard))
    idle = []
    try:
        deadline = time.monotonic() + 60
        while len(idle) < count and time.monotonic() < deadline:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(sockets[0])
            except BlockingIOError:
                s.close()  # the program's queue of connections is full for now
                time.sleep(0.005)
                continue
            idle.append(s)
        assert len(idle) == count, f"only {len(idle)} connections were taken"

        # Idle: no spinning on connections it cannot take.
        before = cpu_seconds(pid)
        time.sleep(2)
        assert cpu_seconds(pid) - before < 0.5
        # Plays on.
        assert app.player.proc.alive()
        app.wait_tone(app.desktop.recording_mark())
        # And a later start is still handed over.
        again = start_again(app)
        assert again.popen.wait(15) == 0, again.stderr()
        assert app.player.top_level_windows() == [app.window()]
    finally:
        for s in idle:
            s.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
