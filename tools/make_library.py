#!/usr/bin/python3
"""Generates a music folder for the tests and the benchmark of the folder source.

The test library (the default) holds a few short sine tones, one pitch each, in every
audio format the folder source lists, with title and artist tags (non-ASCII ones among
them), album, genre and year tags, and covers of distinct solid colours: embedded (ID3v2 APIC in MP3 and WAV, FLAC picture blocks,
Ogg Vorbis and Opus METADATA_BLOCK_PICTURE, MP4 covr) or beside the song ("Cover.JPG",
"folder.png"). One file has no tags at all, one song has no cover. Around them: a hidden
folder and a hidden file that must not be found, a folder reached only through a symbolic
link, links that loop back, and files that are not audio. library.json lists what a scan
must find: for each song its path, title, artist, album, genre (several joined by "; "), year
(0: none), cover colour (null: the placeholder) and tone.

    make_library.py --out DIR [--seconds N]
    make_library.py --out DIR --bench COUNT [--tagged N]
    make_library.py --out DIR --long-tags COUNT [--tag-bytes N]
    make_library.py --out DIR --artists N [--songs-each M] [--seconds S] [--first-artist-seconds S]

--bench writes COUNT tiny MP3 files (copies of one 0.1 s tone) in artist/album folders,
with title and artist tags on N of them (default: one in a hundred).

--long-tags writes COUNT FLAC songs whose titles and artists have N more bytes each (default
3,500,000; 0 for ordinary tags), for the benchmark of tags larger than anything shows.

--artists writes N artists of M songs each (default 3), every artist's songs in a folder
of its own, as MP3 files with title, artist, album, genre and year tags, no covers and a
tone of their own; the artists' genres are GENRES in turn, artist N's years 1960 + 10 N on,
one a song. library.json lists them as for the test library. --first-artist-seconds gives
the first artist's songs a length of their own (a listener leaving them early has time to).

Needs gst-launch-1.0 (lamemp3enc, flacenc, vorbisenc, opusenc, voaacenc, mp4mux, jpegenc)
and Debian's python3-mutagen: run it with /usr/bin/python3.
"""

import argparse
import base64
import json
import os
import sys
import tempfile

from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, ID3, TALB, TCON, TDRC, TIT2, TPE1
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggopus import OggOpus
from mutagen.oggvorbis import OggVorbis
from mutagen.wave import WAVE

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from make_catalogue import gst, make_jpeg, png_bytes  # noqa: E402

FRONT, BACK = 3, 4  # picture types shared by ID3v2 and FLAC

# path, title tag, artist tag, tone (Hz), cover colour, how the cover is stored.
# A title of None: the file carries no tags; the expected title is the file's name.
SONGS = [
    ("Albums/Red/01 晨曦.mp3", "晨曦", "测试乐队", 330, (220, 20, 20), "apic"),
    ("Albums/Green/green.flac", "Green Field", "The Testers", 392, (20, 200, 40), "flac"),
    ("Albums/Blue/海风.ogg", "海风 (Sea Wind)", "小明", 440, (30, 40, 230), "xiph"),
    ("Albums/Yellow/sun.opus", "Yellow Sun", "", 494, (240, 220, 10), "xiph"),
    ("Albums/Cyan/sky.m4a", "Cyan Sky", "Loop & Co", 554, (10, 210, 220), "covr"),
    ("Albums/Teal/teal.wav", "Teal Wave", "Riff Raff", 1047, (0, 128, 128), "apic"),
    ("Loose/Side Car/Ohne Titel – Ä.wav", None, None, 622, (220, 20, 210), "Cover.JPG"),
    ("Loose/LOUD.MP3", "Loud Tone", "Caps Lock", 698, (250, 130, 0), "folder.png"),
    ("Loose/Bare/plain.oga", "Plain Tone", "Nobody", 784, None, None),
    # An embedded picture that is not one, and a "cover.png" beside it that is not either:
    # the cover is "FRONT.jpeg".
    ("Loose/Broken/broken.mp3", "Broken Cover", "Glitch", 988, (160, 100, 60), "FRONT.jpeg"),
    # Reached only through the link "Linked" -> ".store/Extra".
    ("Linked/extra.flac", "Extra Ünïcode", "Link Band", 880, (120, 20, 180), "flac"),
]

