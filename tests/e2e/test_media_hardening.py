"""Songs that are not songs: a playlist that names a local file, a server that trickles;
and what the program's audio stream tells the sound server."""

import ctypes
import os
import re
import shutil
import subprocess
import time
import urllib.parse

import pytest

import rig

BINARY = os.environ.get("TUNEWISP_BIN", "")

IN_ACCESS = 0x001
IN_OPEN = 0x020
# The player's bound on opening a song (GstPlayer::kOpenBound).
OPEN_BOUND = 20
SLACK = 15


class OpenWatch:
    """Tells whether anything opened or read a file since the watch began (inotify)."""

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(path), IN_OPEN | IN_ACCESS) < 0:
            os.close(self.fd)
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {path}")
        self.seen = False

    def opened(self):
        try:
            while os.read(self.fd, 4096):
                self.seen = True
        except BlockingIOError:
            pass
        return self.seen

    def close(self):
        os.close(self.fd)


def media_request(app, prefix, after=0.0, timeout=10):
    """The first media request after service time `after` whose path starts with `prefix`."""
    def find():
        hits = [r for r in app.service.media_requests()
                if r["path"].startswith(prefix) and r["time"] > after]
        return hits[0] if hits else None
    return rig.wait_until(find, timeout, what=f"a request of {prefix}")


def song_heard_after(app, t, mark, timeout=15):
    """The catalogue song asked for after service time `t`; waits until it is heard."""
    def find():
        hits = [r for r in app.service.media_requests()
                if r["time"] > t and not os.path.basename(r["path"]).startswith("_")]
        return hits[0] if hits else None
    song = app.catalogue.by_media_path(rig.wait_until(find, timeout, what="the next song")["path"])
    app.wait_tone(mark, expect=float(song["frequency"]), timeout=timeout)
    return song


def test_a_song_that_is_a_playlist_is_skipped_and_the_file_it_names_is_never_opened(app, tmp_path):
    app.first_song()
    segment = tmp_path / "segment.mp3"
    shutil.copyfile(os.path.join(app.catalogue.path, "media", app.catalogue.songs[0]["media"]), segment)
    watch = OpenWatch(segment)
    try:
        app.service.control("segment", uri=urllib.parse.quote(segment.as_uri(), safe=""))
        app.service.queue("playlist")
        lookups = len(app.service.lookups())
        mark = app.desktop.recording_mark()
        app.click_picture()

        playlist = media_request(app, "/media/_hls_", timeout=10)
        # A media error: the next song comes at once and plays.
        song_heard_after(app, playlist["time"], mark)
        assert len(app.service.lookups()) == lookups + 2
        time.sleep(1)  # anything that opens the segment late still shows
        assert not watch.opened(), "the playlist's segment was opened"
        assert app.player.proc.alive(), app.player.proc.stderr()[-3000:]
    finally:
        watch.close()


def test_a_song_that_trickles_is_given_up_after_the_open_bound(app):
    app.first_song()
    app.service.queue("trickle")
    lookups = len(app.service.lookups())
    mark = app.desktop.recording_mark()
    app.click_picture()

    trickle = media_request(app, "/media/_trickle_", timeout=10)
    next_lookup = rig.wait_until(
        lambda: (app.service.lookups()[lookups + 1:] or [None])[0], OPEN_BOUND + SLACK,
        interval=0.25, what="the lookup after the trickling song")
    waited = next_lookup["time"] - trickle["time"]
    assert OPEN_BOUND - 1 <= waited <= OPEN_BOUND + SLACK, waited
    song_heard_after(app, next_lookup["time"], mark)


def sink_inputs(desktop):
    """The sound server's playback streams: a list of {property: value}."""
    text = desktop.run(["pactl", "list", "sink-inputs"]).stdout
    streams = []
    for block in re.split(r"^Sink Input #\d+", text, flags=re.M)[1:]:
        streams.append(dict(re.findall(r'^\s+([\w.]+) = "(.*)"$', block, flags=re.M)))
    return streams


def test_the_audio_stream_tells_the_sound_server_what_it_is(app):
    app.first_song()
    pid = str(app.player.proc.pid)
    ours = rig.wait_until(
        lambda: [s for s in sink_inputs(app.desktop) if s.get("application.process.id") == pid],
        10, what="the program's playback stream")
    assert len(ours) == 1, ours
    stream = ours[0]
    assert stream.get("media.role") == "music", stream
    assert stream.get("application.name") == "Tunewisp", stream
    assert stream.get("application.icon_name") == "tunewisp", stream


