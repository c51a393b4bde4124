/*
 * Pins the binary form of a player's settings to one known block of 162 bytes, checked in both
 * directions: the defaults must serialise to it and it must parse back to them. Changed settings
 * then go through a round trip, and damaged copies of the block must be refused with an error that
 * names the trouble. Values have no names in the block and are found by order alone, each after a
 * two-byte type tag, with the header before them and the untagged extent last.
 */
#include "ControlData.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// The settings a freshly placed player stores, as the window layout holds them.
const QByteArray kDefaultHex =
    "00030000"                  // header
    "080000000000"              // URL: no text
    "0500000000000000f03f"      // rate 1.0
    "030000000000"              // balance 0
    "05000000000000000000"      // currentPosition 0.0
    "0800020000000000"          // defaultFrame ""
    "030001000000"              // playCount 1
    "0b00ffff"                  // autoStart
    "030000000000"              // currentMarker 0
    "0b00ffff"                  // invokeURLs
    "0800020000000000"          // baseURL ""
    "030032000000"              // volume 50
    "0b000000"                  // mute
    "08000a000000660075006c006c000000"  // uiMode "full"
    "0b000000"                  // stretchToFit
    "0b000000"                  // windowlessVideo
    "0b00ffff"                  // enabled
    "0b00ffff"                  // enableContextMenu
    "0b000000"                  // fullScreen
    "0800020000000000"          // SAMIStyle ""
    "0800020000000000"          // SAMILang ""
    "0800020000000000"          // SAMIFilename ""
    "0800020000000000"          // captioningID ""
    "0b000000"                  // enableErrorDialogs
    "52190000ce180000";         // extent 6482 x 6350

QByteArray defaultBytes() { return QByteArray::fromHex(kDefaultHex); }

TEST(ControlData, DefaultsSerialiseToTheStoredBytes) {
  const QByteArray bytes = ControlData::Defaults().Serialize();
  EXPECT_EQ(bytes.size(), 162);
  // Compared as hex text so that a failure prints readable digits.
  EXPECT_EQ(bytes.toHex().toStdString(), kDefaultHex.toStdString());
}

TEST(ControlData, StoredBytesParseToTheDefaults) {
  EXPECT_EQ(ControlData::Parse(defaultBytes()), ControlData::Defaults());
}

// Covers what the defaults lack: negative numbers, text beyond ASCII and an absent text where the
// default is an empty one.
TEST(ControlData, ChangedSettingsRoundTrip) {
  ControlData data;
  data.URL = u"http://127.0.0.1:8517/media/晨曦.mp3";
  data.rate = 1.5;
  data.balance = -20;
  data.playCount = 3;
  data.autoStart = false;
  data.volume = 100;
  data.mute = true;
  data.uiMode = u"invisible";
  data.defaultFrame = std::nullopt;
  data.enableErrorDialogs = true;
  data.extentWidth = 3175;
  data.extentHeight = -1;

  const QByteArray bytes = data.Serialize();
  const ControlData parsed = ControlData::Parse(bytes);
  EXPECT_EQ(parsed, data);
  EXPECT_EQ(parsed.Serialize(), bytes);
  // Guards against an equality that holds for everything, which would make the first check
  // meaningless.
  EXPECT_NE(parsed, ControlData::Defaults());
}

// A text's count is in bytes and includes the two-byte terminator, so empty text has count 2 and
// "full" has 10. Absent text has no terminator either, hence 162 - 2 = 160.
TEST(ControlData, NoTextDiffersFromEmptyText) {
  ControlData data;
  data.baseURL = std::nullopt;  // count 0 instead of count 2
  const QByteArray bytes = data.Serialize();
  EXPECT_EQ(bytes.size(), 160);
  EXPECT_FALSE(ControlData::Parse(bytes).baseURL.has_value());
  EXPECT_EQ(ControlData::Parse(defaultBytes()).baseURL, std::u16string());
}

struct Malformed {
  const char* name;
  QByteArray data;
  const char* messagePart;
};

// Overwrites bytes without moving those after them, so a case has just the one fault. Offsets
// follow kDefaultHex: 38 is defaultFrame's count, 52 autoStart's value and 96 the terminator of
// uiMode. A change to the layout means working them out again.
QByteArray patched(int offset, const QByteArray& bytes) {
  QByteArray data = defaultBytes();
  data.replace(offset, bytes.size(), bytes);
  return data;
}

class ControlDataMalformed : public ::testing::TestWithParam<Malformed> {};

// The message is checked too, so that a case cannot pass by being refused for some other reason.
TEST_P(ControlDataMalformed, IsRejected) {
  try {
    ControlData::Parse(GetParam().data);
    FAIL() << "parsed malformed data";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().messagePart), std::string::npos)
        << error.what();
  }
}

// The count of 256 in TextBeyondTheEnd is even, so it gets past the check for odd counts and fails
// on length. The cut at 158 leaves only the first half of the extent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlDataMalformed,
    ::testing::Values(
        Malformed{"Empty", QByteArray(), "header"},
        Malformed{"WrongHeader", patched(0, QByteArray::fromHex("00020000")), "header"},
        Malformed{"CutInsideValues", defaultBytes().left(100), "cut short"},
        Malformed{"CutInsideExtent", defaultBytes().left(158), "extent"},
        Malformed{"TrailingByte", defaultBytes() + '\0', "unexpected bytes"},
        Malformed{"RateWithIntegerTag", patched(10, QByteArray::fromHex("0300")), "rate"},
        Malformed{"OddTextCount", patched(38, QByteArray::fromHex("03000000")), "odd"},
        Malformed{"TextBeyondTheEnd", patched(6, QByteArray::fromHex("00010000")), "cut short"},
        Malformed{"TextWithoutTerminator", patched(96, QByteArray::fromHex("7800")),
                  "terminating zero"},
        Malformed{"TruthValueOne", patched(52, QByteArray::fromHex("0100")), "truth value"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
