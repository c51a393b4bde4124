"""One running program: a later start brings the running one forward and ends."""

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
