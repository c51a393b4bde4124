// "More like this": the cycle's run of songs close to the one that played when it was chosen.
// The run lasts kCloseRunLength songs or until the source has no more close ones, starts over
// when chosen again, drops a held song that does not belong to it, and is announced.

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

class CloseRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = std::make_shared<FakeSource::Script>();
    script->ahead = true;
    script->identity = "fake";
    script->findsClose = true;
    // The usual run: u1, u2, u3...; close songs c1, c2... as far as a test queues them.
    for (int i = 1; i <= 40; ++i) script->Queue(FakeSource::Song("u" + std::to_string(i)));
    MakeCycle();
  }
  void MakeCycle() {
    cycle = std::make_unique<SongCycle>(*player, std::make_unique<FakeSource>(script),
                                        [] { return std::make_unique<MemoryStore>(); });
    runs = std::make_unique<QSignalSpy>(cycle.get(), &SongCycle::CloseRunChanged);
  }
  void TearDown() override {
    script->Release();
    cycle.reset();
  }
  void QueueClose(int count, int from = 1) {
    std::lock_guard lock(script->mutex);
    for (int i = from; i < from + count; ++i) script->close.push_back(FakeSource::Song("c" + std::to_string(i)));
  }
  std::vector<std::string> Seeds() {
    std::lock_guard lock(script->mutex);
    return script->seeds;
  }
  // The next song, once it is held ready, played; its id.
  std::string Step() {
    EXPECT_TRUE(QTest::qWaitFor([&] { return cycle->NextReady(); }, 5000)) << "no song was held ready";
    cycle->Next();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 5000));
    player->SetPlayState(MediaPlayer::Playing);
    return cycle->Current().id;
  }
  std::vector<std::string> Steps(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) ids.push_back(Step());
    return ids;
  }
  void Start() {
    cycle->Next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 5000));
    player->SetPlayState(MediaPlayer::Playing);
  }
  static std::vector<std::string> Ids(const char* prefix, int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i <= to; ++i) ids.push_back(prefix + std::to_string(i));
    return ids;
  }

  std::unique_ptr<FakePlayer> player = std::make_unique<FakePlayer>();
  std::shared_ptr<FakeSource::Script> script;
  std::unique_ptr<SongCycle> cycle;
  std::unique_ptr<QSignalSpy> runs;
};

TEST_F(CloseRunTest, TenCloseSongsFollowThenTheUsualRunAndTheRunIsAnnouncedWhileItLasts) {
  QueueClose(20);
  Start();  // u1
  ASSERT_TRUE(QTest::qWaitFor([&] { return cycle->NextReady(); }, 5000));
  EXPECT_EQ(player->nextMedia, "http://m/u2.mp3");
  cycle->MoreLikeThis();
  EXPECT_TRUE(cycle->CloseRun());
  ASSERT_EQ(runs->count(), 1);
  EXPECT_TRUE(runs->at(0).at(0).toBool());
  // The held u2 belonged to the usual run: it gave way to a close song at once.
  EXPECT_TRUE(player->nextMedia.empty() || player->nextMedia == "http://m/c1.mp3") << player->nextMedia;
  std::vector<std::string> played = Steps(SongCycle::kCloseRunLength);
  EXPECT_EQ(played, Ids("c", 1, 10));
  EXPECT_TRUE(cycle->CloseRun()) << "the tenth song is still the run's";
  EXPECT_EQ(runs->count(), 1);
  // Then the usual run, where it was: u2 was dropped, u3 comes.
  EXPECT_EQ(Step(), "u3");
  EXPECT_FALSE(cycle->CloseRun());
  ASSERT_EQ(runs->count(), 2);
  EXPECT_FALSE(runs->at(1).at(0).toBool());
  EXPECT_EQ(Seeds(), std::vector<std::string>(10, "u1")) << "every close song was asked close to u1, and no more";
}

