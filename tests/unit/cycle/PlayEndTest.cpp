// Why a song stopped, as the song cycle records it in the listener's database: what tells a
// listener's skip from a ban, going back, a media error or a switch of source.

#include "FakePlayer.h"
#include "FakeSource.h"
#include "MemoryStore.h"
#include "SongCycle.h"

#include <gtest/gtest.h>

#include <QTest>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The plays the cycle's store was told of, read from the test's thread.
struct Recorded {
  std::mutex mutex;
  std::vector<PlayRecord> all;
};

class RecordingStore : public MemoryStore {
 public:
  explicit RecordingStore(std::shared_ptr<Recorded> plays) : recorded_(std::move(plays)) {}
  void RecordPlay(const PlayRecord& play) override {
    std::lock_guard lock(recorded_->mutex);
    recorded_->all.push_back(play);
  }

 private:
  std::shared_ptr<Recorded> recorded_;
};

struct EndCase {
  const char* name;
  std::function<void(SongCycle&, FakePlayer&)> action;
  PlayEnd end;
  bool reachedEnd = false;
};

class PlayEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(PlayEndTest, TheSongsEndIsRecordedWithItsReason) {
  FakePlayer player;
  auto script = std::make_shared<FakeSource::Script>();
  auto plays = std::make_shared<Recorded>();
  SongCycle cycle(player, std::make_unique<FakeSource>(script),
                  [plays] { return std::make_unique<RecordingStore>(plays); });
  const auto settle = [&cycle] {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle.ChangeUnderway(); }, 10000));
  };
  // Two songs played, so that there is one to go back to; the second is the one that ends.
  for (const char* id : {"1", "2"}) {
    script->Queue(FakeSource::Song(id, std::string("Song ") + id));
    cycle.Next();
    settle();
    player.durationMs = 180'000;
    player.SetPlayState(MediaPlayer::Playing);
  }
  script->Answer(FakeSource::Song("3", "Song 3"));
  GetParam().action(cycle, player);
  settle();
  PlayRecord last;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        std::lock_guard lock(plays->mutex);
        if (plays->all.size() < 2) return false;
        last = plays->all[1];
        return true;
      },
      10000));
  EXPECT_EQ(last.title, "Song 2");
  EXPECT_EQ(last.end, GetParam().end);
  EXPECT_EQ(last.reachedEnd, GetParam().reachedEnd);
  EXPECT_EQ(last.lengthMs, 180'000);
  cycle.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PlayEndTest,
    ::testing::Values(
        EndCase{"Next", [](SongCycle& cycle, FakePlayer&) { cycle.Next(); }, PlayEnd::Left},
        EndCase{"NaturalEnd",
                [](SongCycle& cycle, FakePlayer& player) {
                  player.state = MediaPlayer::Stopped;
                  cycle.Next();
                },
                PlayEnd::Ended, true},
        EndCase{"Previous", [](SongCycle& cycle, FakePlayer&) { cycle.Previous(); }, PlayEnd::Back},
        EndCase{"Ban", [](SongCycle& cycle, FakePlayer&) { cycle.SetBanned(true); }, PlayEnd::Banned},
        EndCase{"MediaError",
                [](SongCycle& cycle, FakePlayer& player) {
                  player.state = MediaPlayer::Stopped;  // as a player that failed is
                  cycle.MediaError();
                },
                PlayEnd::MediaError},
        EndCase{"SourceSwitch",
                [](SongCycle& cycle, FakePlayer&) {
                  auto other = std::make_shared<FakeSource::Script>();
                  other->Answer(FakeSource::Song("9", "Other"));
                  cycle.Replace(std::make_unique<FakeSource>(other));
                },
                PlayEnd::Switched}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
