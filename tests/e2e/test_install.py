"""Installation: `cmake --install` and the Debian package, from the build of the program
under test (the build folder holding TUNEWISP_BIN)."""

import gzip
import os
import re
import struct
import subprocess
import xml.etree.ElementTree as ET

import pytest

import rig

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVICE_URL = os.environ.get("TUNEWISP_SERVICE_URL", "http://127.0.0.1:18517/random")
BINARY = os.environ.get("TUNEWISP_BIN", "")
ICON_SIZES = (16, 32, 48, 64, 128, 256)
METAINFO = os.path.join(SOURCE_DIR, "resources", "linux", "io.github.tunewisp.Tunewisp.metainfo.xml")
DESKTOP_ENTRY = os.path.join(SOURCE_DIR, "resources", "linux", "tunewisp.desktop")
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


@pytest.fixture(scope="module")
def build_dir():
    build = os.path.dirname(os.path.dirname(os.path.abspath(BINARY))) if BINARY else ""
    if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
        pytest.skip("TUNEWISP_BIN does not lie in a CMake build folder")
    return build


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        m = re.search(rf"^{name}:\w+=(.*)$", f.read(), re.M)
    assert m, f"{name} is not in the CMake cache"
    return m.group(1)


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Tunewisp VERSION ([0-9.]+)", f.read()).group(1)


def run(*argv, **kwargs):
    return subprocess.run(list(argv), capture_output=True, text=True, timeout=300,
                          check=True, **kwargs).stdout


