"""The sources window, passwords in a real keyring, and settings typed by hand.

The window is driven with the keyboard only (its access keys), as a person without a mouse
would. The keyring is a real gnome-keyring-daemon on the test's own session bus, unlocked
by the test; a server is Debian's supysonic (tools/run_supysonic.py).
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

import rig
from accessibility import ENV as ACCESSIBLE_ENV, Accessibility
from rig import read_settings, settings_path, write_settings
from test_mpris import Bus
from test_subsonic import USER, Supysonic

BINARY = os.environ.get("TUNEWISP_BIN", "")
# Every character that INI syntax or a shell gives a meaning, in one password.
PASSWORD = 'a,b;c#d\\e "f" g'
SOURCES_TITLE = "^Tunewisp: Settings$"


pytestmark = pytest.mark.usefixtures("built")


class Keyring:
    """gnome-keyring-daemon's Secret Service on `bus`, its login keyring unlocked."""

    def __init__(self, desktop, bus):
        base = os.path.join(desktop.workdir, "keyring")
        dirs = {name: os.path.join(base, name) for name in ("home", "data", "run")}
        for d in dirs.values():
            os.makedirs(d, mode=0o700, exist_ok=True)
        unlock = os.path.join(base, "unlock")
        with open(unlock, "w") as f:
            f.write("keyring unlock words")
        self.env = dict(bus.env, HOME=dirs["home"], XDG_DATA_HOME=dirs["data"],
                        XDG_RUNTIME_DIR=dirs["run"])

        def owned(_):
            out = bus.run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                          "--object-path", "/org/freedesktop/DBus", "--method",
                          "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets")
            return "true" in out
        # The unlock password on its stdin; exec keeps the PID the daemon's.
        self.proc = desktop.start_helper("gnome-keyring", [
            "sh", "-c", 'exec gnome-keyring-daemon --foreground --unlock --components=secrets < "$0"',
            unlock], self.env, owned, 20, "the keyring on the bus")

    def lookup(self, server):
        result = subprocess.run(["secret-tool", "lookup", "server", "tunewisp", "user",
                                 f"{USER}@http://127.0.0.1:{server.port}"],
                                env=self.env, capture_output=True, text=True, timeout=20)
        return result.stdout


def start(desktop, args=(), bus=None, password=None, env=None):
    # The source's log names each song that plays.
    env = dict(desktop.env, QT_LOGGING_RULES="tunewisp.player.debug=true;tunewisp.source=true", **(env or {}))
    if bus is not None:
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    if password is not None:
        env["TUNEWISP_PASSWORD"] = password
    player = rig.Player(desktop, BINARY, args=args, env=env).start()
    player.window(20)
    return player


def sources_window(desktop):
    found = desktop.windows("--onlyvisible", "--name", SOURCES_TITLE)
    return found[0] if found else None


def focus(desktop, window):
    desktop.xdotool("windowactivate", window)
    rig.wait_until(lambda: desktop.run(["xdotool", "getactivewindow"], check=False).stdout.strip()
                   == str(window), 10, what="the sources window in front")


def open_menu(desktop, player, tries=1):
    """Opens the window's menu with a right click on its picture; `tries` clicks at most,
    2 s apart."""
    x, y = desktop.geometry(player.window())[:2]
    for attempt in range(tries):
        desktop.click(x + 60, y + 60, button=3)
        try:
            rig.wait_until(lambda: menu_windows(desktop, player), 10 if attempt == tries - 1 else 2,
                           what="the menu")
            return
        except TimeoutError:
            if attempt == tries - 1:
                raise


def menu_windows(desktop, player):
    # Wider than the tray icon (22 px in trayer), which is the program's too.
    main = player.window()
    return [w for w in desktop.windows("--onlyvisible", "--classname", "tunewisp")
            if w != main and (desktop.geometry(w) or (0, 0, 1, 1))[2] > 60]


def open_sources(desktop, player, tries=1):
    """Opens the settings window from the window's menu, with its access key."""
    open_menu(desktop, player, tries)
    desktop.key("o")
    window = rig.wait_until(lambda: sources_window(desktop), 10, what="the sources window")
    focus(desktop, window)
    return window


def type_into(desktop, access_key, text):
    """Focuses a field by its label's access key and replaces its text."""
    desktop.key(f"alt+{access_key}")
    desktop.key("ctrl+a", "BackSpace")
    desktop.xdotool("type", "--delay", 30, text)


def log_has(player, text, timeout=20):
    rig.wait_until(lambda: text in player.proc.stderr(), timeout, interval=0.1,
                   what=f"{text!r} on stderr")


def make_song(folder, name, freq=440, buffers=100):
    """A short tone as `folder`/`name` (`buffers` of 1024 samples at 44.1 kHz); made where
    gst-launch's syntax cannot trip on the path."""
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as plain:
        made = os.path.join(plain, "tone.mp3")
        subprocess.run(["gst-launch-1.0", "-q", "audiotestsrc", f"freq={freq}", f"num-buffers={buffers}",
                        "!", "audioconvert", "!", "lamemp3enc", "!", "filesink", f"location={made}"],
                       check=True, timeout=60)
        shutil.copy(made, os.path.join(folder, name))


