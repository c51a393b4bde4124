#!/usr/bin/python3
"""Takes the screenshot that the README and the software-centre description show.

Brings up the end-to-end rig's desktop (Xvfb, openbox, trayer, a PulseAudio null sink) with
a gradient background, the test song service on the demo catalogue and the program; waits
until the first song is heard, moves the window next to the tray, opens its menu and saves
the 640 x 360 top-right corner of the screen (window, menu and tray icon).

    tools/screenshot.py --bin build/app/tunewisp --service-url URL [--out PNG]

URL is the song address built into the program (its TUNEWISP_SERVICE_URL); the service is
started on its loopback port.
"""

import argparse
import os
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

import rig  # noqa: E402

WIDTH, HEIGHT = 640, 360                     # 16:9, as software centres like them
CROP_X, CROP_Y = rig.SCREEN_W - WIDTH, 0     # the top-right corner, where the tray is
WINDOW_AT = (CROP_X + 300, 70)               # the window's place inside that corner


def take(binary, service_url, out, workdir):
    desktop = rig.Desktop(workdir)
    try:
        desktop.start()
        background = os.path.join(workdir, "background.png")
        desktop.run(["convert", "-size", f"{rig.SCREEN_W}x{rig.SCREEN_H}",
                     "gradient:#2b5876-#4e4376", background])
        # display sets the root window's background and exits 1 even when it has worked.
        desktop.run(["display", "-window", "root", background], check=False)

        catalogue_dir = os.path.join(workdir, "catalogue")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_DIR, "tools", "make_catalogue.py"),
                        "--out", catalogue_dir, "--seconds", "30", "--count", "8"],
                       check=True, timeout=300)
        catalogue = rig.Catalogue(catalogue_dir)
        service = rig.SongService(desktop, SOURCE_DIR, catalogue_dir, service_url).start()
        player = rig.Player(desktop, binary).start()
        session = rig.Session(desktop, service, catalogue, player)
        session.first_song()
        session.tray_icon()

        window = session.window()
        desktop.xdotool("windowmove", window, *WINDOW_AT)
        rig.wait_until(lambda: desktop.geometry(window)[:2] == WINDOW_AT, 5,
                       what="the window at its place")
        session.open_menu(*session.to_screen(*session.PICTURE_POINT))

        full = os.path.join(workdir, "screen.png")
        desktop.screenshot_png(full)
        # No time stamps in the file: the same picture gives the same bytes.
        desktop.run(["convert", full, "-crop", f"{WIDTH}x{HEIGHT}+{CROP_X}+{CROP_Y}",
                     "+repage", "-strip", "-define", "png:exclude-chunks=date,time", out])
        desktop.key("Escape")
    finally:
        leftovers = desktop.stop()
    if leftovers:
        raise RuntimeError("; ".join(leftovers))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True, help="the program to show")
    parser.add_argument("--service-url", required=True,
                        help="the song address built into the program")
    parser.add_argument("--out", default=os.path.join(SOURCE_DIR, "resources", "screenshots",
                                                      "tunewisp.png"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tunewisp-shot-") as workdir:
        take(os.path.abspath(args.bin), args.service_url, os.path.abspath(args.out), workdir)
    print(args.out)


if __name__ == "__main__":
    main()
