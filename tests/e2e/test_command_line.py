"""The command line and the settings file."""

import os
import re
import socket
import subprocess

import pytest

import rig
from conftest import BINARY, SERVICE_URL, SOURCE_DIR


def run(args, config_home):
    """The program with `args`, with no display at all."""
    if not BINARY:
        pytest.skip("TUNEWISP_BIN does not name the built program")
    env = dict(os.environ, XDG_CONFIG_HOME=str(config_home))
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    return subprocess.run([BINARY, *args], env=env, capture_output=True, text=True, timeout=20)


@pytest.mark.parametrize("args", [
    ["--bogus"], ["-z"], ["--source"], ["--source", "ftp://files.example/music"],
    ["--source", "http://"], ["--source", "http://exa mple/random"],
    ["--source", "subsonic+https://music.example/?u=alice"], ["stray"]],
    ids=lambda a: " ".join(a))
def test_a_bad_command_line_says_why_in_one_line_and_ends_with_code_2(args, tmp_path):
    result = run(args, tmp_path)
    assert result.returncode == 2, result
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("tunewisp: "), result.stderr


def test_version_and_help_need_no_display(tmp_path):
    version = run(["--version"], tmp_path)
    assert version.returncode == 0 and version.stderr == ""
    assert re.fullmatch(r"tunewisp \d+\.\d+\.\d+\n", version.stdout), version.stdout
    for option in ("--help", "-h"):
        shown = run([option], tmp_path)
        assert shown.returncode == 0 and shown.stderr == ""
        assert shown.stdout.startswith("Usage: tunewisp [options]")
        assert "--source <SOURCE>" in shown.stdout


class ArgsPlayer(rig.Player):
    def __init__(self, desktop, binary, args):
        super().__init__(desktop, binary)
        self.args = args

    def start(self):
        self.proc = self.desktop._start("tunewisp", [self.binary, *self.args])
        return self


def test_the_command_lines_source_is_used_over_the_settings_file(desktop, catalogues):
    if not BINARY:
        pytest.skip("TUNEWISP_BIN does not name the built program")
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        dead = s.getsockname()[1]
    conf = os.path.join(desktop.env["XDG_CONFIG_HOME"], "tunewisp", "tunewisp.conf")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    with open(conf, "w") as f:
        f.write(f"[General]\nsource=http://127.0.0.1:{dead}/random\n")
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()

    # The settings file alone: its service, which is not there.
    alone = ArgsPlayer(desktop, BINARY, []).start()
    rig.wait_until(lambda: f"cannot reach 127.0.0.1:{dead}" in alone.proc.stderr(), 15,
                   what="the settings' source to be tried")
    alone.proc.stop()
    assert not service.lookups()

    # The command line's source wins for this run.
    app = rig.Session(desktop, service, catalogue,
                      ArgsPlayer(desktop, BINARY, ["--source", SERVICE_URL]).start())
    app.first_song()
    assert f"127.0.0.1:{dead}" not in app.player.proc.stderr()
