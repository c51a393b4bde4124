// The song cycle on its own, with a fake player and a fake source: going back and forth
// through the songs of this run, restarting a song, and the listener's love and ban.

#include "FakePlayer.h"
#include "FakeSource.h"
#include "MemoryStore.h"
#include "SongCycle.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeCycle(); }
  // A cycle of its own, with no songs yet.
  void MakeCycle() {
    if (script) script->Release();
    cycle.reset();
    script = std::make_shared<FakeSource::Script>();
    cycle = std::make_unique<SongCycle>(*player, std::make_unique<FakeSource>(script),
                                        [] { return std::make_unique<MemoryStore>(); });
    QObject::connect(cycle.get(), &SongCycle::SongChanged, [this](const Track& track) { shown.push_back(track); });
  }
  void TearDown() override {
    script->Release();
    cycle.reset();
  }

  void Settle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 10000)) << "the song change did not end";
  }
  // Plays new songs with these ids from the source, one change each.
  void Play(std::initializer_list<const char*> ids) {
    for (const char* id : ids) {
      script->Queue(FakeSource::Song(id, std::string("Song ") + id));
      cycle->Next();
      Settle();
    }
  }
  void Previous() {
    cycle->Previous();
    Settle();
  }
  void Next() {
    cycle->Next();
    Settle();
  }
  // The id of the song the player was last given.
  std::string Playing() const { return player->URL().substr(std::string("http://m/").size(), player->URL().size() - 13); }

  std::unique_ptr<FakePlayer> player = std::make_unique<FakePlayer>();
  std::shared_ptr<FakeSource::Script> script;
  std::unique_ptr<SongCycle> cycle;
  std::vector<Track> shown;
};

TEST_F(HistoryTest, PreviousGoesBackSongBySongAndNextWalksForwardBeforeAskingTheSource) {
  QSignalSpy canGoBack(cycle.get(), &SongCycle::CanGoPreviousChanged);
  Play({"1"});
  EXPECT_FALSE(cycle->CanGoPrevious());
  Play({"2", "3"});
  EXPECT_TRUE(cycle->CanGoPrevious());
  const int asked = script->Asked();

  Previous();
  EXPECT_EQ(Playing(), "2");
  EXPECT_EQ(shown.back().name, "Song 2");
  Previous();
  EXPECT_EQ(Playing(), "1");
  EXPECT_FALSE(cycle->CanGoPrevious());
  player->calls.clear();
  Previous();  // nothing before the first song: it plays on
  EXPECT_TRUE(player->calls.empty());

  Next();
  EXPECT_EQ(Playing(), "2");
  Next();
  EXPECT_EQ(Playing(), "3");
  EXPECT_EQ(script->AskedAgain(), (std::vector<std::string>{"2", "1", "2", "3"}));
  EXPECT_EQ(script->Asked(), asked) << "the source was asked for a new song inside the history";

  Play({"4"});  // past the end: a new song, after the last one
  EXPECT_EQ(script->Asked(), asked + 1);
  Previous();
  EXPECT_EQ(Playing(), "3");
  // Announced whenever it changes: after the second song, at the first, off it again.
  ASSERT_EQ(canGoBack.count(), 3);
  EXPECT_EQ(canGoBack[0][0].toBool(), true);
  EXPECT_EQ(canGoBack[1][0].toBool(), false);
  EXPECT_EQ(canGoBack[2][0].toBool(), true);
}

