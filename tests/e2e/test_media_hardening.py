"""Songs that are not songs: a playlist that names a local file, a server that trickles;
and what the program's audio stream tells the sound server."""

import ctypes
import os
import re
import shutil
import time
import urllib.parse

import rig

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