def files_holding(root, secret):
    holding = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    if secret.encode() in f.read():
                        holding.append(path)
            except OSError:
                pass
    return holding


def test_a_server_chosen_in_the_window_is_tested_kept_in_the_keyring_and_played_after_a_restart(desktop):
    bus = Bus(desktop)
    keyring = Keyring(desktop, bus)
    server = Supysonic(desktop, password=PASSWORD)
    player = start(desktop, bus=bus)
    window = open_sources(desktop, player)

    desktop.key("alt+s")
    type_into(desktop, "a", f"http://127.0.0.1:{server.port}")
    type_into(desktop, "u", USER)
    # A wrong password first: the test says so in words.
    type_into(desktop, "p", "not it")
    desktop.key("alt+t")
    log_has(player, "the server test says: Wrong password")
    type_into(desktop, "p", PASSWORD)
    desktop.key("alt+t")
    log_has(player, "the server test says: Signed in.")
    assert sources_window(desktop) == window  # testing changes nothing yet
    assert not server.requests("getRandomSongs")

    desktop.key("Return")
    rig.wait_until(lambda: server.requests("stream"), 30, what="a song streamed from the server")
    rig.wait_until(lambda: keyring.lookup(server) == PASSWORD, 10, what="the password in the keyring")
    settings = read_settings(desktop)
    assert f"source=subsonic+http://{USER}@127.0.0.1:{server.port}" in settings, settings
    assert "password" not in settings, settings
    assert not files_holding(desktop.env["HOME"], PASSWORD)
    assert PASSWORD not in player.proc.stderr()

    # Again, with the password neither in the environment nor in the file.
    player.proc.stop()
    streamed = len(server.requests("stream"))
    player = start(desktop, bus=bus)
    rig.wait_until(lambda: len(server.requests("stream")) > streamed, 30,
                   what="a song streamed after the restart")


def test_cancel_changes_nothing_and_ok_switches_to_a_folder(desktop, tmp_path):
    write_settings(desktop, "[General]\nvolume=60\n")
    before = read_settings(desktop)
    music = tmp_path / "My music, old; #1"
    make_song(str(music), "from-window.mp3")
    player = start(desktop)
    open_sources(desktop, player)
    desktop.key("alt+m")
    type_into(desktop, "f", str(music))
    desktop.key("Escape")
    rig.wait_until(lambda: sources_window(desktop) is None, 10, what="the window closed")
    assert read_settings(desktop) == before
    assert "now playing from" not in player.proc.stderr()

    # A folder that is not there is refused in the window, which stays open.
    open_sources(desktop, player)
    desktop.key("alt+m")
    type_into(desktop, "f", str(tmp_path / "nowhere"))
    desktop.key("Return")
    type_into(desktop, "f", str(music))
    desktop.key("Return")
    rig.wait_until(lambda: sources_window(desktop) is None, 10, what="the window closed")
    assert player.proc.stderr().count("now playing from") == 1
    log_has(player, "song change: from-window")
    assert f"source={music}\n" in read_settings(desktop)
    assert "volume=60" in read_settings(desktop)


def start_on_a_long_song(desktop, tmp_path, settings="", **start_args):
    """The program (start() with `start_args`) on a folder of one song of about 30 s, once it
    plays, and its settings window open."""
    music = tmp_path / "music"
    make_song(str(music), "long.mp3", buffers=1300)
    write_settings(desktop, f"[General]\nsource={music}\n{settings}")
    player = start(desktop, **start_args)
    log_has(player, "song change: long")
    open_sources(desktop, player)
    return player


def test_ok_with_the_source_that_plays_leaves_its_song_alone(desktop, tmp_path):
    player = start_on_a_long_song(desktop, tmp_path)
    desktop.key("Return")
    rig.wait_until(lambda: sources_window(desktop) is None, 10, what="the window closed")
    log_has(player, "now playing from")
    time.sleep(2)
    assert player.proc.stderr().count("song change:") == 1, player.proc.stderr()


@pytest.mark.parametrize("name", [
    "rock,pop", "a;b", "#1 hits", "back\\slash", "two  spaces", 'say "hi"', "it's"])
def test_a_folder_typed_in_the_settings_file_means_what_it_says(desktop, tmp_path, name):
    music = tmp_path / name
    make_song(str(music), "from-settings.mp3")
    # The way a person types it: no quotes, no escapes.
    write_settings(desktop, f"[General]\nsource={music}\n")
    player = start(desktop)
    log_has(player, "song change: from-settings")
    assert "nothing to play" not in player.proc.stderr()


def test_a_password_typed_in_the_settings_file_means_what_it_says(desktop):
    # No session bus: no keyring, so the password stays in the file.
    server = Supysonic(desktop, password=PASSWORD)
    write_settings(desktop, f"[General]\nsource={server.source()}\npassword={PASSWORD}\n")
    start(desktop)
    rig.wait_until(lambda: server.requests("stream"), 30, what="a song streamed from the server")
    assert f"password={PASSWORD}\n" in read_settings(desktop)
    assert os.stat(settings_path(desktop)).st_mode & 0o077 == 0


