// The loudness keys of the settings file, as written by hand.

#include "AudioSettings.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using Mode = AudioSettings::ReplayGain;

// Writes the text to a real file and reads it back through Settings, so each case covers the
// parsing of the file as well as of the values. The temporary directory goes when this returns;
// the result is a value and outlives it.
AudioSettings ReadText(const QByteArray& text, QStringList* problems) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tunewisp.conf"));
  QFile file(path);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  // Closed before Settings opens the path, as buffered text might otherwise not be on disk yet.
  file.close();
  const Settings settings(path);
  return AudioSettings::Read(settings, problems);
}

}  // namespace

// A key that is absent takes its default silently. A finite gain out of range is moved to the
// nearer limit, so -90 gives -24 and 59.9 gives 15, while text, nan and -inf give 0. Both kinds of
// correction are reported. The mode is read without regard to case, and a gain may carry a plus
// sign and a dB suffix, with or without a space.
TEST(AudioSettingsTest, ReadsEachKeyAndNamesWhatItCannotUnderstand) {
  struct Case {
    QByteArray text;
    Mode mode;
    double preamp;
    double fallback;
    QStringList problems;
  } const cases[] = {
      {"", Mode::Track, 0.0, 0.0, {}},
      {"replaygain=album\nreplaygain-preamp=-3.5\nreplaygain-fallback=-6\n", Mode::Album, -3.5, -6.0, {}},
      {"replaygain=OFF\nreplaygain-preamp=+6 dB\n", Mode::Off, 6.0, 0.0, {}},
      {"replaygain=track\nreplaygain-fallback=-8dB\n", Mode::Track, 0.0, -8.0, {}},
      {"replaygain=loud\nreplaygain-preamp=2\n", Mode::Track, 2.0, 0.0,
       {"replaygain=loud is not one of track, album, off; using track"}},
      {"replaygain=album\nreplaygain-preamp=lots\nreplaygain-fallback=-90\n", Mode::Album, 0.0, -24.0,
       {"replaygain-preamp=lots is not a gain in dB from -24 to 15; using 0",
        "replaygain-fallback=-90 is beyond the gains ReplayGain gives (-24 to 15 dB); using -24"}},
      {"replaygain-preamp=59.9 dB\nreplaygain-fallback=nan\n", Mode::Track, 15.0, 0.0,
       {"replaygain-preamp=59.9 dB is beyond the gains ReplayGain gives (-24 to 15 dB); using 15",
        "replaygain-fallback=nan is not a gain in dB from -24 to 15; using 0"}},
      {"replaygain-preamp=-inf\n", Mode::Track, 0.0, 0.0,
       {"replaygain-preamp=-inf is not a gain in dB from -24 to 15; using 0"}},
  };
  for (const auto& c : cases) {
    QStringList problems;
    const AudioSettings read = ReadText(c.text, &problems);
    EXPECT_EQ(read.replayGain, c.mode) << c.text.toStdString();
    EXPECT_EQ(read.preampDb, c.preamp) << c.text.toStdString();
    EXPECT_EQ(read.fallbackDb, c.fallback) << c.text.toStdString();
    // The whole list is compared, so the wording counts, and so does the order: the pre-amp's
    // problem comes before the fallback's.
    EXPECT_EQ(problems, c.problems) << c.text.toStdString();
  }
}

// Seconds in the file become whole milliseconds, so 1.5s gives 1500. Unlike the gains, a number
// out of range is not moved to the nearest limit: 12.5 turns the crossfade off instead of giving
// 12000.
TEST(AudioSettingsTest, CrossfadeIsSecondsFromNoneToTwelve) {
  struct Case {
    QByteArray text;
    int crossfadeMs;
    QStringList problems;
  } const cases[] = {
      {"", 0, {}},
      {"crossfade=2\n", 2000, {}},
      {"crossfade=1.5s\n", 1500, {}},
      {"crossfade=0\n", 0, {}},
      {"crossfade=12\n", 12000, {}},
      {"crossfade=lots\n", 0, {"crossfade=lots is not a number of seconds from 0 to 12; using 0"}},
      {"crossfade=12.5\n", 0, {"crossfade=12.5 is not a number of seconds from 0 to 12; using 0"}},
      {"crossfade=-1\n", 0, {"crossfade=-1 is not a number of seconds from 0 to 12; using 0"}},
      {"crossfade=nan\n", 0, {"crossfade=nan is not a number of seconds from 0 to 12; using 0"}},
  };
  for (const auto& c : cases) {
    QStringList problems;
    const AudioSettings read = ReadText(c.text, &problems);
    EXPECT_EQ(read.crossfadeMs, c.crossfadeMs) << c.text.toStdString();
    EXPECT_EQ(problems, c.problems) << c.text.toStdString();
    // The loudness keys keep their defaults beside it.
    EXPECT_EQ(read.replayGain, Mode::Track) << c.text.toStdString();
  }
}

