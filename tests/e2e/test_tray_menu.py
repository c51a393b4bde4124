"""The tray icon and the menu."""

import time

import numpy as np
import pytest

import rig


def test_the_icon_docks_in_the_tray(app):
    d = app.desktop
    icon = app.tray_icon()
    ancestors, w = [], d.parent(icon)
    while w and w != d.root():
        ancestors.append(w)
        w = d.parent(w)
    assert any("trayer" in d.wm_class(a) for a in ancestors), "the icon is not in the tray"
    assert icon not in d.client_list(), "the icon is a window of its own"


def test_a_right_click_on_the_icon_opens_the_menu_without_a_song_change(app):
    app.first_song()
    lookups = len(app.service.lookups())
    x, y, w, h, _ = app.desktop.geometry(app.tray_icon())
    app.open_menu(x + w // 2, y + h // 2)
    time.sleep(1.0)
    assert app.popups(), "the menu closed by itself"
    app.desktop.key("Escape")
    rig.wait_until(lambda: not app.popups(), 5, what="the menu to close")
    assert len(app.service.lookups()) == lookups


def tray_menu(app, key):
    x, y, w, h, _ = app.desktop.geometry(app.tray_icon())
    app.open_menu(x + w // 2, y + h // 2)
    app.choose(key)


def window_menu(app, key):
    app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    app.choose(key)


@pytest.mark.parametrize("hide", [window_menu, tray_menu], ids=["window menu", "tray menu"])
def test_hide_and_show_from_the_menu_keep_the_music_going(app, hide):
    song, _ = app.first_song()
    w = app.window()
    lookups = len(app.service.lookups())

    hide(app, "h")
    rig.wait_until(lambda: not app.window_viewable(w), 5, what="the window to hide")
    tones = app.tones_of(app.listen(2.5))
    assert tones == [song["frequency"]] * len(tones), tones

    tray_menu(app, "s")
    rig.wait_until(lambda: app.window_viewable(w), 5, what="the window to show")
    assert "_NET_WM_STATE_ABOVE" in app.desktop.prop(w, "_NET_WM_STATE")
    assert len(app.service.lookups()) == lookups
    assert app.current_song()["id"] == song["id"]


def test_a_double_click_on_the_icon_changes_the_song_and_toggles_the_window(app):
    app.first_song()
    w = app.window()
    for shown_after in (False, True):
        lookups = len(app.service.lookups())
        app.click_tray(repeat=2)
        rig.wait_until(lambda: app.window_viewable(w) == shown_after, 5,
                       what=f"the window {'shown' if shown_after else 'hidden'}")
        app.wait_lookups(lookups + 1)
        time.sleep(0.5)
        assert len(app.service.lookups()) == lookups + 1


@pytest.mark.parametrize("hidden", [False, True], ids=["shown", "hidden"])
def test_quit_from_the_tray_menu_ends_the_program_and_leaves_the_tray(app, hidden):
    app.first_song()
    w = app.window()
    icon = app.tray_icon()
    if hidden:
        tray_menu(app, "h")
        rig.wait_until(lambda: not app.window_viewable(w), 5, what="the window to hide")
        # A right click on the icon within a few hundred milliseconds of the window going
        # away is lost on this desktop; a person's next click comes later.
        time.sleep(1.0)
    tray_menu(app, "x")
    assert app.player.wait_exit(10) == 0
    assert not app.window_viewable(icon), "the icon stayed in the tray"


def test_the_about_box_opens_from_the_menu_and_closes_with_its_button(app):
    song, _ = app.first_song()
    window_menu(app, "a")
    about = rig.wait_until(
        lambda: [w for w in app.player.top_level_windows() if w != app.window()], 5,
        what="the About box")[0]
    # In the desktop's language (test_language.py checks which).
    title = app.desktop.prop(about, "_NET_WM_NAME")
    assert "关于" in title or "About" in title, title
    app.desktop.key("Return")
    rig.wait_until(lambda: app.player.top_level_windows() == [app.window()], 5,
                   what="the About box to close")
    assert app.player.proc.alive()
    assert app.current_song()["id"] == song["id"]


def separator_ink_runs(menu):
    """The runs of columns with ink in the band around the menu's separator line: 1 for a
    bare line, more when a caption is drawn before it."""
    inner = menu[2:-2, 2:-2]
    colours, counts = np.unique(inner.reshape(-1, 3), axis=0, return_counts=True)
    background = colours[np.argmax(counts)]
    ink = np.abs(inner - background).max(axis=2) > 24
    line_rows = np.nonzero(ink.mean(axis=1) > 0.6)[0]
    assert len(line_rows), "the menu has no separator line"
    band = ink[max(0, line_rows.min() - 4):line_rows.max() + 5]
    columns = band.any(axis=0).astype(int)
    return int(np.sum(np.diff(np.concatenate(([0], columns))) == 1))


@pytest.mark.parametrize("where", ["window", "tray"])
def test_the_separator_is_a_bare_line(app, where):
    app.first_song()
    if where == "tray":
        x, y, w, h, _ = app.desktop.geometry(app.tray_icon())
        app.open_menu(x + w // 2, y + h // 2)
    else:
        app.open_menu(*app.to_screen(*app.PICTURE_POINT))
    popup = app.popups()[0]
    # Wait for the menu to be drawn: its items' text is ink on the background.
    def drawn():
        x, y, w, h, _ = app.desktop.geometry(popup)
        menu = app.desktop.screenshot()[y:y + h, x:x + w].astype(int)
        return [menu] if menu.size and menu.std() > 10 else None
    menu = rig.wait_until(drawn, 5, interval=0.2, what="the menu drawn")[0]
    assert separator_ink_runs(menu) == 1
    app.desktop.key("Escape")
    rig.wait_until(lambda: not app.popups(), 5, what="the menu to close")


def test_pause_from_the_menu_is_silent_and_space_resumes_the_same_song(app):
    from test_mpris import silent_stretch
    song, _ = app.first_song()
    lookups = len(app.service.lookups())

    mark = app.desktop.recording_mark()
    window_menu(app, "u")
    rig.wait_until(lambda: silent_stretch(app.desktop.heard(mark)), 10, interval=0.25,
                   what="silence after pause")
    # Paused is not over: the song waits, and no other is looked up.
    time.sleep(1.0)
    assert len(app.service.lookups()) == lookups

    mark = app.desktop.recording_mark()
    app.desktop.xdotool("windowfocus", "--sync", app.window())
    app.desktop.key("space")
    app.wait_tone(mark, expect=float(song["frequency"]))
    assert len(app.service.lookups()) == lookups
    assert app.current_song()["id"] == song["id"]
