// The loudness keys of the settings file, as written by hand.

#include "AudioSettings.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

using Mode = AudioSettings::ReplayGain;

AudioSettings ReadText(const QByteArray& text, QStringList* problems) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tunewisp.conf"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  file.close();
  const Settings settings(path);
  return AudioSettings::Read(settings, problems);
}

}  // namespace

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
      {"replaygain=album\nreplaygain-preamp=lots\nreplaygain-fallback=-90\n", Mode::Album, 0.0, 0.0,
       {"replaygain-preamp=lots is not a gain in dB from -60 to 60; using 0",
        "replaygain-fallback=-90 is not a gain in dB from -60 to 60; using 0"}},
  };
  for (const auto& c : cases) {
    QStringList problems;
    const AudioSettings read = ReadText(c.text, &problems);
    EXPECT_EQ(read.replayGain, c.mode) << c.text.toStdString();
    EXPECT_EQ(read.preampDb, c.preamp) << c.text.toStdString();
    EXPECT_EQ(read.fallbackDb, c.fallback) << c.text.toStdString();
    EXPECT_EQ(problems, c.problems) << c.text.toStdString();
  }
}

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
