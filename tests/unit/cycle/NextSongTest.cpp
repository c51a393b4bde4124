// The song held ready: a source that may be asked ahead is asked for the next song while one
// plays; a change plays it at once, the player follows with it at a natural end, and the
// views hear of it when it is heard. A web lookup is never asked ahead.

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

std::string Media(const std::string& id) { return "http://m/" + id + ".mp3"; }

class NextSongTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeCycle(true); }
  void MakeCycle(bool ahead) {
    if (script) script->Release();
    cycle.reset();
    script = std::make_shared<FakeSource::Script>();
    script->ahead = ahead;
    script->identity = "fake";
    cycle = std::make_unique<SongCycle>(*player, std::make_unique<FakeSource>(script),
                                        [] { return std::make_unique<MemoryStore>(); });
    QObject::connect(cycle.get(), &SongCycle::SongChanged, [this](const Track& track) { shown.push_back(track.id); });
    QObject::connect(cycle.get(), &SongCycle::CoverChanged, [this](const Track& track) { covers.push_back(track.id); });
  }
  void TearDown() override {
    script->Release();
    cycle.reset();
  }
  void Settle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 10000)) << "the song change did not end";
  }
  // Waits until the player was given this song to follow the one that plays.
  void WaitForNext(const std::string& id) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return player->nextMedia == Media(id); }, 10000))
        << "the player was not given song " << id << " next (it has \"" << player->nextMedia << "\")";
  }
  // The first song, with the next ones queued in the source.
  void Start(std::initializer_list<const char*> ids) {
    for (const char* id : ids) script->Queue(FakeSource::Song(id, std::string("Song ") + id));
    cycle->Next();
    Settle();
    player->SetPlayState(MediaPlayer::Playing);
  }
  // Songs 1 and 2 played, song 2 from the held answer; the source, asked ahead of it, hangs
  // while another change is asked for.
  void ChangeWhileAskedAhead(std::initializer_list<const char*> ids) {
    Start(ids);
    WaitForNext("2");
    script->Hold();
    cycle->Next();
    Settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 3; }, 5000));
    cycle->Next();
    EXPECT_TRUE(cycle->ChangeUnderway());
  }

  std::unique_ptr<FakePlayer> player = std::make_unique<FakePlayer>();
  std::shared_ptr<FakeSource::Script> script;
  std::unique_ptr<SongCycle> cycle;
  std::vector<std::string> shown;   // SongChanged, by id
  std::vector<std::string> covers;  // CoverChanged, by id
};

TEST_F(NextSongTest, AChangePlaysTheHeldSongWithoutAskingTheSource) {
  Start({"1", "2", "3"});
  WaitForNext("2");
  EXPECT_EQ(script->Asked(), 2) << "one song ahead, no more";
  // A source that would take for ever now: the change must not wait for it.
  script->Hold();
  player->calls.clear();
  cycle->Next();
  Settle();
  EXPECT_EQ(player->URL(), Media("2"));
  EXPECT_EQ(player->calls, (std::vector<std::string>{"stop", "URL " + Media("2"), "play"}));
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(covers, (std::vector<std::string>{"1", "2"}));
  script->Release();
  player->SetPlayState(MediaPlayer::Playing);
  WaitForNext("3");
}

TEST_F(NextSongTest, AtANaturalEndTheNextSongFollowsAndIsShownOnlyWhenHeard) {
  NextTrack second = FakeSource::Song("2", "Song 2");
  second.track.gain.trackGain = -6.5;  // a server's gain, for the song that follows
  script->Queue(FakeSource::Song("1", "Song 1"));
  script->Queue(second);
  Start({"3"});
  WaitForNext("2");
  ASSERT_TRUE(player->nextGain.trackGain.has_value());
  EXPECT_EQ(*player->nextGain.trackGain, -6.5);
  QTest::qWait(50);
  EXPECT_EQ(shown, (std::vector<std::string>{"1"})) << "shown when queued, not when heard";
  EXPECT_EQ(covers, (std::vector<std::string>{"1"}));
  player->calls.clear();
  player->StartNext(4321);
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(covers, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(cycle->Current().id, "2");
  EXPECT_FALSE(cycle->ChangeUnderway());
  EXPECT_TRUE(player->calls.empty()) << "the player was stopped or given the song again";
  // The plays follow the song heard: the first one reached its end, the second started.
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Events().size() == 3; }, 5000));
  EXPECT_EQ(script->Events()[0], "Started Song 1");
  EXPECT_EQ(script->Events()[1].rfind("Finished Song 1 ", 0), 0u) << script->Events()[1];
  EXPECT_NE(script->Events()[1].find(" 4321 end"), std::string::npos) << script->Events()[1];
  EXPECT_EQ(script->Events()[2], "Started Song 2");
  // It is in the history, and the song after it is held next.
  EXPECT_TRUE(cycle->CanGoPrevious());
  WaitForNext("3");
  cycle->Previous();
  Settle();
  EXPECT_EQ(player->URL(), Media("1"));
}

