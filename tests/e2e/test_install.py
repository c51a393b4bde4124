"""Installation: `cmake --install` and the Debian package, from the build of the program
under test (the build folder holding TUNEWISP_BIN)."""

import os
import re
import subprocess

import pytest

import rig

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE_URL = os.environ.get("TUNEWISP_SERVICE_URL", "http://127.0.0.1:18517/random")
BINARY = os.environ.get("TUNEWISP_BIN", "")
ICON_SIZES = (16, 32, 48, 64, 128, 256)


@pytest.fixture(scope="module")
def build_dir():
    build = os.path.dirname(os.path.dirname(os.path.abspath(BINARY))) if BINARY else ""
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        pytest.skip("TUNEWISP_BIN does not lie in a CMake build folder")
    return build


def run(*argv, **kwargs):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=300,
                          check=True, **kwargs).stdout


def desktop_entry(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "[Desktop Entry]"
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def check_tree(root, prefix):
    """The files a desktop looks for, under `root` + `prefix`, and that they agree."""
    share = os.path.join(root + prefix, "share")
    binary = os.path.join(root + prefix, "bin", "tunewisp")
    assert os.access(binary, os.X_OK)
    entry = desktop_entry(os.path.join(share, "applications", "tunewisp.desktop"))
    assert (entry["Type"], entry["Name"], entry["Exec"], entry["Icon"]) == \
        ("Application", "Tunewisp", "tunewisp", "tunewisp")
    for size in ICON_SIZES:
        assert os.path.isfile(os.path.join(share, "icons", "hicolor", f"{size}x{size}",
                                           "apps", "tunewisp.png"))
    assert os.path.isfile(os.path.join(share, "icons", "hicolor", "scalable", "apps",
                                       "tunewisp.svg"))
    # Started from the menu only: nothing in any autostart folder.
    autostart = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files
                 if "autostart" in d]
    assert autostart == []
    # The software-centre description, its launcher and its icon, as AppStream checks them.
    out = subprocess.run(["appstreamcli", "validate-tree", "--no-net", "--explain", root],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stdout + out.stderr
    assert "metainfo.xml" in out.stdout, "no metainfo file was found"


def test_cmake_install_puts_everything_where_a_desktop_finds_it(build_dir, tmp_path):
    prefix = str(tmp_path / "prefix")
    run("cmake", "--install", build_dir, "--prefix", prefix)
    check_tree(prefix, "")


def test_the_debian_package_installs_and_its_program_starts(build_dir, tmp_path, desktop,
                                                            catalogues, request):
    out = tmp_path / "packages"
    run("cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
        "-B", str(out))
    debs = sorted(out.glob("tunewisp_*.deb"))
    assert len(debs) == 1, list(out.iterdir())
    deb = str(debs[0])

    # Its dependencies are Debian's own runtime packages, all present on this machine.
    control = run("dpkg-deb", "--field", deb, "Package", "Depends")
    fields = dict(re.findall(r"^(\w+): (.*)$", control, re.M))
    assert fields["Package"] == "tunewisp"
    names = [re.match(r"[a-z0-9.+-]+", d.strip()).group(0) for d in fields["Depends"].split(",")]
    for wanted in ("libqt6widgets6", "libqt6dbus6", "libgstreamer1.0-0", "libcurl4",
                   "gstreamer1.0-plugins-good"):
        assert wanted in names, fields["Depends"]
    for name in names:
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name],
                                capture_output=True, text=True).stdout
        assert status.endswith("installed"), f"{name} is not a Debian package here"

    root = str(tmp_path / "root")
    run("dpkg", "-x", deb, root)
    check_tree(root, "/usr")

    # The installed program, started once on the desktop, plays its first song.
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    player = rig.Player(desktop, os.path.join(root, "usr", "bin", "tunewisp")).start()
    session = rig.Session(desktop, service, catalogue, player)
    request.node.e2e_session = session
    session.first_song()
    assert len(player.top_level_windows()) == 1