# Album, genres and year of the songs above that have them, as each format writes them: an
# ID3v2 date with month and day, an ID3v1 genre number, two genre values in one file.
ALBUM_TAGS = {
    "Albums/Red/01 晨曦.mp3": ("红色专辑", ["Jazz"], "1965-04-01"),
    "Albums/Green/green.flac": ("Fields", ["Jazz", "Bossa Nova"], "1963"),
    "Albums/Blue/海风.ogg": ("海", ["Folk"], "1971"),
    "Albums/Yellow/sun.opus": ("Sun", ["Pop"], "2001"),
    "Albums/Cyan/sky.m4a": ("Sky", ["Electronic"], "1999"),
    "Albums/Teal/teal.wav": ("Teal", ["Rock"], "1977"),
    "Loose/LOUD.MP3": ("", ["17"], ""),  # ID3v1's genre 17: Rock
    "Linked/extra.flac": ("Extra", ["Jazz"], "1969"),
}
# What a reader makes of ALBUM_TAGS' genre numbers.
ID3V1_GENRES = {"17": "Rock"}

# The genres of the artists' library, one per artist in turn.
GENRES = ["Jazz", "Rock", "Folk", "Blues"]

# Covers that a reader must not take: a back cover stored before the front one, and a
# picture beside a song that has its own embedded cover.
DECOY = (250, 250, 250)
NOT_A_PICTURE = b"\xff\xd8 not a picture at all " * 8


def tone(path, freq, seconds):
    encoders = {
        ".mp3": ["lamemp3enc"],
        ".flac": ["flacenc"],
        ".ogg": ["vorbisenc", "!", "oggmux"],
        ".oga": ["vorbisenc", "!", "oggmux"],
        ".opus": ["audioresample", "!", "opusenc", "!", "oggmux"],
        ".m4a": ["voaacenc", "!", "mp4mux"],
        ".wav": ["wavenc"],
    }
    encoder = encoders[os.path.splitext(path)[1].lower()]
    gst("audiotestsrc", f"freq={freq}", "volume=0.5", "samplesperbuffer=4410",
        f"num-buffers={max(1, round(seconds * 10))}", "!",
        "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", *encoder, "!",
        "filesink", f"location={path}")


def png(colour):
    return png_bytes(64, 64, colour, colour)


def jpeg(colour):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "c.jpg")
        make_jpeg(path, 64, 64, colour, colour)
        with open(path, "rb") as f:
            return f.read()


def flac_picture(colour, kind=FRONT):
    picture = Picture()
    picture.type = kind
    picture.mime = "image/png"
    picture.width = picture.height = 64
    picture.depth = 24
    picture.data = png(colour)
    return picture