TEST_F(NextSongTest, ARestartGivesTheHeldSongAgainAndAHandOverAfterCloseIsIgnored) {
  Start({"1", "2"});
  WaitForNext("2");
  EXPECT_EQ(player->nextGiven, 1);
  // Restarting the song stops the player, which forgets its next song: it is given anew.
  player->positionMs = 9000;
  cycle->Previous();
  EXPECT_EQ(player->URL(), Media("1"));
  EXPECT_EQ(player->nextGiven, 2);
  WaitForNext("2");
  cycle->Close();
  EXPECT_TRUE(player->nextMedia.empty());
  player->nextMedia = Media("2");
  player->StartNext();
  EXPECT_EQ(shown, (std::vector<std::string>{"1"}));
}

TEST_F(NextSongTest, ABanOfTheSongThatIsAlsoHeldNextDropsIt) {
  // A loved song can come twice in a round: held next is the very song banned now.
  Start({"1", "1", "3"});
  WaitForNext("1");
  cycle->SetBanned(true);
  EXPECT_TRUE(player->nextMedia.empty()) << "the banned song is still the player's next";
  Settle();
  EXPECT_EQ(player->URL(), Media("3"));
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "3"}));
}

TEST_F(NextSongTest, ABanWhileTheSameSongIsBeingFoundAheadAsksPastIt) {
  Start({"1", "2", "2", "3"});
  WaitForNext("2");
  script->Hold();
  cycle->Next();  // song 2; the source, asked ahead, hangs on to song 2 again
  Settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 3; }, 5000));
  cycle->SetBanned(true);  // bans song 2: the change waits for the answer under way
  EXPECT_TRUE(cycle->ChangeUnderway());
  script->Release();
  Settle();
  EXPECT_EQ(player->URL(), Media("3"));
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(NextSongTest, ABanOfAnotherSongMovesOnToTheHeldOne) {
  Start({"1", "2"});
  WaitForNext("2");
  const int asked = script->Asked();
  cycle->SetBanned(true);
  Settle();
  EXPECT_EQ(player->URL(), Media("2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == asked + 1; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(script->Asked(), asked + 1) << "only the song after it is asked for";
}

TEST_F(NextSongTest, ANewSourceDropsTheHeldSong) {
  Start({"1", "2"});
  WaitForNext("2");
  auto other = std::make_shared<FakeSource::Script>();
  other->ahead = true;
  other->Answer(FakeSource::Song("n", "New"));
  cycle->Replace(std::make_unique<FakeSource>(other));
  Settle();
  EXPECT_EQ(player->URL(), Media("n"));
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "n"}));
  // Walking on never reaches the old source's held song.
  player->SetPlayState(MediaPlayer::Playing);
  WaitForNext("n");
  cycle->Next();
  Settle();
  EXPECT_EQ(player->URL(), Media("n"));
  other->Release();
}

TEST_F(NextSongTest, ANewFilterDropsTheHeldSongAndFindsTheNextUnderIt) {
  Start({"1", "2", "3"});
  WaitForNext("2");
  const SongFilter jazz = SongFilter::Of(QStringLiteral("Jazz"), 0, 0);
  cycle->SetFilter(jazz);
  // The source hears of it before it is asked again.
  WaitForNext("3");
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->filters, std::vector<SongFilter>{jazz});
    EXPECT_EQ(script->asked, 3);
  }
  cycle->Next();
  Settle();
  EXPECT_EQ(player->URL(), Media("3"));
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "3"}));
}

TEST_F(NextSongTest, ANewFilterWhileNothingPlaysIsTriedAtOnce) {
  for (int i = 0; i < 3; ++i) script->Queue(FakeSource::NothingFound(QStringLiteral("No songs: nothing matches genre Polka")));
  script->Answer(FakeSource::Song("j", "Jazz song"));
  cycle->Next();
  // The third answer of nothing: the next try is 4 s away.
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 3 && !cycle->ChangeUnderway(); }, 10000));
  EXPECT_FALSE(cycle->HasSong());
  cycle->SetFilter(SongFilter::Of(QStringLiteral("Jazz"), 0, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->URL() == Media("j"); }, 2000)) << "not asked at once";
}

TEST_F(NextSongTest, AChangeWhileTheSourceIsBeingAskedAheadTakesThatAnswer) {
  ASSERT_NO_FATAL_FAILURE(ChangeWhileAskedAhead({"1", "2", "3"}));
  QTest::qWait(50);
  EXPECT_TRUE(cycle->ChangeUnderway());
  script->Release();
  Settle();
  // Asked again for the change, the source would have had nothing left after song 3.
  EXPECT_EQ(player->URL(), Media("3"));
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 4; }, 5000));  // ahead of song 3
  QTest::qWait(50);
  EXPECT_EQ(script->Asked(), 4);
}