// Gain and pre-amp are each held to -24 to 15 dB before they are added: -3 with a pre-amp of 40
// gives -3 + 15 = 12. The sum stops at 20, as 15 + 15 shows. A known peak then caps it at -20 *
// log10(peak), about 6.02 dB for 0.5. A peak of 1.3 caps at 0 dB and does not pull the song down
// to about -2.3.
TEST(AudioSettingsTest, ASongsGainIsHeldToReplayGainsRangeAndKeepsItsKnownPeakBelowFullScale) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const auto none = std::optional<double>{};
  struct Case {
    const char* what;
    std::optional<double> gain;  // the song's track gain
    std::optional<double> peak;  // its track peak
    double preamp;
    double fallback;
    double applied;
  } const cases[] = {
      {"a usual gain", -7.5, 0.9, 0.0, 0.0, -7.5},
      {"and the pre-amp on top", -7.5, 0.5, 3.0, 0.0, -4.5},
      {"a tag of +59.9 dB, no peak", 59.9, none, 0.0, 0.0, 15.0},
      {"a tag of +59.9 dB, a peak at -1 dBFS", 59.9, std::pow(10.0, -1.0 / 20.0), 0.0, 0.0, 1.0},
      {"a quiet song raised up to its peak", 12.0, 0.5, 0.0, 0.0, -20.0 * std::log10(0.5)},
      {"the pre-amp cannot push the peak over", 0.0, 0.5, 12.0, 0.0, -20.0 * std::log10(0.5)},
      {"a peak above full scale counts as full scale", 3.0, 1.3, 0.0, 0.0, 0.0},
      {"a gain far down", -80.0, 1.0, 0.0, 0.0, -24.0},
      {"a pre-amp beyond the range", -3.0, none, 40.0, 0.0, 12.0},
      {"and the most raised in all", 15.0, none, 15.0, 0.0, 20.0},
      {"no gain: the fallback", none, 0.5, 2.0, -6.0, -4.0},
      {"a fallback beyond the range", none, none, 0.0, 30.0, 15.0},
      {"a gain that is not a number: the fallback", nan, none, 0.0, -6.0, -6.0},
      {"an infinite gain: the fallback", inf, none, 0.0, -6.0, -6.0},
      {"a peak that is not a number: none", 6.0, nan, 0.0, 0.0, 6.0},
      {"a peak of 0: none", 6.0, 0.0, 0.0, 0.0, 6.0},
  };
  for (const auto& c : cases) {
    // The mode stays at its default here, so these cases need a default other than Off, which
    // would make every result 0.
    AudioSettings settings;
    settings.preampDb = c.preamp;
    settings.fallbackDb = c.fallback;
    SongGain song;
    song.trackGain = c.gain;
    song.trackPeak = c.peak;
    // A tolerance is needed because the peak limits go through pow and log10, which round.
    EXPECT_NEAR(settings.SongGainDb(song), c.applied, 1e-9) << c.what;
  }
}

// The order is the mode's own gain, then the other kind's, then the song's fallbackGain, then the
// setting. A borrowed gain brings its own peak: 10 dB from the track is cut to about 6.02 by the
// peak of 0.5, while 10 dB from the album fits under the 12.04 that 0.25 allows.
TEST(AudioSettingsTest, TheModeChoosesTheGainAndItsPeakAndTheServersAdviceComesBeforeTheFallback) {
  SongGain both;
  both.trackGain = -3.0;
  both.albumGain = -6.0;
  both.trackPeak = 0.25;  // up to +12 dB
  both.albumPeak = 0.5;   // up to +6 dB
  SongGain trackOnly;
  trackOnly.trackGain = 10.0;
  trackOnly.trackPeak = 0.5;
  SongGain albumOnly;
  albumOnly.albumGain = 10.0;
  albumOnly.albumPeak = 0.25;
  SongGain advice;
  advice.fallbackGain = -9.0;
  SongGain blastingAdvice;
  blastingAdvice.fallbackGain = 59.9;
  struct Case {
    const char* what;
    Mode mode;
    SongGain song;
    double applied;
  } const cases[] = {
      {"track", Mode::Track, both, -3.0},
      {"album", Mode::Album, both, -6.0},
      {"album mode without an album gain: the track's, by its peak", Mode::Album, trackOnly, -20.0 * std::log10(0.5)},
      {"track mode without a track gain: the album's, by its peak", Mode::Track, albumOnly, 10.0},
      {"no gain: the server's advice", Mode::Track, advice, -9.0},
      {"advice beyond the range", Mode::Album, blastingAdvice, 15.0},
      {"off", Mode::Off, both, 0.0},
  };
  for (const auto& c : cases) {
    AudioSettings settings;
    settings.replayGain = c.mode;
    // Differs from every expected result, so a case that wrongly reaches the configured fallback
    // fails. With the mode off not even this is applied.
    settings.fallbackDb = -1.0;
    EXPECT_NEAR(settings.SongGainDb(c.song), c.applied, 1e-9) << c.what;
  }
}
