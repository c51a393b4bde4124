// The bitrate that fits the network: while the desktop says the network is metered, songs are
// asked for at most at the metered bitrate, from the next song on; the song that plays goes on
// as it is, and a song held ready that was asked for otherwise is made anew.

#include "FakeNetworkState.h"
#include "FakePlayer.h"
#include "FakeSource.h"
#include "MemoryStore.h"
#include "SongCycle.h"
#include "StreamBudget.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string Media(const std::string& id, int kbps = 0) {
  return "http://m/" + id + ".mp3" + (kbps > 0 ? "?kbps=" + std::to_string(kbps) : "");
}

class MeteredTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script->ahead = true;
    script->converts = true;
    script->identity = "server";
    for (const char* id : {"1", "2", "3", "4"}) script->Queue(FakeSource::Song(id, std::string("Song ") + id));
    StreamSettings settings;
    settings.maxKbps = 320;
    budget = std::make_unique<StreamBudget>(network, settings);
    cycle = std::make_unique<SongCycle>(*player, std::make_unique<FakeSource>(script),
                                        [] { return std::make_unique<MemoryStore>(); });
    QObject::connect(budget.get(), &StreamBudget::QualityChanged, cycle.get(), &SongCycle::SetStreamQuality);
    cycle->SetStreamQuality(budget->Quality());
    cycle->Next();
    Settle();
    player->SetPlayState(MediaPlayer::Playing);
  }
  void TearDown() override {
    script->Release();
    cycle.reset();
  }
  void Settle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 10000)) << "the song change did not end";
  }
  void WaitForNext(const std::string& media) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->nextMedia == media; }, 10000))
        << "the player was not given " << media << " next (it has \"" << player->nextMedia << "\")";
  }

  FakeNetworkState network;
  std::unique_ptr<FakePlayer> player = std::make_unique<FakePlayer>();
  std::shared_ptr<FakeSource::Script> script = std::make_shared<FakeSource::Script>();
  std::unique_ptr<StreamBudget> budget;
  std::unique_ptr<SongCycle> cycle;
};

TEST_F(MeteredTest, FromTheNextSongOnSongsComeAtTheMeteredBitrateAndBackAtTheHighestOnceItIsNot) {
  WaitForNext(Media("2", 320));
  player->calls.clear();
  network.SetMetered(true);
  // The held song, asked for anew: the one that follows at the end of this one.
  WaitForNext(Media("2", 128));
  EXPECT_EQ(script->AskedAgain(), std::vector<std::string>{"2"});
  EXPECT_TRUE(player->calls.empty()) << "the song that plays was touched";
  EXPECT_EQ(player->URL(), Media("1", 320));
  player->StartNext();
  EXPECT_EQ(cycle->Current().id, "2");
  WaitForNext(Media("3", 128));

  network.SetMetered(false);
  WaitForNext(Media("3", 320));
  cycle->Next();
  Settle();
  EXPECT_EQ(player->URL(), Media("3", 320));
  EXPECT_EQ(script->AskedAgain(), (std::vector<std::string>{"2", "3"}));
}

TEST_F(MeteredTest, ASongAskedForAheadBeforeTheNetworkTurnedMeteredIsAskedForAgainBeforeItPlays) {
  WaitForNext(Media("2", 320));
  script->Hold();
  cycle->Next();  // song 2; the source, asked ahead for song 3, hangs
  Settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 3; }, 5000));
  network.SetMetered(true);
  script->Release();
  WaitForNext(Media("3", 128));
  EXPECT_EQ(script->AskedAgain(), std::vector<std::string>{"3"});
  EXPECT_EQ(player->URL(), Media("2", 320)) << "the song that plays goes on as it is";
}

}  // namespace
