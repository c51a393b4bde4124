// What a Subsonic server is asked to stream songs as, from the settings file's stream keys,
// on a metered network and on another.

#include "StreamSettings.h"

#include "Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <ostream>

namespace {

struct Case {
  const char* name;
  const char* lines;  // the settings file's [General] lines
  int kbps;           // asked for on a network that is not metered
  const char* format;
  int meteredKbps;    // ... and on a metered one
  const char* meteredFormat;
  const char* problem;  // the key named as not understood, if any
  bool offline = false;  // songs kept on this computer first while metered
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class StreamQualityOf : public ::testing::TestWithParam<Case> {};

TEST_P(StreamQualityOf, TheSettingsOnEitherNetwork) {
  const Case& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tunewisp.conf"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray("[General]\n") + c.lines);
  file.close();

  QStringList problems;
  const StreamSettings settings = StreamSettings::Read(Settings(path), &problems);
  EXPECT_EQ(settings.QualityFor(false), (StreamQuality{c.kbps, QString::fromLatin1(c.format)}));
  EXPECT_EQ(settings.QualityFor(true), (StreamQuality{c.meteredKbps, QString::fromLatin1(c.meteredFormat)}));
  EXPECT_EQ(settings.offlineWhenMetered, c.offline);
  if (*c.problem) {
    ASSERT_EQ(problems.size(), 1) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems[0].startsWith(QLatin1String(c.problem) + u'=')) << problems[0].toStdString();
  } else {
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StreamQualityOf,
    ::testing::Values(
        Case{"Defaults", "", 0, "", 128, "", ""},
        Case{"AHighestBitrateAboveTheMeteredOne", "max-bitrate=320\n", 320, "", 128, "", ""},
        Case{"AHighestBitrateBelowTheMeteredOneHolds", "max-bitrate=64\n", 64, "", 64, "", ""},
        Case{"AMeteredBitrateOfItsOwn", "metered-bitrate=48 kbit/s\n", 0, "", 48, "", ""},
        Case{"NoMeteredBitrate", "max-bitrate=192\nmetered-bitrate=0\nformat=raw\n", 192, "raw", 192, "raw", ""},
        Case{"AFormatIsKeptAndLowerCased", "format=OPUS\n", 0, "opus", 128, "opus", ""},
        Case{"RawGivesWayOnAMeteredNetwork", "format=raw\n", 0, "raw", 128, "", ""},
        Case{"ANegativeBitrate", "max-bitrate=-5\n", 0, "", 128, "", "max-bitrate"},
        Case{"ABitrateNoEncoderGoesDownTo", "max-bitrate=4\n", 0, "", 128, "", "max-bitrate"},
        Case{"ABitrateBeyondAnyStream", "metered-bitrate=20000\n", 0, "", 128, "", "metered-bitrate"},
        Case{"AMeteredBitrateInWords", "metered-bitrate=low\n", 0, "", 128, "", "metered-bitrate"},
        Case{"AFormatThatIsNoName", "format=mp3&maxBitRate=999\n", 0, "", 128, "", "format"},
        Case{"OfflineWhenMetered", "offline-when-metered=On\n", 0, "", 128, "", "", true},
        Case{"OfflineWhenMeteredNeitherOnNorOff", "offline-when-metered=yes\n", 0, "", 128, "", "offline-when-metered"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