def desktop_entry(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    assert lines[0] == "[Desktop Entry]"
    return dict(line.split("=", 1) for line in lines[1:] if "=" in line)


def gunzip_reproducible(path):
    """The text of a gzip file that Debian accepts: maximum compression and no file name
    or time stamp in its header, so that every build gives the same bytes."""
    with open(path, "rb") as f:
        data = f.read()
    magic, method, flags, mtime, extra = struct.unpack("<HBBIB", data[:9])
    assert (magic, method) == (0x8b1f, 8), f"{path} is not gzip"
    assert flags & 0x08 == 0, f"{path} stores a file name"
    assert mtime == 0, f"{path} stores a time stamp"
    assert extra == 2, f"{path} is not compressed with -9"
    return gzip.decompress(data).decode("utf-8")


def license_text():
    """The permission notice and the disclaimer of LICENSE, without its title and
    copyright line."""
    with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as f:
        title, copyright_line, body = f.read().split("\n\n", 2)
    assert title == "MIT License"
    assert re.fullmatch(r"Copyright \(c\) 2026 the Tunewisp developers", copyright_line)
    return body.strip()


def check_copyright(path):
    """Debian's machine-readable copyright file: every file under MIT, with LICENSE's text."""
    with open(path, encoding="utf-8") as f:
        paragraphs = [p for p in f.read().split("\n\n") if p.strip()]

    def fields(paragraph):
        out, key = {}, None
        for line in paragraph.splitlines():
            if line.startswith(" "):
                out[key] += "\n" + line[1:]
            else:
                key, value = line.split(":", 1)
                out[key] = value.strip()
        return out
    header, *rest = [fields(p) for p in paragraphs]
    assert header["Format"] == "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
    assert header["Upstream-Name"] == "Tunewisp"
    files = [p for p in rest if "Files" in p]
    assert [(p["Files"], p["License"]) for p in files] == [("*", "MIT")]
    assert "the Tunewisp developers" in files[0]["Copyright"]
    licenses = [p["License"] for p in rest if "Files" not in p]
    assert len(licenses) == 1
    name, text = licenses[0].split("\n", 1)
    assert name == "MIT"
    # A line holding only "." stands for an empty line.
    assert re.sub(r"^\.$", "", text, flags=re.M) == license_text()


def check_changelog(path, version, maintainer, tmp_path):
    """The changelog as dpkg reads it: this version, signed by the build's maintainer."""
    plain = tmp_path / "changelog"
    plain.write_text(gunzip_reproducible(path), encoding="utf-8")
    parsed = dict(re.findall(r"^(\w+): (.*)$", run("dpkg-parsechangelog", "-l", str(plain)), re.M))
    assert (parsed["Source"], parsed["Version"], parsed["Maintainer"]) == \
        ("tunewisp", version, maintainer)


def english_captions():
    """The menu's English captions by their Chinese ones, from the program's catalogue."""
    catalogue = ET.parse(os.path.join(SOURCE_DIR, "resources", "translations", "tunewisp_en.ts"))
    return {m.findtext("source"): m.findtext("translation") for m in catalogue.iter("message")}


def readme_promises():
    """What the README tells a user of the menu, the window's keys and the settings keys."""
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        readme = f.read()

    def table(header):
        rows = re.search(rf"^{re.escape(header)}\n\|[-|]+\|\n((?:\|.*\n)+)", readme, re.M).group(1)
        return [[cell.strip() for cell in row.strip("|").split("|")] for row in rows.splitlines()]
    english = english_captions()
    menu, keys = [], []
    for item, key, _ in table("| item | key on the window | what it does |"):
        # "Settings (&O)…" is named "Settings…": an access key that is no letter of the
        # word stands in brackets on the menu only.
        menu += [re.sub(r" ?\(&\w\)", "", english[caption]).replace("&", "")
                 for caption in item.split(" / ") if caption]
        keys += [k for k in key.split(", ") if k]
    settings = {re.fullmatch(r"`([a-z-]+)`", row[0]).group(1)
                for row in table("| key | values | default | what it does |")}
    for block in re.findall(r"```ini\n(.*?)```", readme, re.S):
        settings |= set(re.findall(r"^([a-z-]+)=", block, re.M))
    return menu, keys, settings


def check_man_page_follows_readme(text):
    """The manual page names every menu item, key and settings key that the README does."""
    text = re.sub(r"\u2010\n\s*", "", text)  # words that man hyphenated at a line's end
    flat = re.sub(r"\s+", " ", text)
    menu, keys, settings = readme_promises()
    assert {"Pause", "Settings…"} <= set(menu) and {"Left", "Right", "Space"} <= set(keys), (menu, keys)
    assert {"volume", "notify", "password", "allow-plain-password"} <= settings, settings
    items = re.search(r"opens the menu, whose items are [^:]*: (.*?)\. ", flat)
    assert items, "the manual page does not list the menu's items"
    assert re.split(r", | or ", items.group(1)) == menu, (items.group(1), menu)
    for key in keys:
        assert re.search(rf"(?<![\w+]){re.escape(key)}(?![\w+])", flat), \
            f"the manual page does not name the {key} key"
    files = text[text.index("\nFILES\n"):text.index("\nENVIRONMENT\n")]
    for key in settings:
        # Each key heads its own paragraph of the settings file's list.
        assert re.search(rf"^ +{re.escape(key)}(\n| {{2,}}| [A-Z])", files, re.M), \
            f"the manual page does not describe the settings key {key}"


def check_man_page(path, version):
    text = gunzip_reproducible(path)
    assert "@" + "PROJECT_VERSION@" not in text
    assert re.search(rf'^\.TH TUNEWISP 1 "[0-9-]+" "Tunewisp {re.escape(version)}"', text, re.M)
    # man renders it without a complaint from groff, and every section a reader looks for
    # is there.
    out = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", path], capture_output=True,
                         text=True, timeout=60, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
    assert out.returncode == 0 and out.stderr == "", out.stderr
    for section in ("NAME", "SYNOPSIS", "OPTIONS", "SOURCES", "FILES", "ENVIRONMENT",
                    "EXIT STATUS"):
        assert re.search(rf"^{section}$", out.stdout, re.M), f"no {section} section"
    for word in ("--source", "--help", "--version", "tunewisp.conf", "subsonic+https://",
                 "file:///", "TUNEWISP_PASSWORD", "TUNEWISP_API_KEY", "XDG_CONFIG_HOME", "QT_LOGGING_RULES",
                 "https_proxy", "XDG_MUSIC_DIR", "user-dirs.dirs", "notify"):
        assert word in out.stdout, f"the manual page does not mention {word}"
    check_man_page_follows_readme(out.stdout)


def check_tree(root, prefix, build, tmp_path):
    """The files a desktop and a distribution look for, under `root` + `prefix`, and that
    they agree with each other and with the build."""
    version = cache_value(build, "CMAKE_PROJECT_VERSION")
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
    check_man_page(os.path.join(share, "man", "man1", "tunewisp.1.gz"), version)
    doc = os.path.join(share, "doc", "tunewisp")
    check_copyright(os.path.join(doc, "copyright"))
    check_changelog(os.path.join(doc, "changelog.gz"), version,
                    cache_value(build, "TUNEWISP_MAINTAINER"), tmp_path)


def test_cmake_install_puts_everything_where_a_desktop_finds_it(build_dir, tmp_path):
    prefix = str(tmp_path / "prefix")
    run("cmake", "--install", build_dir, "--prefix", prefix)
    check_tree(prefix, "", build_dir, tmp_path)


def test_the_debian_package_installs_and_its_program_starts(build_dir, tmp_path, desktop,
                                                            catalogues, request):
    out = tmp_path / "packages"
    run("cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
        "-B", str(out))
    debs = sorted(out.glob("tunewisp_*.deb"))
    assert len(debs) == 1, list(out.iterdir())
    deb = str(debs[0])

    # Its dependencies are Debian's own runtime packages, all present on this machine.
    control = run("dpkg-deb", "--field", deb, "Package", "Version", "Maintainer", "Depends")
    fields = dict(re.findall(r"^(\w+): (.*)$", control, re.M))
    assert (fields["Package"], fields["Version"], fields["Maintainer"]) == \
        ("tunewisp", cache_value(build_dir, "CMAKE_PROJECT_VERSION"),
         cache_value(build_dir, "TUNEWISP_MAINTAINER"))
    names = [re.match(r"[a-z0-9.+-]+", d.strip()).group(0) for d in fields["Depends"].split(",")]
    for wanted in ("libqt6widgets6", "libqt6dbus6", "libgstreamer1.0-0",
                   "gstreamer1.0-plugins-good", "libqt6keychain1", "libsecret-1-0",
                   "qt6-translations-l10n", "fonts-dejavu-core"):
        assert wanted in names, fields["Depends"]
    # libcurl's package is named after the TLS library it is built with.
    assert any(re.fullmatch(r"libcurl(4|3-gnutls|3-nss)", n) for n in names), fields["Depends"]
    for name in names:
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", name],
                                capture_output=True, text=True).stdout
        assert status.endswith("installed"), f"{name} is not a Debian package here"

    root = str(tmp_path / "root")
    run("dpkg", "-x", deb, root)
    check_tree(root, "/usr", build_dir, tmp_path)

    # The installed program, started once on the desktop, plays its first song.
    catalogue = catalogues["long"]
    service = rig.SongService(desktop, SOURCE_DIR, catalogue.path, SERVICE_URL).start()
    player = rig.Player(desktop, os.path.join(root, "usr", "bin", "tunewisp")).start()
    session = rig.Session(desktop, service, catalogue, player)
    request.node.e2e_session = session
    session.first_song()
    assert len(player.top_level_windows()) == 1


