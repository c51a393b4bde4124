/*
 * Checks how a play history becomes a weight from 1/8 to 1, how that weight decides the rounds a
 * song comes in, and how songs are drawn by weight. The table turns short Heard rows into
 * PlayRecords and hands them to WeightFrom, the round tests count over fixed hashes, and the draw
 * uses a seeded generator. The present moment is a constant, so no result hangs on the clock.
 */
#include "SongWeights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// In milliseconds, like kDay; every play in the table is dated back from this moment.
constexpr qint64 kNow = 1'800'000'000'000;
constexpr qint64 kDay = 24LL * 3600 * 1000;

// One play of a history: which song ("x" is the song weighed, by artist "A" unless said),
// how long ago, how long it played and why it stopped.
struct Heard {
  std::string song;
  double daysAgo;
  qint64 playedS;
  PlayEnd end = PlayEnd::Left;
  // Negative when the length is not known.
  qint64 lengthS = 180;
  std::string artist = "A";
  bool reachedEnd = false;
};

// Two seconds of 180, left by the listener: early enough to count as a skip.
Heard Skip(std::string song, double daysAgo = 0) { return {std::move(song), daysAgo, 2}; }
Heard Listen(std::string song, double daysAgo = 0) {
  return {std::move(song), daysAgo, 180, PlayEnd::Ended, 180, "A", true};
}

// The defaults weigh song "x" by artist "A", the artist that Skip and Listen also give, so rows
// about "y", "z" and "w" act on "x" through the artist alone.
struct WeightCase {
  const char* name;
  std::vector<Heard> history;  // oldest first
  double weight;
  std::string artist = "A";  // of the song weighed
};

class SongWeightTable : public ::testing::TestWithParam<WeightCase> {};

TEST_P(SongWeightTable, HistoryGivesWeight) {
  const WeightCase& c = GetParam();
  std::vector<PlayRecord> plays;
  for (const Heard& heard : c.history) {
    PlayRecord play;
    play.song = {"folder:/m", heard.song};
    play.artist = heard.artist;
    play.playedMs = heard.playedS * 1000;
    // daysAgo says when the play stopped, so the time played is taken off as well: a two-second
    // skip 30 days ago began two seconds before that.
    play.startedAtMs = kNow - static_cast<qint64>(heard.daysAgo * kDay) - play.playedMs;
    // An unknown length must stay exactly -1 and not be scaled to -1000.
    play.lengthMs = heard.lengthS < 0 ? -1 : heard.lengthS * 1000;
    play.end = heard.end;
    play.reachedEnd = heard.reachedEnd;
    plays.push_back(play);
  }
  EXPECT_NEAR(WeightFrom(plays, "x", c.artist, kNow), c.weight, 0.005);
}

// The skip has lost half its force by then: 0.5 to the power of one half is 0.7071.
const double kHalfAfterMonth = 0.7071;  // one skip, thirty days on

// Each fresh skip halves the weight, down to 0.125, and a listen doubles it, up to 1. Halvings
// past the floor are not owed: five skips and a listen give 0.25. An artist weighs in from the
// third different song skipped since the last listen, and each further skip halves again: y, z, w
// gives 0.5, and two more give 0.125. Song and artist multiply, but the floor holds for the
// product. Leaving is neutral after 31 seconds or past half the length, and 144 of 180 seconds is
// already a listen.
INSTANTIATE_TEST_SUITE_P(
    Histories, SongWeightTable,
    ::testing::Values(
        WeightCase{"NeverPlayed", {}, 1},
        WeightCase{"OneEarlySkipHalves", {Skip("x")}, 0.5},
        WeightCase{"TwoSkipsQuarter", {Skip("x"), Skip("x")}, 0.25},
        WeightCase{"ThreeSkipsReachTheFloor", {Skip("x"), Skip("x"), Skip("x")}, 0.125},
        WeightCase{"NeverBelowTheFloor", {Skip("x"), Skip("x"), Skip("x"), Skip("x"), Skip("x"), Skip("x")}, 0.125},
        WeightCase{"ListenAfterSkipRestores", {Skip("x"), Listen("x")}, 1},
        WeightCase{"ListenLiftsAtOnceFromTheFloor", {Skip("x"), Skip("x"), Skip("x"), Skip("x"), Skip("x"), Listen("x")}, 0.25},
        WeightCase{"RecentSkipsOutweighOldListens", {Listen("x", 9), Listen("x", 8), Skip("x")}, 0.5},
        WeightCase{"EightyPercentIsAListen", {Skip("x"), {"x", 0, 144, PlayEnd::Left}}, 1},
        WeightCase{"LengthUnknownEarlyLeaveIsASkip", {{"x", 0, 5, PlayEnd::Left, -1}}, 0.5},
        WeightCase{"PastThirtySecondsIsNeutral", {{"x", 0, 31, PlayEnd::Left}}, 1},
        WeightCase{"PastHalfIsNeutral", {{"x", 0, 10, PlayEnd::Left, 18}}, 1},
        WeightCase{"BanIsNoSkip", {{"x", 0, 2, PlayEnd::Banned}}, 1},
        WeightCase{"GoingBackIsNoSkip", {{"x", 0, 2, PlayEnd::Back}}, 1},
        WeightCase{"MediaErrorIsNoSkip", {{"x", 0, 2, PlayEnd::MediaError}}, 1},
        WeightCase{"SourceSwitchIsNoSkip", {{"x", 0, 2, PlayEnd::Switched}}, 1},
        WeightCase{"OldRowWithoutReasonIsNoSkip", {{"x", 0, 2, PlayEnd::Unknown}}, 1},
        WeightCase{"SkipFadesWithAge", {Skip("x", 30)}, kHalfAfterMonth},
        WeightCase{"SkipAYearAgoIsForgotten", {Skip("x", 365), Skip("x", 360)}, 1},
        WeightCase{"SkippedAYearAgoListenedThisWeek", {Skip("x", 365), Skip("x", 365), Skip("x", 365), Listen("x", 3)}, 1},
        WeightCase{"OtherSongsSkipsLeaveItAlone", {Skip("y"), Skip("y"), Skip("y")}, 1},
        WeightCase{"TwoSkippedSongsOfTheArtistLeaveItAlone", {Skip("y"), Skip("z"), Skip("y")}, 1},
        WeightCase{"ThreeSkippedSongsWeighTheArtistDown", {Skip("y"), Skip("z"), Skip("w")}, 0.5},
        WeightCase{"ArtistSkippedAgainAndAgainReachesTheFloor",
                   {Skip("y"), Skip("z"), Skip("w"), Skip("y"), Skip("z"), Skip("w")}, 0.125},
        WeightCase{"ListenToTheArtistStartsLiftingIt",
                   {Skip("y"), Skip("z"), Skip("w"), Skip("y"), Skip("z"), Listen("w")}, 0.25},
        WeightCase{"ArtistCountStartsAgainAfterAListen",
                   {Skip("y"), Skip("z"), Listen("w"), Skip("y"), Skip("z")}, 1},
        WeightCase{"AnotherArtistsSkipsLeaveItAlone", {Skip("y"), Skip("z"), Skip("w")}, 1, "B"},
        WeightCase{"SongAndArtistTogetherStopAtTheFloor",
                   {Skip("x"), Skip("y"), Skip("z"), Skip("x"), Skip("y")}, 0.125}),
    [](const auto& info) { return std::string(info.param.name); });

