"""Signing in to a Subsonic server by API key: tools/subsonic_standin.py with --api-key (127.0.0.1
only), which lists apiKeyAuthentication among its OpenSubsonic extensions and refuses every
other way of signing in, its songs a generated tone. The program is started on the server
named without a user; the key comes from a real keyring (gnome-keyring-daemon on the test's
own session bus) or from TUNEWISP_API_KEY, and must show nowhere but in the requests to the
server: not in the program's log, its MPRIS properties, its command line or its environment.
"""

import json
import os
import subprocess
import urllib.parse
import urllib.request

import pytest

import rig
from accessibility import ENV as ACCESSIBLE_ENV, Accessibility
from test_mpris import Bus
from test_sources import Keyring, log_has, make_song, open_sources, read_settings, type_into
from test_sources import start as start_with_bus
from test_subsonic import SOURCE_DIR, assert_no_secret, first_line_port, published

BINARY = os.environ.get("TUNEWISP_BIN", "")
KEY = "k3y+/=&;#é-0123456789abcdef"
TONE = 440.0

pytestmark = pytest.mark.usefixtures("built")


class KeyServer:
    """The stand-in signing in by KEY only, streaming a tone for each of its three songs."""

    def __init__(self, desktop):
        folder = os.path.join(desktop.workdir, "keyserver")
        make_song(folder, "tone.mp3", freq=int(TONE), buffers=300)  # about 7 s
        self.proc = desktop._start("standin", [
            "/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "subsonic_standin.py"),
            "--api-key", KEY, "--songs", "3", "--stream-file", os.path.join(folder, "tone.mp3")])
        self.port = first_line_port(self.proc, 20, "the stand-in")

    def source(self):
        return f"subsonic+http://127.0.0.1:{self.port}/"

    def log(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/_control/log", timeout=10) as r:
            return json.load(r)


def start(desktop, server, bus, env):
    # Every log line the program writes, debug included, is searched for the key.
    env = dict(desktop.env, DBUS_SESSION_BUS_ADDRESS=bus.address, QT_LOGGING_RULES="tunewisp.*.debug=true",
               **env)
    player = rig.Player(desktop, BINARY, args=["--source", server.source()], env=env).start()
    player.window(20)
    return player


def assert_the_key_shows_nowhere(player, bus):
    secrets = {KEY, urllib.parse.quote(KEY, safe=""), urllib.parse.quote_plus(KEY)}
    assert_no_secret(player.proc.stderr(), secrets, "the program's log")
    assert_no_secret(published(bus), secrets, "the MPRIS properties")
    assert_no_secret(bus.signals(), secrets, "the MPRIS property changes")
    for name in ("cmdline", "environ"):
        with open(f"/proc/{player.proc.pid}/{name}", "rb") as f:
            assert_no_secret(f.read().decode("utf-8", "replace"), secrets, f"/proc/PID/{name}")


@pytest.mark.parametrize("kept", ["keyring", "environment"])
def test_a_server_named_without_a_user_plays_by_api_key_and_the_key_shows_nowhere(desktop, kept):
    server = KeyServer(desktop)
    bus = Bus(desktop)
    env = {}
    if kept == "keyring":
        keyring = Keyring(desktop, bus)
        # Filed as QtKeychain files a secret: its schema, the program as the server, the
        # secret's name as the user.
        subprocess.run(["secret-tool", "store", "--label", "Tunewisp", "xdg:schema", "org.qt.keychain",
                        "type", "plaintext", "server", "tunewisp", "user",
                        f"API key for http://127.0.0.1:{server.port}/"],
                       input=KEY, env=keyring.env, check=True, text=True, timeout=20)
    else:
        env = {"TUNEWISP_API_KEY": KEY}
    mark = desktop.recording_mark()
    player = start(desktop, server, bus, env)

    rig.wait_until(lambda: rig.steady_tones(desktop.heard(mark), [TONE]), 20, interval=0.25,
                   what="the server's song heard")
    rig.wait_until(lambda: bus.playerctl("status") == "Playing", 10, interval=0.2, what="MPRIS playing")
    log = server.log()
    signed = [r for r in log if r["method"] != "getOpenSubsonicExtensions"]
    assert {"ping", "getRandomSongs", "stream"} <= {r["method"] for r in signed}, log
    # Every request but the public list of extensions signs in by the key, and by nothing else.
    for request in signed:
        assert request["auth"] == "key" and request["ok"], request
        assert not {"u", "t", "s", "p"} & set(request["query"]), request
    assert_the_key_shows_nowhere(player, bus)


def test_a_key_the_server_refuses_is_said_in_words_and_nothing_plays(desktop):
    server = KeyServer(desktop)
    bus = Bus(desktop)
    player = start(desktop, server, bus, {"TUNEWISP_API_KEY": "not-" + KEY})
    rig.wait_until(lambda: "No songs: the server refused the API key" in player.proc.stderr(), 20,
                   interval=0.2, what="the refusal on stderr")
    assert player.proc.alive()
    assert not [r for r in server.log() if r["method"] == "stream"]
    assert_the_key_shows_nowhere(player, bus)


def test_the_settings_window_offers_the_key_in_place_of_user_and_password_and_keeps_it(desktop):
    server = KeyServer(desktop)
    bus = Bus(desktop)
    keyring = Keyring(desktop, bus)
    accessible = Accessibility(desktop, bus)
    player = start_with_bus(desktop, bus=bus, env=ACCESSIBLE_ENV)
    open_sources(desktop, player)
    desktop.key("alt+s")
    type_into(desktop, "a", f"http://127.0.0.1:{server.port}")
    type_into(desktop, "u", "alice")
    type_into(desktop, "p", "a password")
    desktop.key("alt+t")
    log_has(player, "the server test says: 127.0.0.1:%d takes no password, only an API key" % server.port)
    # "API key": the user's field goes grey, the password's becomes the key's, once the
    # button's click (animated by its access key) has landed.
    desktop.key("alt+i")
    accessible.wait_for(lambda texts: ("label", "API key:") in texts, 10, "the key's field")
    type_into(desktop, "p", KEY)
    desktop.key("alt+t")
    log_has(player, "the server test says: Signed in.")
    desktop.key("Return")

    rig.wait_until(lambda: [r for r in server.log() if r["method"] == "stream" and r["auth"] == "key"], 20,
                   what="a song streamed by key")
    lookup = ["secret-tool", "lookup", "server", "tunewisp", "user", f"API key for http://127.0.0.1:{server.port}"]
    rig.wait_until(lambda: subprocess.run(lookup, env=keyring.env, capture_output=True, text=True,
                                          timeout=20).stdout == KEY, 10, what="the key in the keyring")
    settings = read_settings(desktop)
    assert f"source=subsonic+http://127.0.0.1:{server.port}\n" in settings, settings
    assert KEY not in settings and "api-key" not in settings, settings
    assert_the_key_shows_nowhere(player, bus)