def tag(path, title, artist, colour, cover, album=("", [], "")):
    album, genres, date = album
    ext = os.path.splitext(path)[1].lower()
    if ext in (".mp3", ".wav"):
        wave = WAVE(path) if ext == ".wav" else None
        if wave is not None:
            wave.add_tags()
        tags = wave.tags if wave is not None else ID3()
        tags.add(TIT2(encoding=3, text=title))
        tags.add(TPE1(encoding=3, text=artist))
        if album:
            tags.add(TALB(encoding=3, text=album))
        if genres:
            tags.add(TCON(encoding=3, text=genres))
        if date:
            tags.add(TDRC(encoding=3, text=date))
        if cover == "FRONT.jpeg":
            tags.add(APIC(encoding=3, mime="image/jpeg", type=FRONT, desc="", data=NOT_A_PICTURE))
        if cover == "apic":
            # The back cover comes first: the front one must still win.
            tags.add(APIC(encoding=3, mime="image/png", type=BACK, desc="back", data=png(DECOY)))
            tags.add(APIC(encoding=3, mime="image/jpeg", type=FRONT, desc="front",
                          data=jpeg(colour)))
        if wave is not None:
            wave.save()
        else:
            tags.save(path)
        return
    if ext == ".flac":
        audio = FLAC(path)
        if cover == "flac":
            audio.add_picture(flac_picture(DECOY, BACK))
            audio.add_picture(flac_picture(colour))
    elif ext in (".ogg", ".oga"):
        audio = OggVorbis(path)
    elif ext == ".opus":
        audio = OggOpus(path)
    elif ext == ".m4a":
        audio = MP4(path)
        audio["\xa9nam"] = [title]
        if artist:
            audio["\xa9ART"] = [artist]
        for key, value in (("\xa9alb", [album]), ("\xa9gen", genres), ("\xa9day", [date])):
            if value and value[0]:
                audio[key] = value
        if cover == "covr":
            audio["covr"] = [MP4Cover(png(colour), imageformat=MP4Cover.FORMAT_PNG)]
        audio.save()
        return
    else:
        raise ValueError(f"no tags for {path}")
    audio["title"] = [title]
    if artist:
        audio["artist"] = [artist]
    for key, value in (("album", [album]), ("genre", genres), ("date", [date])):
        if value and value[0]:
            audio[key] = value
    if cover == "xiph":
        block = flac_picture(colour).write()
        audio["metadata_block_picture"] = [base64.b64encode(block).decode("ascii")]
    audio.save()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_test_library(out, seconds):
    songs = []
    for path, title, artist, freq, colour, cover in SONGS:
        real = path.replace("Linked/", ".store/Extra/", 1)
        full = os.path.join(out, real)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        tone(full, freq, seconds)
        album, genres, date = ALBUM_TAGS.get(path, ("", [], ""))
        if title is not None:
            tag(full, title, artist, colour, cover, (album, genres, date))
        folder = os.path.dirname(full)
        if cover == "Cover.JPG":
            write(os.path.join(folder, "Cover.JPG"), jpeg(colour))
        elif cover == "folder.png":
            write(os.path.join(folder, "folder.png"), png(colour))
        elif cover == "FRONT.jpeg":
            write(os.path.join(folder, "cover.png"), NOT_A_PICTURE)
            write(os.path.join(folder, "FRONT.jpeg"), jpeg(colour))
        name = os.path.splitext(os.path.basename(path))[0]
        songs.append({"path": path, "title": title if title is not None else name,
                      "artist": artist or "", "album": album,
                      "genre": "; ".join(ID3V1_GENRES.get(g, g) for g in genres),
                      "year": int(date[:4]) if date else 0, "frequency": freq,
                      "colour": list(colour) if colour else None})

    # A side-car picture beside a song with its own embedded cover: the embedded one wins.
    write(os.path.join(out, "Albums/Green/cover.png"), png(DECOY))
    # What a scan must not find.
    hidden = [".hidden/secret.mp3", "Loose/.secret.ogg"]
    for path in hidden:
        full = os.path.join(out, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        tone(full, 1000, 0.5)
    write(os.path.join(out, "Albums/Red/notes.txt"), b"not a song\n")
    write(os.path.join(out, "Albums/Red/mp3"), b"no extension\n")
    os.symlink(".store/Extra", os.path.join(out, "Linked"))
    os.symlink("../..", os.path.join(out, "Albums/Red/loop"))   # back to the top
    os.symlink("../Albums", os.path.join(out, "Loose/again"))   # a folder seen twice
    os.symlink("nowhere", os.path.join(out, "Loose/dangling.mp3"))

    with open(os.path.join(out, "library.json"), "w", encoding="utf-8") as f:
        json.dump({"seconds": seconds, "songs": songs, "hidden": hidden}, f,
                  ensure_ascii=False, indent=1)
        f.write("\n")


# The tones of the artists' library, far enough apart for a quarter second's spectrum.
ARTIST_TONES = [330, 392, 440, 494, 554, 622, 698, 784, 880, 988, 1047, 1175]


def make_artists_library(out, artists, each, seconds, first_seconds=None):
    songs = []
    for a in range(artists):
        artist = f"Artist {chr(ord('A') + a)}"
        length = first_seconds if a == 0 and first_seconds else seconds
        for n in range(each):
            freq = ARTIST_TONES[a * each + n]
            path = f"{artist}/{n + 1:02d} {artist} song {n + 1}.mp3"
            full = os.path.join(out, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            tone(full, freq, length)
            title = f"{artist} song {n + 1}"
            album, genre, year = f"{artist} album", GENRES[a % len(GENRES)], 1960 + 10 * a + n
            tag(full, title, artist, None, None, (album, [genre], str(year)))
            songs.append({"path": path, "title": title, "artist": artist, "album": album,
                          "genre": genre, "year": year, "frequency": freq, "colour": None,
                          "seconds": length})
    with open(os.path.join(out, "library.json"), "w", encoding="utf-8") as f:
        json.dump({"seconds": seconds, "songs": songs, "hidden": []}, f, ensure_ascii=False,
                  indent=1)
        f.write("\n")


def make_bench_library(out, count, tagged):
    with tempfile.TemporaryDirectory() as tmp:
        sample = os.path.join(tmp, "tiny.mp3")
        tone(sample, 440, 0.1)
        with open(sample, "rb") as f:
            data = f.read()
        step = max(1, count // tagged) if tagged else 0
        per_album = 50
        for i in range(count):
            album = i // per_album
            folder = os.path.join(out, f"Artist {album // 10:03d}", f"Album {album:04d}")
            if i % per_album == 0:
                os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, f"{i % per_album + 1:02d} Song number {i:06d}.mp3")
            with open(path, "wb") as f:
                f.write(data)
            if step and i % step == 0:
                tags = ID3()
                tags.add(TIT2(encoding=3, text=f"Song {i}"))
                tags.add(TPE1(encoding=3, text=f"Artist {album // 10}"))
                tags.save(path)


def make_long_tags_library(out, count, length):
    """`count` FLAC songs (copies of one 0.1 s tone) whose title and artist each hold
    `length` more bytes after what tells them apart; 0: ordinary tags."""
    with tempfile.TemporaryDirectory() as tmp:
        sample = os.path.join(tmp, "tiny.flac")
        tone(sample, 440, 0.1)
        with open(sample, "rb") as f:
            data = f.read()
    for i in range(count):
        path = os.path.join(out, f"{i + 1:02d} Song.flac")
        write(path, data)
        song = FLAC(path)
        song["TITLE"] = f"Song {i} " + "t" * length
        song["ARTIST"] = f"Artist {i % 8} " + "a" * length
        song.save()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder to write the library into")
    parser.add_argument("--seconds", type=float, default=2, help="length of each test song")
    parser.add_argument("--bench", type=int, metavar="COUNT",
                        help="write COUNT tiny files for the benchmark instead")
    parser.add_argument("--tagged", type=int, help="how many benchmark files carry tags")
    parser.add_argument("--artists", type=int, metavar="N",
                        help="write N artists' songs, each artist's in a folder of its own")
    parser.add_argument("--songs-each", type=int, default=3, metavar="M",
                        help="how many songs each artist of --artists has")
    parser.add_argument("--first-artist-seconds", type=float, metavar="S",
                        help="the length of the first artist's songs of --artists")
    parser.add_argument("--long-tags", type=int, metavar="COUNT",
                        help="write COUNT FLAC songs with long titles and artists instead")
    parser.add_argument("--tag-bytes", type=int, default=3500000, metavar="N",
                        help="how long the titles and artists of --long-tags are (0: ordinary)")
    args = parser.parse_args(argv)
    if args.seconds <= 0:
        parser.error("--seconds must be positive")
    os.makedirs(args.out, exist_ok=True)
    if os.listdir(args.out):
        parser.error(f"{args.out} is not empty")
    if args.bench is not None:
        if args.bench < 1:
            parser.error("--bench must be positive")
        tagged = args.tagged if args.tagged is not None else max(1, args.bench // 100)
        make_bench_library(args.out, args.bench, min(tagged, args.bench))
    elif args.long_tags is not None:
        if args.long_tags < 1 or args.tag_bytes < 0:
            parser.error("--long-tags must be positive and --tag-bytes not negative")
        make_long_tags_library(args.out, args.long_tags, args.tag_bytes)
    elif args.artists is not None:
        if args.artists < 1 or args.songs_each < 1 or args.artists * args.songs_each > len(ARTIST_TONES):
            parser.error(f"--artists times --songs-each must be 1 to {len(ARTIST_TONES)}")
        make_artists_library(args.out, args.artists, args.songs_each, args.seconds,
                             args.first_artist_seconds)
    else:
        make_test_library(args.out, args.seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