# --- Tags that GStreamer's own player cannot survive ---------------------------------------

HUGE_PICTURE = 200 * 2**20
HUGE_TITLE = 5_000_000
# The program's own cut of a tag text (GstPlayer's kLongestTagText).
LONGEST_TAG_TEXT = 1024


class Tones:
    def __init__(self, tones):
        self.tones = sorted(float(f) for f in tones)


def make_tone(path, freq, seconds, encoder):
    subprocess.run(
        ["gst-launch-1.0", "-q", "audiotestsrc", f"freq={freq}", "volume=0.5", "samplesperbuffer=4410",
         f"num-buffers={seconds * 10}", "!", "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!",
         *encoder, "!", "filesink", f"location={path}"], check=True, timeout=60)


def make_huge_tag(path, tag):
    """Gives the song at `path` a 200 MB picture or a 5,000,000-character title."""
    if path.endswith(".mp3"):
        from mutagen.id3 import APIC, ID3, TIT2
        tags = ID3()
        if tag == "picture":
            tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="",
                          data=b"\xff\xd8\xff\xe0" + bytes(HUGE_PICTURE)))
        else:
            tags.add(TIT2(encoding=0, text="T" * HUGE_TITLE))
        tags.save(path)
    else:
        from mutagen.flac import FLAC
        song = FLAC(path)
        song["TITLE"] = "T" * HUGE_TITLE
        song.save()


def peak_rss_mib(pid):
    """The process's peak resident memory (VmHWM) in MiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmHWM")


def gst_play_baseline(desktop, path, seconds=4.0):
    """GStreamer's own player on the same file, on the same sound server: its peak RSS in
    MiB and whether it was still playing after `seconds`."""
    proc = subprocess.Popen(["gst-play-1.0", "--no-interactive", "-q", path], env=desktop.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    peak, deadline = 0.0, time.monotonic() + seconds
    try:
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                peak = max(peak, peak_rss_mib(proc.pid))
            except (OSError, RuntimeError):
                break
            time.sleep(0.05)
        playing = proc.poll() is None
    finally:
        if proc.poll() is None:
            proc.kill()
        _, errors = proc.communicate(timeout=10)
    return peak, playing, errors.strip().splitlines()[-1:] if errors else []


@pytest.mark.parametrize("encoder,tag", [
    (("lamemp3enc",), "picture"),
    (("lamemp3enc",), "title"),
    (("flacenc",), "title"),
], ids=["mp3-200MB-picture", "mp3-5M-title", "flac-5M-title"])
def test_a_song_with_a_huge_tag_plays_and_the_tag_is_never_held_whole(desktop, built, tmp_path, encoder, tag):
    folder = tmp_path / "music"
    folder.mkdir()
    path = str(folder / ("tone440." + ("mp3" if encoder[0] == "lamemp3enc" else "flac")))
    make_tone(path, 440, 6, encoder)
    make_huge_tag(path, tag)

    started = time.monotonic()
    player = rig.Player(desktop, BINARY, args=["--source", str(folder)]).start()
    session = rig.Session(desktop, None, Tones([440]), player)
    session.window(20)
    session.wait_tone(0, expect=440.0, timeout=30)
    heard_after = time.monotonic() - started
    pid = player.proc.pid
    ours = rig.wait_until(
        lambda: [s for s in sink_inputs(desktop) if s.get("application.process.id") == str(pid)],
        10, what="the program's playback stream")
    session.listen(2.0)
    assert player.proc.alive(), player.proc.stderr()[-3000:]
    peak = peak_rss_mib(pid)
    baseline_peak, baseline_playing, baseline_said = gst_play_baseline(desktop, path)
    # Figures beside GStreamer's own player; the rig hears about 2 s behind the wall clock.
    print(f"\n{tag} in {os.path.basename(path)}: tunewisp heard after {heard_after:.1f} s (rig delay "
          f"included), peak RSS {peak:.0f} MiB; gst-play-1.0 peak RSS {baseline_peak:.0f} MiB, "
          f"{'playing' if baseline_playing else 'not playing'} {baseline_said}")
    # The sound server is told a title it can hold.
    assert all(len(s.get("media.title", "")) <= LONGEST_TAG_TEXT for s in ours), \
        [len(s.get("media.title", "")) for s in ours]
    if tag == "picture":
        # The picture is never read whole (id3demux would hold it, and the tag list a copy).
        assert peak < HUGE_PICTURE / 2**20, peak