TEST_F(NextSongTest, ANewSourceDuringAChangeThatWaitsForTheAheadAnswerPlaysTheNewSourcesSong) {
  ASSERT_NO_FATAL_FAILURE(ChangeWhileAskedAhead({"1", "2"}));
  auto other = std::make_shared<FakeSource::Script>();
  other->Answer(FakeSource::Song("n", "New"));
  cycle->Replace(std::make_unique<FakeSource>(other));
  Settle();
  EXPECT_EQ(player->URL(), Media("n"));
  other->Release();
}

TEST_F(NextSongTest, GoingBackGivesThePlayerNoNextSongUntilTheEndOfTheHistory) {
  Start({"1", "2", "3"});
  WaitForNext("2");
  cycle->Next();
  Settle();
  player->SetPlayState(MediaPlayer::Playing);
  WaitForNext("3");
  cycle->Previous();
  Settle();
  EXPECT_EQ(player->URL(), Media("1"));
  QTest::qWait(50);
  EXPECT_TRUE(player->nextMedia.empty()) << "the song after this one is the history's, not the held one";
  cycle->Next();
  Settle();
  EXPECT_EQ(player->URL(), Media("2"));
  WaitForNext("3");
  cycle->Next();
  Settle();
  EXPECT_EQ(player->URL(), Media("3"));
  EXPECT_EQ(script->AskedAgain(), (std::vector<std::string>{"1", "2"}));
}

TEST_F(NextSongTest, APlayerThatCannotFollowEndsTheSongAsEverAndTheHeldSongPlaysAtOnce) {
  player->acceptsNext = false;
  Start({"1", "2"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 2; }, 5000));
  QTest::qWait(50);
  script->Hold();
  player->SetPlayState(MediaPlayer::Stopped);  // the song's end
  cycle->Next();
  Settle();
  EXPECT_EQ(player->URL(), Media("2"));
  script->Release();
}

TEST_F(NextSongTest, AWebLookupIsNeverAskedAhead) {
  MakeCycle(false);
  Start({"1", "2"});
  QTest::qWait(200);
  EXPECT_EQ(script->Asked(), 1);
  EXPECT_EQ(player->nextGiven, 0);
  player->calls.clear();
  cycle->Next();
  EXPECT_TRUE(cycle->ChangeUnderway()) << "the lookup is made at the change";
  Settle();
  EXPECT_EQ(script->Asked(), 2);
  EXPECT_EQ(player->calls, (std::vector<std::string>{"stop", "URL " + Media("2"), "play"}));
  QTest::qWait(100);
  EXPECT_EQ(script->Asked(), 2);
}

TEST_F(NextSongTest, ClosingWhileTheSourceIsAskedAheadEndsCleanly) {
  Start({"1", "2"});
  WaitForNext("2");
  script->Hold();
  cycle->Next();
  Settle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 3; }, 5000));
  cycle->Close();
  cycle->Next();
  EXPECT_FALSE(cycle->ChangeUnderway());
  cycle.reset();  // cancels the request the source hangs in and waits for the worker
  EXPECT_TRUE(player->nextMedia.empty());
}

}  // namespace

TEST_F(NextSongTest, WithACrossfadeAChangeFadesIntoTheHeldSongAndShowsItAtOnce) {
  player->fades = true;
  Start({"1", "2", "3"});
  WaitForNext("2");
  player->durationMs = 180000;
  player->calls.clear();
  cycle->Next();
  // No stop, no opening: the player fades into the song it holds, which is shown now.
  EXPECT_EQ(player->calls, (std::vector<std::string>{"fade"}));
  EXPECT_FALSE(cycle->ChangeUnderway());
  EXPECT_EQ(player->URL(), Media("2"));
  EXPECT_EQ(cycle->Current().id, "2");
  EXPECT_EQ(shown, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(covers, (std::vector<std::string>{"1", "2"}));
  // The song left was skipped, not played to its end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Events().size() == 3; }, 5000));
  EXPECT_EQ(script->Events()[1].rfind("Finished Song 1 ", 0), 0u) << script->Events()[1];
  EXPECT_NE(script->Events()[1].find(" 180000 left"), std::string::npos) << script->Events()[1];
  EXPECT_EQ(script->Events()[2], "Started Song 2");
  // The next one is asked ahead and given in its turn; with nothing given, a change goes as
  // ever (stop, open, play).
  WaitForNext("3");
  player->clearNext();
  player->calls.clear();
  cycle->Next();
  Settle();
  EXPECT_EQ(player->calls.front(), "stop");
}
