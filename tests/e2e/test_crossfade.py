"""Crossfade between the songs of a music folder: with `crossfade=2` the last two seconds of a
song that ends by itself fade out while the next fades in, both heard at once and together as
loud as either alone; a skip fades over at most a second; the title is the song that fades in
from its fade's start; a value that cannot be understood is named once and the songs follow
gaplessly. Songs are WAV tones of exact length; how loud each tone is, is read from the null
sink's recording in 100 ms windows. From a Subsonic server (MP3 tones, each song's stream
opened over HTTP) the natural end's fade is the same, its fade-in begun in time."""

import numpy as np
import pytest

import rig
from rig import write_settings
from test_gapless import start, title_changes, tone_of, wait_titles  # noqa: F401 (start: a fixture)
from test_subsonic import PASSWORD, Supysonic, start_player

WINDOW = rig.RATE // 10  # 100 ms: 10 Hz apart, every tone here falls on a bin of its own
# A tone counts as heard from a tenth of its level alone on (-20 dB): on equal-power curves
# both are that loud for 87 % of a fade.
HEARD = 0.1


def tone_levels(samples, tones):
    """Per 100 ms window, the amplitude of each tone: {tone: np.array}."""
    n = len(samples) // WINDOW
    frames = samples[: n * WINDOW].reshape(n, WINDOW) * np.hanning(WINDOW)
    spectrum = np.abs(np.fft.rfft(frames, axis=1)) * 2 / np.hanning(WINDOW).sum()
    freqs = np.fft.rfftfreq(WINDOW, 1.0 / rig.RATE)
    return {t: spectrum[:, int(np.argmin(np.abs(freqs - t)))] for t in tones}


def overlaps(levels, pair, alone):
    """The stretches, in seconds, in which both tones of `pair` are heard at once, each with
    the lowest and highest total level over it relative to a tone `alone`."""
    a, b = (levels[t] for t in pair)
    both = (a >= HEARD * alone) & (b >= HEARD * alone)
    found = []
    start = None
    for i, on in enumerate(list(both) + [False]):
        if on and start is None:
            start = i
        elif not on and start is not None:
            total = np.sqrt(a[start:i] ** 2 + b[start:i] ** 2) / alone
            found.append(((i - start) * WINDOW / rig.RATE, float(total.min()), float(total.max())))
            start = None
    return found


def steady_level(levels, tone):
    """The level of a tone while it plays alone: the median of its loud windows."""
    loud = levels[tone][levels[tone] > 0.5 * levels[tone].max()]
    return float(np.median(loud))


def play_folder(start, desktop, tmp_path, lengths, settings):
    """Starts the program on a folder of WAV tones {frequency: seconds} with these settings;
    the session, the media controls' bus, and the first title once it is published."""
    folder = str(tmp_path / "music")
    rig.make_wav_tones(folder, lengths)
    write_settings(desktop, settings)
    session, bus = start(folder, lengths)
    return session, bus, wait_titles(session, bus, 1, 20)[0]


def record_titles(session, bus, count, timeout, tail):
    """From now until `count` titles were published and `tail` seconds more were recorded
    (the sink is behind the wall clock): where the recording started, and the titles."""
    mark = session.desktop.recording_mark()
    changes = wait_titles(session, bus, count, timeout)
    session.listen(tail)
    return mark, changes


def test_with_crossfade_2_both_songs_are_heard_at_once_for_two_seconds_at_a_natural_end(
        start, desktop, tmp_path):
    lengths = {440: 6, 660: 6, 880: 6}
    session, bus, first = play_folder(start, desktop, tmp_path, lengths, "crossfade=2\n")
    mark, changes = record_titles(session, bus, 3, 40, 3.0)
    assert changes[0] == first
    # The title changes as the next song starts to fade in, two seconds before the end of the
    # one before (the first title comes before the player's start-up: from below only).
    assert changes[1][0] - changes[0][0] >= 4 - 0.8, changes
    assert changes[2][0] - changes[1][0] == pytest.approx(4, abs=0.6), changes
    heard_order = [tone_of(t) for _, t in changes[:3]]
    levels = tone_levels(desktop.samples(mark), lengths)
    alone = steady_level(levels, heard_order[1])
    report = desktop.hearing_report(mark)
    for pair in zip(heard_order, heard_order[1:]):
        found = overlaps(levels, pair, alone)
        assert len(found) == 1, (pair, found, report)
        seconds, lowest, highest = found[0]
        # 87 % of two seconds, give or take a window at each end.
        assert seconds == pytest.approx(1.75, abs=0.35), (pair, found)
        # Equal power: together as loud as one alone, within 2 dB, all along the fade.
        assert 10 ** (-2 / 20) <= lowest and highest <= 10 ** (2 / 20), (pair, found)
    assert "crossfade=" not in session.player.proc.stderr()