TEST_F(HistoryTest, PreviousRestartsASongThatPlayedMoreThanFiveSecondsAndGoesBackOtherwise) {
  struct Case {
    qint64 positionMs;
    const char* plays;
  } const cases[] = {{5001, "2"}, {60'000, "2"}, {5000, "1"}, {1200, "1"}, {0, "1"}};
  for (const Case& c : cases) {
    MakeCycle();
    Play({"1", "2"});
    const int asked = script->Asked();
    player->positionMs = c.positionMs;
    player->calls.clear();
    Previous();
    EXPECT_EQ(Playing(), c.plays) << c.positionMs;
    EXPECT_EQ(player->calls, (std::vector<std::string>{"stop", std::string("URL http://m/") + c.plays + ".mp3", "play"}))
        << c.positionMs;
    EXPECT_EQ(script->Asked(), asked);
  }
}

TEST_F(HistoryTest, TheHistoryKeepsTheLastTwoHundredSongs) {
  for (int i = 0; i < SongCycle::kHistorySize + 5; ++i) Play({std::to_string(i).c_str()});
  EXPECT_EQ(cycle->HistoryLength(), SongCycle::kHistorySize);
  for (int i = 0; i < SongCycle::kHistorySize + 5; ++i) Previous();
  EXPECT_EQ(Playing(), "5");
}

TEST_F(HistoryTest, ASameSongAgainAfterAFailedLookupIsNoNewPlaceInTheHistory) {
  Play({"1", "2"});
  NextTrack again = FakeSource::Song("2", "Song 2");
  again.track.cover = Track::Cover::Keep;
  script->Queue(again);
  Next();
  EXPECT_EQ(cycle->HistoryLength(), 2);
  Previous();
  EXPECT_EQ(Playing(), "1");
}

TEST_F(HistoryTest, NeverAgainBansTheSongMovesOnAndTheSourceIsAskedAgainWhenItOffersIt) {
  QSignalSpy choices(cycle.get(), &SongCycle::ChoicesChanged);
  Play({"1"});
  script->Queue(FakeSource::Song("2"));
  const int asked = script->Asked();
  cycle->SetBanned(true);
  EXPECT_TRUE(cycle->ChangeUnderway()) << "a ban moves on at once";
  Settle();
  EXPECT_EQ(Playing(), "2");
  EXPECT_FALSE(cycle->Current().banned);
  ASSERT_GE(choices.count(), 2);
  EXPECT_EQ(choices[choices.count() - 2][1].toBool(), true) << "the banned song shown banned";

  // Offered again, it is passed over.
  script->Queue(FakeSource::Song("1"));
  script->Queue(FakeSource::Song("3"));
  Next();
  EXPECT_EQ(Playing(), "3");
  EXPECT_EQ(script->Asked(), asked + 3);

  // A source that offers nothing else is asked three times more, then has nothing to play.
  QSignalSpy nothing(cycle.get(), &SongCycle::NothingToPlay);
  script->Answer(FakeSource::Song("1"));
  Next();
  EXPECT_EQ(script->Asked(), asked + 3 + 4);
  ASSERT_EQ(nothing.count(), 1);
  EXPECT_EQ(nothing[0][0].toString(), SongSource::AllBanned());
}

TEST_F(HistoryTest, GoingBackReachesABannedSongShownBannedAndChoosingAgainLiftsTheBan) {
  Play({"1"});
  script->Queue(FakeSource::Song("2"));
  cycle->SetBanned(true);
  Settle();
  Previous();
  EXPECT_EQ(Playing(), "1");
  EXPECT_TRUE(cycle->Current().banned);
  EXPECT_TRUE(shown.back().banned);
  player->calls.clear();
  cycle->SetBanned(false);
  EXPECT_FALSE(cycle->ChangeUnderway()) << "lifting a ban keeps the song playing";
  EXPECT_TRUE(player->calls.empty());
  EXPECT_FALSE(cycle->Current().banned);
  // Lifted in the store too: offered anew, it plays.
  Next();
  EXPECT_EQ(Playing(), "2");
  Play({"1"});
  EXPECT_EQ(Playing(), "1");
  EXPECT_FALSE(cycle->Current().banned);
}

TEST_F(HistoryTest, WalkingForwardPassesOverEveryPlayOfABannedSongAndGoingBackStillReachesIt) {
  Play({"1", "2", "3", "2"});
  script->Queue(FakeSource::Song("4"));
  cycle->SetBanned(true);  // the second play of song 2
  Settle();
  for (int i = 0; i < 4; ++i) Previous();
  EXPECT_EQ(script->AskedAgain(), (std::vector<std::string>{"2", "3", "2", "1"}));
  EXPECT_TRUE(shown[shown.size() - 2].banned) << "gone back to, the banned song shows it";
  const int asked = script->Asked();

  Next();
  EXPECT_EQ(Playing(), "3");
  Next();
  EXPECT_EQ(Playing(), "4");
  EXPECT_EQ(script->Asked(), asked);
  Play({"5"});  // past the end: the source again
  EXPECT_EQ(script->Asked(), asked + 1);
  EXPECT_EQ(script->AskedAgain(), (std::vector<std::string>{"2", "3", "2", "1", "3", "4"}));
}

TEST_F(HistoryTest, ALovedSongComesLovedWhenItIsOfferedAgainAndWhenGoneBackTo) {
  QSignalSpy choices(cycle.get(), &SongCycle::ChoicesChanged);
  Play({"1"});
  EXPECT_FALSE(cycle->Current().loved);
  cycle->SetLoved(true);
  ASSERT_FALSE(choices.isEmpty());
  EXPECT_EQ(choices.last()[0].toBool(), true);
  EXPECT_TRUE(cycle->Current().loved);
  Play({"2"});
  EXPECT_FALSE(cycle->Current().loved);
  Previous();
  EXPECT_TRUE(cycle->Current().loved);
  Next();
  Play({"1"});  // a new play of the same song, from the source
  EXPECT_TRUE(shown.back().loved);
  cycle->SetLoved(false);
  Play({"1"});
  EXPECT_FALSE(shown.back().loved);
}

TEST_F(HistoryTest, TheSongIsOverForItsOwnSourceBeforeAnotherSourceTakesOver) {
  Play({"1"});
  player->SetPlayState(MediaPlayer::Playing);
  auto next = std::make_shared<FakeSource::Script>();
  next->Answer(FakeSource::Song("n", "New"));
  cycle->Replace(std::make_unique<FakeSource>(next));
  Settle();
  EXPECT_EQ(Playing(), "n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Events().size() == 2; }, 5000));
  EXPECT_EQ(script->Events()[0], "Started Song 1");
  EXPECT_EQ(script->Events()[1].rfind("Finished Song 1 ", 0), 0u) << script->Events()[1];
  EXPECT_TRUE(next->Events().empty());
  next->Release();
}

}  // namespace