// The round's choice of a song by its weight, over many rounds and hashes.
TEST(ComesInRound, ShareOfRoundsFollowsTheWeight) {
  // The second number is how many rounds lie between two comings. It is a power of two, so 0.8
  // goes with 1 and 0.3 with 0.25, and even 0.01 stops at 8.
  for (const auto& [weight, period] : std::vector<std::pair<double, int>>{
           {1, 1}, {0.8, 1}, {0.5, 2}, {0.3, 4}, {0.25, 4}, {0.125, 8}, {0.01, 8}}) {
    for (std::uint64_t hash : std::vector<std::uint64_t>{0, 5, StableHash("/m/a.mp3")}) {
      int came = 0;
      // Eighty is a multiple of each period, so the count is exact wherever the hash places the
      // song: a weight of 0.25 comes 80 / 4 = 20 times.
      for (std::int64_t round = 1; round <= 80; ++round) came += ComesInRound(round, hash, weight) ? 1 : 0;
      EXPECT_EQ(came, 80 / period) << "weight " << weight;
    }
  }
}

TEST(ComesInRound, EverySongComesInAnyEightRoundsWhateverItsWeightDoes) {
  // The weight changes from round to round: the floor's promise holds through it.
  const std::vector<double> weights{1, 0.125, 0.5, 0.25, 0.125, 0.25, 0.5, 0.125, 0.125, 0.25};
  for (std::uint64_t hash = 0; hash < 64; ++hash) {
    int missed = 0;
    for (std::int64_t round = 1; round <= 400; ++round) {
      // Seven and ten share no factor, so each hash meets all ten weights within ten rounds. For
      // hash 0, round 1 takes index 7, which is 0.125.
      const double weight = weights[static_cast<std::size_t>(round * 7 + hash) % weights.size()];
      // Counts misses in a row and starts again at each coming; at most seven are allowed, so one
      // of any eight rounds has the song.
      missed = ComesInRound(round, hash, weight) ? 0 : missed + 1;
      ASSERT_LT(missed, 8) << "hash " << hash << " round " << round;
    }
  }
}

TEST(ComesInRound, HalfWeightMissesNoTwoRoundsInARow) {
  for (std::uint64_t hash = 0; hash < 16; ++hash)
    for (std::int64_t round = 1; round < 100; ++round)
      EXPECT_TRUE(ComesInRound(round, hash, 0.5) || ComesInRound(round + 1, hash, 0.5));
}

}  // namespace

namespace {

// The draw of a Subsonic batch: in proportion to the weights, no position twice, a weight of
// zero never.
TEST(WeightedSample, TakesInProportionToTheWeightsAndNothingTwice) {
  std::mt19937 random(1);
  const std::vector<double> weights{1, 1, 0.125, 0};
  std::vector<int> taken(weights.size());
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) ++taken[WeightedSample(weights, 1, random).at(0)];
  // The weights add up to 2.125, so position 2 should be taken in about 5.9% of the draws, and
  // position 0 in about 47%.
  EXPECT_NEAR(double(taken[2]) / kDraws, 0.125 / 2.125, 0.01);
  EXPECT_NEAR(double(taken[0]) / kDraws, 1 / 2.125, 0.02);
  EXPECT_EQ(taken[3], 0);
  for (int i = 0; i < 100; ++i) {
    // Five are asked for but only three positions have any weight, so the sample is shorter than
    // asked. It is sorted because the order of drawing is random.
    std::vector<std::size_t> sample = WeightedSample(weights, 5, random);
    std::sort(sample.begin(), sample.end());
    EXPECT_EQ(sample, (std::vector<std::size_t>{0, 1, 2}));
  }
}

}  // namespace
