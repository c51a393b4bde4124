// The arithmetic of a crossfade: its curves, when it starts and how long it lasts.
#include "Crossfade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(CrossfadeTest, TheCurvesKeepThePowerWholeAndEndExactly) {
  struct Case {
    double progress;
    double out;
    double in;
  } const cases[] = {
      {0.0, 1.0, 0.0},
      {1.0, 0.0, 1.0},
      {0.5, std::sqrt(0.5), std::sqrt(0.5)},  // -3 dB each at the middle, not -6 dB
      {-0.3, 1.0, 0.0},                       // before the start: as at the start
      {7.0, 0.0, 1.0},                        // past the end: as at the end
      {std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0},
  };
  for (const Case& c : cases) {
    const Crossfade::Gains gains = Crossfade::GainsAt(c.progress);
    EXPECT_DOUBLE_EQ(gains.out, c.out) << c.progress;
    EXPECT_DOUBLE_EQ(gains.in, c.in) << c.progress;
  }
  double lastOut = 1.0;
  double lastIn = 0.0;
  for (int step = 1; step <= 100; ++step) {
    const Crossfade::Gains gains = Crossfade::GainsAt(step / 100.0);
    EXPECT_NEAR(gains.out * gains.out + gains.in * gains.in, 1.0, 1e-12) << step;
    EXPECT_LT(gains.out, lastOut) << step;
    EXPECT_GT(gains.in, lastIn) << step;
    lastOut = gains.out;
    lastIn = gains.in;
  }
}

TEST(CrossfadeTest, ANaturalEndFadesOverTheSettingButAtMostHalfTheSong) {
  struct Case {
    qint64 crossfadeMs;
    qint64 durationMs;
    qint64 lengthMs;
    qint64 startMs;
  } const cases[] = {
      {2000, 180000, 2000, 178000},
      {12000, 180000, 12000, 168000},
      {2000, 3000, 1500, 1500},  // a short song is heard alone for half its length
      {0, 180000, 0, -1},        // no crossfade: gapless
      {2000, -1, 0, -1},         // a length not known: no fade
      {2000, 0, 0, -1},
      {2000, 1, 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crossfade::NaturalLengthMs(c.crossfadeMs, c.durationMs), c.lengthMs) << c.crossfadeMs << " " << c.durationMs;
    EXPECT_EQ(Crossfade::NaturalStartMs(c.crossfadeMs, c.durationMs), c.startMs) << c.crossfadeMs << " " << c.durationMs;
  }
}

TEST(CrossfadeTest, ASkipFadesOverAtMostASecond) {
  EXPECT_EQ(Crossfade::SkipLengthMs(0), 0);
  EXPECT_EQ(Crossfade::SkipLengthMs(400), 400);
  EXPECT_EQ(Crossfade::SkipLengthMs(1000), 1000);
  EXPECT_EQ(Crossfade::SkipLengthMs(12000), 1000);
}

TEST(CrossfadeTest, ASongsEndIsTheClaimedLengthOnlyWhileItsBytesAgree) {
  // A 10 s song of 100,000 bytes, measured from 1 s (10,000 bytes) on.
  struct Case {
    const char* name;
    qint64 claimedMs;
    qint64 decodedMs;
    qint64 readBytes;
    qint64 endMs;
  } const cases[] = {
      {"a true header", 10000, 3000, 30000, 10000},
      {"a header a little off", 11000, 3000, 30000, 11000},
      {"an hour claimed", 3'600'000, 3000, 30000, 10000},
      {"half a second claimed", 500, 2000, 20000, 10000},
      {"half the song claimed", 5000, 2000, 20000, 10000},
      {"no length claimed", -1, 2000, 20000, 10000},
      {"measured too briefly", 500, 1500, 15000, -1},
      {"no byte read since", 500, 3000, 10000, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Crossfade::MeasuredEndMs(c.claimedMs, 1000, 10000, c.decodedMs, c.readBytes, 100000), c.endMs) << c.name;
  // What the headers before the audio hold (a picture) does not count: 2 MB of them here.
  EXPECT_EQ(Crossfade::MeasuredEndMs(3'600'000, 1000, 2'010'000, 3000, 2'030'000, 2'100'000), 10000);
}