def test_a_skip_fades_over_at_most_a_second(start, desktop, tmp_path):
    lengths = {440: 30, 660: 30}
    session, bus, _ = play_folder(start, desktop, tmp_path, lengths, "crossfade=2\n")
    session.listen(2.5)  # the first song sounds, and the next one is ready
    mark = max(0, desktop.recording_mark() - rig.RATE)
    session.click_picture()
    changes = wait_titles(session, bus, 2, 10)
    session.listen(3.5)
    order = [tone_of(t) for _, t in changes[:2]]
    assert order[0] != order[1]
    levels = tone_levels(desktop.samples(mark), lengths)
    found = overlaps(levels, order, steady_level(levels, order[1]))
    assert len(found) == 1, (found, desktop.hearing_report(mark))
    seconds, lowest, _ = found[0]
    assert 0.5 <= seconds <= 1.2, found
    assert lowest >= 10 ** (-4 / 20), found  # no dip at the skip
    # The second song plays on alone.
    assert [t for t, _ in rig.steady_tones(desktop.heard(mark), [float(t) for t in lengths])][-1] == order[1]


def test_a_crossfade_it_cannot_understand_is_named_once_and_the_songs_follow_gaplessly(
        start, desktop, tmp_path):
    lengths = {440: 5, 660: 5, 880: 5}
    session, bus, _ = play_folder(start, desktop, tmp_path, lengths, "crossfade=lots\n")
    mark, changes = record_titles(session, bus, 2, 30, 2.0)
    stderr = session.player.proc.stderr()
    assert stderr.count("crossfade=lots is not a number of seconds from 0 to 12; using 0") == 1, stderr
    levels = tone_levels(desktop.samples(mark), lengths)
    order = [tone_of(t) for _, t in changes[:2]]
    # Gapless: the one ends where the other starts, neither heard under the other.
    found = overlaps(levels, order, steady_level(levels, order[1]))
    assert all(seconds <= 0.2 for seconds, _, _ in found), found
    runs = rig.quiet_runs_ms(desktop.samples(mark))
    assert runs is not None and max(runs, default=0) <= 20, runs
    # Written while it runs, a crossfade takes effect at the next natural end.
    write_settings(desktop, "crossfade=1\n")
    mark, changes = record_titles(session, bus, 3, 30, 2.0)
    levels = tone_levels(desktop.samples(mark), lengths)
    order = [tone_of(t) for _, t in changes[1:3]]
    found = overlaps(levels, order, steady_level(levels, order[1]))
    assert len(found) == 1 and found[0][0] == pytest.approx(0.87, abs=0.3), (found, desktop.hearing_report(mark))
    assert session.player.proc.stderr().count("crossfade=lots") == 1



def fade_starts(out_level, in_level, seconds):
    """Where, in seconds from the recording's start, the fade-out of one tone and the fade-in
    of the other began, read back from their equal-power curves over `seconds` (levels
    relative to each tone alone) in the windows where both are heard and each is below
    -0.5 dB."""
    t = (np.arange(len(out_level)) + 0.5) * WINDOW / rig.RATE
    scale = 2 * seconds / np.pi
    both = (out_level >= HEARD) & (in_level >= HEARD)

    def starts(level, inverse):
        inside = both & (level <= 10 ** (-0.5 / 20))
        return float(np.median(t[inside] - scale * inverse(level[inside]))) if inside.any() else None
    return starts(out_level, np.arccos), starts(in_level, np.arcsin)


@pytest.mark.usefixtures("built")
def test_with_crossfade_2_two_server_songs_are_heard_at_once_for_two_seconds_at_a_natural_end(
        desktop):
    # MP3 tones on a real server: the next song's stream is opened over HTTP as the fade
    # begins, so its sound can come later than its fade-in was meant to start.
    server = Supysonic(desktop, seconds=7)
    tone_of_title = {s["title"]: float(s["frequency"]) for s in server.songs}
    write_settings(desktop, "crossfade=2\n")
    player, bus = start_player(desktop, server, PASSWORD)
    first = rig.wait_until(lambda: title_changes(bus)[:1], 20, what="the first title")[0]
    mark = desktop.recording_mark()
    changes = rig.wait_until(lambda: (lambda c: c if len(c) >= 4 else None)(title_changes(bus)),
                             45, interval=0.1, what="four song titles")
    wanted = desktop.recording_mark() + 3 * rig.RATE  # the sink is behind the wall clock
    rig.wait_until(lambda: desktop.recording_mark() >= wanted, 10, what="the recording")
    assert changes[0] == first
    order = [tone_of_title[t] for _, t in changes[:4]]
    levels = tone_levels(desktop.samples(mark), server.tones)
    report = desktop.hearing_report(mark)
    measured = []
    for pair in zip(order, order[1:]):
        if pair[0] == pair[1]:
            continue  # the same song twice over: one tone, no overlap to hear
        relative = {t: levels[t] / steady_level(levels, t) for t in pair}
        found = overlaps(relative, pair, 1.0)
        assert len(found) == 1, (pair, found, report)
        out_start, in_start = fade_starts(relative[pair[0]], relative[pair[1]], 2.0)
        assert out_start is not None and in_start is not None, (pair, report)
        measured.append((pair, found[0], round(in_start - out_start, 3)))
    assert measured, (order, report)
    for pair, (seconds, lowest, highest), late in measured:
        # The fade-in began within a quarter of a second of the fade-out, either way.
        assert abs(late) <= 0.25, measured
        # 87 % of two seconds, give or take a window at each end and that quarter.
        assert seconds == pytest.approx(1.75, abs=0.4), measured
        assert 10 ** (-2 / 20) <= lowest and highest <= 10 ** (2 / 20), measured
    print("crossfades heard (tones, (seconds, lowest, highest), fade-in late by s):", measured)