TEST_F(CloseRunTest, ASongAskedAheadBeforeTheChoiceGivesWayToACloseOneWhenItComes) {
  QueueClose(2);
  Start();  // u1
  ASSERT_TRUE(QTest::qWaitFor([&] { return cycle->NextReady(); }, 5000));
  // The song after u2 is being asked for when the listener chooses.
  script->Hold();
  EXPECT_EQ(Step(), "u2");
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 3; }, 5000));
  cycle->MoreLikeThis();
  script->Release();
  EXPECT_EQ(Steps(3), (std::vector<std::string>{"c1", "c2", "u4"}));
  EXPECT_EQ(Seeds(), (std::vector<std::string>{"u2", "u2", "u2"}));
}

// A close song held ready and made anew for another bitrate is still one of the run's songs.
TEST_F(CloseRunTest, AHeldCloseSongAskedAnewForAnotherBitrateStaysInTheRun) {
  script->converts = true;
  QueueClose(SongCycle::kCloseRunLength);
  Start();  // u1
  cycle->MoreLikeThis();
  EXPECT_EQ(Steps(2), Ids("c", 1, 2));
  ASSERT_TRUE(QTest::qWaitFor([&] { return cycle->NextReady(); }, 5000));
  cycle->SetStreamQuality(StreamQuality{96, {}});
  std::vector<std::string> expected = Ids("c", 3, 10);
  expected.push_back("u3");
  EXPECT_EQ(Steps(9), expected);
  EXPECT_EQ(runs->count(), 2);
}

TEST_F(CloseRunTest, ChosenAgainTheRunStartsOverFromTheSongThatPlaysThen) {
  QueueClose(30);
  Start();  // u1
  cycle->MoreLikeThis();
  EXPECT_EQ(Steps(3), Ids("c", 1, 3));
  // c4 is held ready, found close to u1: it does not belong to a run from c3.
  ASSERT_TRUE(QTest::qWaitFor([&] { return cycle->NextReady(); }, 5000));
  cycle->MoreLikeThis();
  EXPECT_TRUE(cycle->CloseRun());
  EXPECT_EQ(runs->count(), 1) << "one run, started over: no end announced";
  std::vector<std::string> expected = Ids("c", 5, 14);  // ten more from the restart
  expected.push_back("u3");
  EXPECT_EQ(Steps(SongCycle::kCloseRunLength + 1), expected);
  EXPECT_FALSE(cycle->CloseRun());
  const std::vector<std::string> seeds = Seeds();
  ASSERT_EQ(seeds.size(), 4u + SongCycle::kCloseRunLength);
  EXPECT_EQ(std::vector<std::string>(seeds.begin(), seeds.begin() + 4), std::vector<std::string>(4, "u1"));
  EXPECT_EQ(std::vector<std::string>(seeds.begin() + 4, seeds.end()),
            std::vector<std::string>(SongCycle::kCloseRunLength, "c3"));
}

TEST_F(CloseRunTest, ASourceWithFewCloseSongsGoesBackToItsUsualRunAndEndsTheRun) {
  QueueClose(3);
  Start();  // u1
  cycle->MoreLikeThis();
  EXPECT_EQ(Steps(4), (std::vector<std::string>{"c1", "c2", "c3", "u3"}));
  EXPECT_FALSE(cycle->CloseRun());
  EXPECT_EQ(runs->count(), 2);
}

TEST_F(CloseRunTest, ASourceWithoutCloseSongsHasNoRunAndIsNeverAskedForOne) {
  script->findsClose = false;
  cycle.reset();
  MakeCycle();
  QueueClose(5);
  EXPECT_FALSE(cycle->FindsCloseSongs());
  Start();
  cycle->MoreLikeThis();
  EXPECT_FALSE(cycle->CloseRun());
  EXPECT_EQ(Steps(2), (std::vector<std::string>{"u2", "u3"}));
  EXPECT_EQ(runs->count(), 0);
  EXPECT_TRUE(Seeds().empty());
}

}  // namespace
