#!/usr/bin/python3
"""Generates the demo catalogue of the test song service.

Each song is a pure sine tone of its own pitch (MP3 and Ogg Vorbis in turn, made with
gst-launch-1.0) with a cover of its own saturated colour (PNG and JPEG in turn, some of them
not square). catalogue.json lists the songs. The output is the same byte for byte on every
run with the same arguments.

    make_catalogue.py --out DIR [--seconds N] [--count N]
"""

import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile
import zlib

# id, name, artist, tone (Hz), cover colour, cover size. JPEG covers (even rows) measure
# multiples of 16, since the encoder fills partial blocks from whatever memory lies beyond
# the picture and the file would differ from run to run.
SONGS = [
    ("s01", "晨曦", "测试乐队", 330, (220, 20, 20), (120, 120)),
    ("s02", "Green Field", "The Testers", 392, (20, 200, 40), (192, 96)),
    ("s03", "海风", "小明", 440, (30, 40, 230), (120, 120)),
    ("s04", "Yellow Sun", "", 523, (240, 220, 10), (96, 192)),
    ("s05", "夜曲~回声", "测试乐队", 587, (220, 20, 210), (160, 160)),
    ("s06", "Cyan Sky", "Loop & Co", 659, (10, 210, 220), (240, 128)),
    ("s07", "橙色时光", "Orange 乐团", 784, (250, 130, 0), (120, 120)),
    ("s08", "Purple Rain Tone", "Sine Quartet", 880, (120, 20, 180), (160, 96)),
]


def png_bytes(width, height, rgb, mark):
    """A truecolour PNG filled with rgb, with a white square in the top-left corner."""
    rows = []
    for y in range(height):
        row = bytearray([0])  # filter: none
        for x in range(width):
            row += bytes(mark if x < width // 8 and y < height // 8 else rgb)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def raw_rgb(width, height, rgb, mark):
    """Packed RGB rows, each padded to 4 bytes as GStreamer's raw video expects."""
    padding = bytes(-width * 3 % 4)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes(mark if x < width // 8 and y < height // 8 else rgb)
        pixels += padding
    return bytes(pixels)


def gst(*pipeline):
    subprocess.run(["gst-launch-1.0", "-q", *pipeline], check=True,
                   stdout=subprocess.DEVNULL)


def make_jpeg(path, width, height, rgb, mark):
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "cover.rgb")
        with open(raw, "wb") as f:
            f.write(raw_rgb(width, height, rgb, mark))
        gst("filesrc", f"location={raw}", "!",
            "rawvideoparse", "format=rgb", f"width={width}", f"height={height}", "framerate=1/1", "!",
            "videoconvert", "!", "jpegenc", "quality=95", "!", "filesink", f"location={path}")


def ogg_crc(page):
    crc = 0
    for byte in page:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def fix_ogg_serial(path, serial):
    """oggmux picks a random stream serial; set a fixed one so that the file is reproducible."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    pos = 0
    while pos < len(data):
        if data[pos:pos + 4] != b"OggS":
            raise RuntimeError(f"{path}: no Ogg page at {pos}")
        segments = data[pos + 26]
        size = 27 + segments + sum(data[pos + 27:pos + 27 + segments])
        struct.pack_into("<I", data, pos + 14, serial)
        struct.pack_into("<I", data, pos + 22, 0)
        struct.pack_into("<I", data, pos + 22, ogg_crc(data[pos:pos + size]))
        pos += size
    with open(path, "wb") as f:
        f.write(data)


def make_audio(path, freq, seconds, ogg, serial):
    encoder = ["vorbisenc", "!", "oggmux"] if ogg else ["lamemp3enc"]
    gst("audiotestsrc", f"freq={freq}", "volume=0.5", "samplesperbuffer=4410",
        f"num-buffers={max(1, round(seconds * 10))}", "!",
        "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", *encoder, "!",
        "filesink", f"location={path}")
    if ogg:
        fix_ogg_serial(path, serial)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="folder to write the catalogue into")
    parser.add_argument("--seconds", type=float, default=20, help="length of each song")
    parser.add_argument("--count", type=int, default=len(SONGS),
                        help=f"number of songs (1 to {len(SONGS)})")
    args = parser.parse_args(argv)
    if not 1 <= args.count <= len(SONGS):
        parser.error(f"--count must lie between 1 and {len(SONGS)}")
    if args.seconds <= 0:
        parser.error("--seconds must be positive")

    media_dir = os.path.join(args.out, "media")
    cover_dir = os.path.join(args.out, "cover")
    os.makedirs(media_dir, exist_ok=True)
    os.makedirs(cover_dir, exist_ok=True)

    songs = []
    for index, (sid, name, artist, freq, colour, (width, height)) in enumerate(SONGS[:args.count]):
        ogg = index % 2 == 1
        media = f"{sid}.{'ogg' if ogg else 'mp3'}"
        make_audio(os.path.join(media_dir, media), freq, args.seconds, ogg, 0x7475_6E00 + index)

        jpeg = index % 2 == 1
        cover = f"{sid}.{'jpg' if jpeg else 'png'}"
        cover_path = os.path.join(cover_dir, cover)
        mark = (255, 255, 255)
        if jpeg:
            make_jpeg(cover_path, width, height, colour, mark)
        else:
            with open(cover_path, "wb") as f:
                f.write(png_bytes(width, height, colour, mark))

        songs.append({
            "id": sid, "name": name, "artist": artist, "frequency": freq,
            "media": media, "cover": cover, "color": list(colour),
            "coverWidth": width, "coverHeight": height,
        })

    with open(os.path.join(args.out, "catalogue.json"), "w", encoding="utf-8") as f:
        json.dump({"seconds": args.seconds, "songs": songs}, f, ensure_ascii=False, indent=1)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
