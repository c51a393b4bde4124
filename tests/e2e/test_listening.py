"""What the listener hears of a music folder: the volume they set is heard at once and holds
from song to song on a sound server that keeps no stream volumes (the rig's bare
PulseAudio), and songs are evened out in loudness by their ReplayGain tags, as the settings
file says, also when it is rewritten while the program runs. Levels are read from the null
sink's recording."""

import math
import os
import re
import subprocess

import pytest
from mutagen.flac import FLAC

import rig
from rig import settings_path, write_settings
from test_mpris import Bus

BINARY = os.environ.get("TUNEWISP_BIN", "")
SECONDS = 30  # no song ends by itself while it is measured


class Songs:
    """A folder of FLAC tones: {frequency: (amplitude, track gain in dB or None)}."""

    def __init__(self, folder, tones):
        os.makedirs(folder, exist_ok=True)
        self.path = folder
        self.tones = sorted(float(f) for f in tones)
        self.amplitude = {float(f): a for f, (a, _) in tones.items()}
        for freq, (amplitude, gain) in tones.items():
            path = os.path.join(folder, f"tone{freq}.flac")
            subprocess.run(
                ["gst-launch-1.0", "-q", "audiotestsrc", f"freq={freq}", f"volume={amplitude}",
                 "samplesperbuffer=4410", f"num-buffers={SECONDS * 10}", "!",
                 "audio/x-raw,rate=44100,channels=1", "!", "audioconvert", "!", "flacenc", "!",
                 "filesink", f"location={path}"], check=True, timeout=120)
            tagged = FLAC(path)
            tagged["TITLE"] = f"tone {freq}"
            if gain is not None:
                tagged["REPLAYGAIN_TRACK_GAIN"] = f"{gain:.2f} dB"
                tagged["REPLAYGAIN_TRACK_PEAK"] = f"{amplitude:.6f}"
            tagged.save()

    def level_db(self, freq, gain_db=0.0, volume=1.0):
        """The level of this tone played at `gain_db` and `volume`, in dB."""
        return 20 * math.log10(self.amplitude[freq] / math.sqrt(2) * volume) + gain_db


class AllTones:
    """The tones of several folders, for telling them apart in the recording."""

    def __init__(self, *folders):
        self.tones = sorted(t for f in folders for t in f.tones)


def db(rms):
    return 20 * math.log10(rms)


@pytest.fixture
def start(request, desktop):
    if not BINARY or not os.access(BINARY, os.X_OK):
        pytest.skip("TUNEWISP_BIN does not name the built program")

    def run(songs):
        bus = Bus(desktop)
        player = rig.Player(desktop, BINARY, args=["--source", songs.path], env=bus.env)
        session = rig.Session(desktop, None, songs, player.start())
        request.node.e2e_session = session
        session.window(20)
        return session, bus
    return run


def playing(bus):
    """(track id, tone) of the song the program publishes; None before the first."""
    try:
        trackid = bus.playerctl("metadata", "mpris:trackid")
        title = bus.playerctl("metadata", "xesam:title")
    except subprocess.CalledProcessError:
        return None
    return (trackid, float(title.split()[1])) if title.startswith("tone ") else None


def next_song(session, bus, previous=None):
    """Waits for the song after `previous` (a track id) and measures it: (track id, tone,
    level in dB). The sink still holds what came before, so the level is taken after it."""
    trackid, tone = rig.wait_until(
        lambda: (lambda p: p if p and p[0] != previous else None)(playing(bus)), 20,
        interval=0.2, what="the next song")
    session.listen(2.5)
    heard = session.listen(2.0)
    levels = [rms for freq, rms in heard if rig.nearest_tone(freq, session.catalogue.tones) == tone]
    assert len(levels) >= len(heard) * 3 // 4, session.desktop.hearing_report(0)
    return trackid, tone, db(sum(levels) / len(levels))


def skip(session):
    session.click_picture()


@pytest.mark.parametrize("how", ["stored", "mpris"])
def test_the_volume_the_listener_set_holds_through_three_songs(start, desktop, tmp_path, how):
    songs = Songs(str(tmp_path / "music"), {440: (0.25, None), 554: (0.25, None), 659: (0.25, None)})
    if how == "stored":
        write_settings(desktop, "volume=40\n")
    session, bus = start(songs)
    trackid, tone, level = next_song(session, bus)
    if how == "mpris":
        bus.playerctl("volume", "0.4")
        rig.wait_until(lambda: os.path.exists(settings_path(desktop)) and re.search(
            r"^volume=40$", open(settings_path(desktop), encoding="utf-8").read(), re.M), 5,
            what="the volume saved in the settings file")
        trackid, tone, level = next_song(session, bus, previous=None)  # measured again
    for i in range(3):
        assert level == pytest.approx(songs.level_db(tone, volume=0.4), abs=1.0), (i, tone)
        if i < 2:
            skip(session)
            trackid, tone, level = next_song(session, bus, previous=trackid)
    assert float(bus.playerctl("volume")) == pytest.approx(0.4)


