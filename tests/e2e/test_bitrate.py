"""A bitrate that fits the network: Debian's supysonic (tools/run_supysonic.py, which converts
songs asked for at a lower bitrate) is asked for every song at the settings' max-bitrate and
format, and at metered-bitrate once NetworkManager says the network is metered. The program
gets a system bus of the test's own, where a stand-in of NetworkManager
(network_manager.py) owns its name, as DBUS_SYSTEM_BUS_ADDRESS.
"""

import os
import sys

import pytest

import longrun
import rig
from test_subsonic import BINARY, PASSWORD, SOURCE_DIR, Supysonic

HERE = os.path.dirname(os.path.abspath(__file__))
NM_METERED_YES, NM_METERED_NO = 1, 2


@pytest.fixture
def server(desktop):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")
    return Supysonic(desktop)


class NetworkManager:
    """The stand-in on a bus of the test's own, ended with the desktop."""

    def __init__(self, desktop, metered):
        self.bus = longrun.SessionBus(desktop)
        self.desktop = desktop
        desktop.start_helper("network-manager", [sys.executable, os.path.join(HERE, "network_manager.py"),
                                                 self.bus.address, str(metered)],
                             desktop.env, lambda p: "ready" in open(p.stdout_path).read(), 10,
                             "the NetworkManager stand-in")

    def set_metered(self, metered):
        self.desktop.run(["gdbus", "call", "--address", self.bus.address, "--dest",
                          "org.freedesktop.NetworkManager", "--object-path",
                          "/org/freedesktop/NetworkManager", "--method",
                          "org.tunewisp.test.NetworkManager.SetMetered", str(metered)])


def start_player(desktop, server, system_bus=None):
    env = dict(desktop.env, TUNEWISP_PASSWORD=PASSWORD)
    if system_bus:
        env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus
    player = rig.Player(desktop, BINARY, args=["--source", server.source()], env=env).start()
    return player, player.window(20)


def streamed(server):
    """The bitrate and format asked for by every stream request so far, oldest first."""
    return [(r["query"].get("maxBitRate", [None])[0], r["query"].get("format", [None])[0])
            for r in server.requests("stream")]


def next_song(desktop, window, server):
    """Clicks for the next song and waits for its stream request."""
    before = len(server.requests("stream"))
    x, y = desktop.geometry(window)[:2]
    desktop.click(x + 60, y + 90)
    rig.wait_until(lambda: len(server.requests("stream")) > before, 20, what="the next song's stream")


def held_song_asked_again(server, before):
    """Waits until the song held ready has been read anew (getSong) since `before` of them."""
    rig.wait_until(lambda: len(server.requests("getSong")) > before, 20,
                   what="the song held ready asked for anew")


def test_every_stream_asks_for_the_settings_bitrate_and_format_and_a_change_holds_from_the_next_song(
        desktop, server):
    rig.write_settings(desktop, "[General]\nmax-bitrate=96\nformat=MP3\n")
    mark = desktop.recording_mark()
    player, window = start_player(desktop, server)
    # The song plays as the server converted it.
    rig.wait_until(lambda: rig.steady_tones(desktop.heard(mark), server.tones), 20, interval=0.25,
                   what="a converted song heard")
    assert streamed(server) and set(streamed(server)) == {("96", "mp3")}, streamed(server)

    again = len(server.requests("getSong"))
    rig.write_settings(desktop, "[General]\nmax-bitrate=0\n")
    held_song_asked_again(server, again)
    assert set(streamed(server)) == {("96", "mp3")}, "the song that plays was asked for again"
    next_song(desktop, window, server)
    assert streamed(server)[-1] == (None, None), streamed(server)
    assert player.proc.alive()


def test_on_a_metered_network_the_next_song_is_asked_for_at_the_metered_bitrate(desktop, server):
    network = NetworkManager(desktop, NM_METERED_NO)
    player, window = start_player(desktop, server, network.bus.address)
    rig.wait_until(lambda: server.requests("stream"), 20, what="a song from the server")
    assert set(streamed(server)) == {(None, None)}, streamed(server)

    again = len(server.requests("getSong"))
    network.set_metered(NM_METERED_YES)
    held_song_asked_again(server, again)
    next_song(desktop, window, server)
    assert streamed(server)[-1] == ("128", None), streamed(server)

    again = len(server.requests("getSong"))
    network.set_metered(NM_METERED_NO)
    held_song_asked_again(server, again)
    next_song(desktop, window, server)
    assert streamed(server)[-1] == (None, None), streamed(server)
    assert player.proc.alive()
    network.bus.close()