def test_a_bad_settings_file_opens_the_window_beside_the_player_and_says_why(desktop):
    write_settings(desktop, "[General]\nsource=ftp://nas\ncolour=red\n[Looks]\ntheme=dark\n")
    player = start(desktop)
    window = rig.wait_until(lambda: sources_window(desktop), 20, what="the sources window")
    # Beside the player's window (centred at a first start), not over its hint; the
    # window manager's frame (a title bar) around it too.
    px, py, pw, ph = desktop.geometry(player.window())[:4]
    time.sleep(0.5)  # the window manager places the window once it is mapped
    x, y, w, h = desktop.geometry(window)[:4]
    frame = 30
    assert x >= px + pw or x + w <= px or y - frame >= py + ph or y + h <= py, \
        ((x, y, w, h), (px, py, pw, ph))
    log_has(player, 'nothing to play: Settings: cannot use source "ftp://nas": unknown kind of source "ftp"')
    err = player.proc.stderr()
    assert settings_path(desktop) in err, err
    assert err.count('"colour"') == 1 and err.count('"Looks/theme"') == 1, err
    assert player.proc.alive()


def test_the_server_test_says_what_went_wrong_in_words_and_a_bare_address_is_https(desktop):
    bus = Bus(desktop)
    accessible = Accessibility(desktop, bus)
    with socket.socket() as s:  # a port where nothing listens once it is closed again
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    player = start(desktop, bus=bus, env=ACCESSIBLE_ENV)
    open_sources(desktop, player)
    desktop.key("alt+s")
    type_into(desktop, "a", f"127.0.0.1:{port}")
    type_into(desktop, "u", USER)
    type_into(desktop, "p", "pw")
    desktop.key("alt+t")
    texts = accessible.wait_for(
        lambda t: ("label", f"Cannot reach 127.0.0.1:{port}: nothing answers there.") in t, 30,
        what="the test's result in words")
    assert ("label", f"No http:// or https:// given: taken as https://127.0.0.1:{port}") in texts, texts


def quiet_log_length(server, quiet=1.0, timeout=10.0):
    """The length of the server's log once nothing was added to it for `quiet` seconds: a
    request an earlier run made just before it ended is logged when the server has answered."""
    length, since, start_at = len(server.log()), time.monotonic(), time.monotonic()
    while time.monotonic() - start_at < timeout:
        time.sleep(0.2)
        now = len(server.log())
        if now != length:
            length, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            break
    return length


def expect_nothing_sent(desktop, server, bus, says):
    """Starts the program on `server` with the keyring of `bus`: the title says the keyring
    `says` so, and the server is asked nothing, neither then nor at the retries."""
    asked = quiet_log_length(server)
    player = start(desktop, args=["--source", server.source()], bus=bus)
    log_has(player, f"No songs: the keyring {says}; no password was sent for {USER} at 127.0.0.1:{server.port}",
            timeout=60)
    time.sleep(3)  # two retries of the song change
    assert server.log()[asked:] == []


def test_a_locked_keyring_sends_the_server_nothing_and_says_so(desktop):
    server = Supysonic(desktop, password=PASSWORD)
    bus = Bus(desktop)
    keyring = Keyring(desktop, bus)
    # A first run moves the settings file's password into the keyring, which is then locked.
    write_settings(desktop, f"[General]\nsource={server.source()}\npassword={PASSWORD}\n")
    first = start(desktop, bus=bus)
    key = f"{USER}@http://127.0.0.1:{server.port}/"
    rig.wait_until(lambda: subprocess.run(["secret-tool", "lookup", "server", "tunewisp", "user", key],
                                          env=keyring.env, capture_output=True, text=True,
                                          timeout=20).stdout == PASSWORD,
                   20, what="the password in the keyring")
    first.proc.stop()
    bus.run("gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
            "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
            "['/org/freedesktop/secrets/collection/login']")
    expect_nothing_sent(desktop, server, bus, "is locked")


# Owns the Secret Service's name and never reads the bus again: every call waits for good.
SILENT_SECRET_SERVICE = """
import sys, time
import dbus
bus = dbus.bus.BusConnection(sys.argv[1])
bus.request_name("org.freedesktop.secrets")
print("ready", flush=True)
time.sleep(600)
"""


def test_a_keyring_that_does_not_answer_sends_the_server_nothing_and_says_so(desktop):
    server = Supysonic(desktop, password=PASSWORD)
    bus = Bus(desktop)
    silent = desktop.start_helper("silent-keyring", ["/usr/bin/python3", "-c", SILENT_SECRET_SERVICE, bus.address],
                                  bus.env, lambda proc: "ready" in open(proc.stdout_path).read(), 20,
                                  "the silent keyring on the bus")
    expect_nothing_sent(desktop, server, bus, "does not answer")
    assert silent.alive()
