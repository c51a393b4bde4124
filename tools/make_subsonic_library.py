#!/usr/bin/python3
"""Generates a small tagged music library for a Subsonic server to scan.

Each song is an MP3 sine tone of its own pitch (as in make_catalogue.py) with ID3 title,
artist, album, genre and (but one) year, most with an embedded PNG cover of their own colour, laid out as
ARTIST/ALBUM/NN TITLE.mp3. library.json, next to the folder, lists the songs.

    make_subsonic_library.py --out DIR [--seconds N]
"""

import argparse
import json
import os
import sys

from mutagen.id3 import APIC, ID3, TALB, TCON, TDRC, TIT2, TPE1, TRCK

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_catalogue import make_audio, png_bytes  # noqa: E402

# title, artist, album, tone (Hz), cover colour or None, genre, year or 0
SONGS = [
    ("Žluťoučký kůň", "Dvořák Ensemble", "Písně", 330, (220, 20, 20), "Jazz", 1965),
    ("海风", "小明", "东方", 440, (30, 40, 230), "Folk", 1971),
    ("Ünïcödé Wälz", "Brötchen Trio", "Kaffee", 523, (20, 200, 40), "Jazz", 1982),
    ("Bare Tone", "Nobody", "Plain", 659, None, "Rock", 0),
]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder to write the library into")
    parser.add_argument("--seconds", type=float, default=20, help="length of each song")
    parser.add_argument("--only", type=int, help="make only this song of the list (from 1)")
    args = parser.parse_args(argv)

    music = os.path.join(args.out, "music")
    songs = []
    for number, (title, artist, album, freq, colour, genre, year) in enumerate(SONGS, start=1):
        if args.only and number != args.only:
            continue
        folder = os.path.join(music, artist, album)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"{number:02d} {title}.mp3")
        make_audio(path, freq, args.seconds, False, 0)
        tags = ID3()
        tags.add(TIT2(encoding=3, text=title))
        tags.add(TPE1(encoding=3, text=artist))
        tags.add(TALB(encoding=3, text=album))
        tags.add(TRCK(encoding=3, text=str(number)))
        tags.add(TCON(encoding=3, text=genre))
        if year:
            tags.add(TDRC(encoding=3, text=str(year)))
        if colour:
            tags.add(APIC(encoding=3, mime="image/png", type=3, desc="Cover",
                          data=png_bytes(240, 240, colour, (255, 255, 255))))
        tags.save(path, v2_version=3)
        songs.append({"title": title, "artist": artist, "album": album, "genre": genre,
                      "year": year, "frequency": freq,
                      "color": list(colour) if colour else None, "path": path})

    with open(os.path.join(args.out, "library.json"), "w", encoding="utf-8") as f:
        json.dump({"music": music, "seconds": args.seconds, "songs": songs}, f,
                  ensure_ascii=False, indent=1)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
