"""Between two songs of a music folder: at a song's natural end the next follows with no
gap, its title changes when it is heard (not when it is queued, seconds before), and a skip
plays the song held ready. Songs are WAV tones of exact length; silences are read from the
null sink's recording in 2 ms windows, title changes from the media controls' signals."""

import os
import re
import subprocess

import numpy as np
import pytest

import rig
from test_mpris import Bus

BINARY = os.environ.get("TUNEWISP_BIN", "")


class Tones:
    def __init__(self, tones):
        self.tones = sorted(float(f) for f in tones)


def title_changes(bus):
    """(time, title) of each title the program published, in order."""
    changes = []
    for block in bus.signals().split("signal time=")[1:]:
        match = re.search(r'string "xesam:title"\s+variant\s+string "([^"]*)"', block)
        # The same song's metadata is published again when its other fields change.
        if match and (not changes or changes[-1][1] != match.group(1)):
            changes.append((float(block.split()[0]), match.group(1)))
    return changes


def tone_of(title):
    match = re.search(r"(\d+)", title)
    return int(match.group(1)) if match else None


@pytest.fixture
def start(request, desktop):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")

    def run(folder, tones):
        bus = Bus(desktop)
        player = rig.Player(desktop, BINARY, args=["--source", folder], env=bus.env)
        session = rig.Session(desktop, None, Tones(tones), player.start())
        request.node.e2e_session = session
        session.window(20)
        return session, bus
    return run


def wait_titles(session, bus, count, timeout):
    def enough():
        if not session.player.proc.alive():
            raise RuntimeError("the program ended: " + session.player.proc.stderr())
        changes = title_changes(bus)
        return changes if len(changes) >= count else None
    return rig.wait_until(enough, timeout, interval=0.1, what=f"{count} song titles")


def test_a_natural_end_goes_on_with_no_gap_and_the_title_changes_when_the_next_is_heard(
        start, desktop, tmp_path):
    lengths = {440: 4, 660: 6}
    folder = str(tmp_path / "music")
    rig.make_wav_tones(folder, lengths)
    session, bus = start(folder, lengths)
    first = wait_titles(session, bus, 1, 20)[0]
    mark = desktop.recording_mark()
    # Both songs and the start of the third, whichever came first.
    changes = wait_titles(session, bus, 3, 30)
    session.listen(3.0)  # the sink is behind the wall clock
    heard = desktop.heard(mark)
    assert changes[0] == first
    # Each title stayed for as long as its song lasted: the next song's title came when it
    # was heard, not when it was given to the player (right after the first one started).
    # The first song's title reaches the media controls whenever they are up, before or
    # after its sound starts: it only has to stay well past the moment the next song was
    # queued; the others, from one natural end to the next, last just their song's length.
    for i, ((at, title), (later, _)) in enumerate(zip(changes, changes[1:])):
        length = lengths[tone_of(title)]
        if i == 0:
            assert later - at >= 1.5, (title, changes)
        else:
            assert later - at == pytest.approx(length, abs=0.6), (title, changes)
    # The tones in the order the titles came, one after the other.
    order = [t for t, _ in rig.steady_tones(heard, session.catalogue.tones)]
    assert order[:3] == [float(tone_of(t)) for _, t in changes[:3]], desktop.hearing_report(mark)
    runs = rig.quiet_runs_ms(desktop.samples(mark))
    assert runs is not None, desktop.hearing_report(mark)
    assert max(runs, default=0) <= 20, f"silences of {runs} ms between the songs"


def test_a_skip_plays_the_next_song_at_once(start, desktop, tmp_path):
    lengths = {440: 30, 660: 30}
    folder = str(tmp_path / "music")
    rig.make_wav_tones(folder, lengths)
    session, bus = start(folder, lengths)
    wait_titles(session, bus, 1, 20)
    session.listen(2.5)  # the first song sounds, and the next one is ready
    mark = max(0, desktop.recording_mark() - rig.RATE)  # the last second of the first song
    session.click_picture()
    changes = wait_titles(session, bus, 2, 10)
    assert tone_of(changes[0][1]) != tone_of(changes[1][1])
    session.listen(3.5)
    order = [t for t, _ in rig.steady_tones(desktop.heard(mark), session.catalogue.tones)]
    assert order == [float(tone_of(t)) for _, t in changes[:2]], desktop.hearing_report(mark)
    runs = rig.quiet_runs_ms(desktop.samples(mark))
    assert runs is not None and len(runs) <= 1, runs
    # The player stops and opens the next file: only the time that takes is silent.
    assert max(runs, default=0) <= 250, f"a silence of {runs} ms at the skip"


def test_each_song_that_follows_without_a_gap_is_played_at_its_own_gain(start, desktop, tmp_path):
    from mutagen.flac import FLAC
    # 660 Hz is 12 dB louder and tagged 12 dB down; 440 Hz has no tags (the fallback, 0 dB).
    tones = {440: (0.125, None), 660: (0.5, -12.04)}
    folder = str(tmp_path / "music")
    os.makedirs(folder)
    for freq, (amplitude, gain) in tones.items():
        path = os.path.join(folder, f"tone{freq}.flac")
        subprocess.run(
            ["gst-launch-1.0", "-q", "audiotestsrc", f"freq={freq}", f"volume={amplitude}",
             "samplesperbuffer=4410", "num-buffers=40", "!", "audio/x-raw,rate=44100,channels=1", "!",
             "audioconvert", "!", "flacenc", "!", "filesink", f"location={path}"], check=True, timeout=60)
        if gain is not None:
            tagged = FLAC(path)
            tagged["REPLAYGAIN_TRACK_GAIN"] = f"{gain:.2f} dB"
            tagged["REPLAYGAIN_TRACK_PEAK"] = f"{amplitude:.6f}"
            tagged.save()
    session, bus = start(folder, tones)
    wait_titles(session, bus, 1, 20)
    mark = desktop.recording_mark()
    wait_titles(session, bus, 4, 30)  # three songs went on by themselves
    session.listen(3.0)
    runs = rig.steady_tones(desktop.heard(mark), session.catalogue.tones)
    assert len(runs) >= 3, desktop.hearing_report(mark)
    levels = [20 * np.log10(rms) for _, rms in runs[:3]]
    expected = 20 * np.log10(0.125 / np.sqrt(2))
    for (tone, _), level in zip(runs, levels):
        assert level == pytest.approx(expected, abs=1.0), (tone, levels)