def test_replaygain_evens_songs_as_the_settings_file_says_while_it_runs(start, desktop, tmp_path):
    # The loud song is 12 dB above the quiet one and tagged 12 dB down; the quiet one has
    # no tags.
    loud, quiet = 659.0, 440.0
    songs = Songs(str(tmp_path / "music"), {659: (0.4, -12.0), 440: (0.1, None)})
    write_settings(desktop, "replaygain=off\n")
    session, bus = start(songs)
    trackid = None

    def both(expect_loud_db, expect_quiet_db):
        """Measures songs until both have been heard."""
        nonlocal trackid
        heard = {}
        for _ in range(6):  # a random order may repeat a song at the end of a round
            trackid, tone, level = next_song(session, bus, trackid)
            heard[tone] = level
            if len(heard) == 2:
                break
            skip(session)
        assert heard[loud] == pytest.approx(expect_loud_db, abs=1.0), heard
        assert heard[quiet] == pytest.approx(expect_quiet_db, abs=1.0), heard

    both(songs.level_db(loud), songs.level_db(quiet))  # off: 12 dB apart
    # Taken up from the next song on; an untagged song at the fallback gain.
    write_settings(desktop, "replaygain=track\nreplaygain-fallback=-6\n")
    session.listen(1.0)
    skip(session)
    both(songs.level_db(loud, -12.0), songs.level_db(quiet, -6.0))

    write_settings(desktop, "replaygain=loud\n")
    rig.wait_until(lambda: "replaygain=loud" in session.player.proc.stderr(), 10,
                   what="the value named on stderr")
    write_settings(desktop, "replaygain=loud\nreplaygain-fallback=0\n")
    session.listen(1.0)
    skip(session)
    # Not understood: track, the default; the program plays on.
    both(songs.level_db(loud, -12.0), songs.level_db(quiet))
    assert session.player.proc.stderr().count("replaygain=loud") == 1


def test_a_new_source_in_the_settings_file_is_played_from_at_once(start, desktop, tmp_path):
    first = Songs(str(tmp_path / "first"), {440: (0.25, None)})
    second = Songs(str(tmp_path / "second"), {659: (0.25, None)})
    session, bus = start(first)
    session.catalogue = AllTones(first, second)
    trackid, tone, _ = next_song(session, bus)
    assert tone == 440.0
    write_settings(desktop, "source=ftp://files.example/music\n")
    rig.wait_until(lambda: "\"ftp\"" in session.player.proc.stderr(), 10,
                   what="the unusable source named on stderr")
    write_settings(desktop, f"source={second.path}\n")
    _, tone, _ = next_song(session, bus, previous=trackid)
    assert tone == 659.0
    assert session.player.proc.alive()


def test_a_volume_change_is_heard_about_as_soon_as_a_pause(start, desktop, tmp_path):
    # Playbin queues a second of sound after its audio filter: a volume set there was heard
    # 1.2 s after the pause would have been.
    songs = Songs(str(tmp_path / "music"), {440: (0.25, None)})
    session, bus = start(songs)
    next_song(session, bus)
    mark = desktop.recording_mark()
    set_at = rig.step_volume(lambda volume: bus.playerctl("volume", str(volume)),
                             lambda: bus.playerctl("pause"), 0.4)
    session.listen(2.0)
    full, lowered = songs.level_db(440.0), songs.level_db(440.0, volume=0.4)
    late, levels = rig.volume_steps_heard(desktop.samples(mark), full, lowered, set_at)
    assert levels == pytest.approx({"lowered": lowered, "full": full}, abs=1.0)
    assert all(seconds < 0.3 for seconds in late.values()), late


def test_a_song_tagged_far_too_loud_is_raised_no_more_than_replaygain_ever_raises(start, desktop, tmp_path):
    # A faint song (-34 dBFS peaks, its peak tagged) whose tag says +59.9 dB.
    songs = Songs(str(tmp_path / "music"), {440: (0.02, 59.9)})
    session, bus = start(songs)
    _, tone, level = next_song(session, bus)
    assert level == pytest.approx(songs.level_db(tone, 15.0), abs=1.0)