@pytest.mark.parametrize("maintainer, accepted", [
    ("Tunewisp developers <tunewisp@example.org>", True),
    ("Ann Packager <ann.packager@mail.example.net>", True),
    ("张三 <zhang@example.cn>", True),
    ("Ann Packager", False),
    ("ann@example.net", False),
    ("<ann@example.net>", False),
    ("Ann Packager <ann>", False),
    ("Ann Packager<ann@example.net>", False),
    ("Ann Packager <ann@example.net> extra", False),
])
def test_the_maintainer_setting_takes_only_a_name_and_an_address(maintainer, accepted, tmp_path):
    build = tmp_path / "build"
    out = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", str(build), "-DTUNEWISP_BUILD_TESTS=OFF",
                          f"-DTUNEWISP_MAINTAINER={maintainer}"],
                         capture_output=True, text=True, timeout=300)
    if not accepted:
        assert out.returncode != 0
        assert "TUNEWISP_MAINTAINER must read" in out.stderr, out.stderr
        return
    assert out.returncode == 0, out.stderr
    # It reaches the package's control file and the changelog's signature.
    with open(build / "CPackConfig.cmake", encoding="utf-8") as f:
        assert f'set(CPACK_DEBIAN_PACKAGE_MAINTAINER "{maintainer}")' in f.read()
    with open(build / "app" / "doc" / "changelog", encoding="utf-8") as f:
        assert f"\n -- {maintainer}  " in f.read()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def test_the_software_centre_description_matches_the_release_and_the_repository():
    component = ET.parse(METAINFO).getroot()
    # The newest release is the version being built, and says what it brings.
    release = component.find("releases/release")
    assert release.get("version") == project_version()
    assert release.find("description/p").text.strip()
    # The screenshot is the one kept in the repository, at the size it declares.
    image = component.find("screenshots/screenshot/image")
    path = re.fullmatch(r"https://raw\.githubusercontent\.com/[^/]+/[^/]+/[^/]+/(.+)",
                        image.text).group(1)
    assert png_size(os.path.join(SOURCE_DIR, path)) == \
        (int(image.get("width")), int(image.get("height")))
    # Chinese for every text a software centre shows, paragraph for paragraph.
    for tag in ("name", "summary", "developer/name", "screenshots/screenshot/caption"):
        langs = [e.get(XML_LANG) for e in component.findall(tag)]
        assert langs == [None, "zh_CN"], tag
    paragraphs = [p.get(XML_LANG) for p in component.findall("description/p")]
    assert paragraphs.count(None) == paragraphs.count("zh_CN") > 0, paragraphs
    # The launcher entry carries the same languages.
    entry = desktop_entry(DESKTOP_ENTRY)
    for key in ("Name", "GenericName", "Comment"):
        assert entry[key] and entry[f"{key}[zh_CN]"], key
