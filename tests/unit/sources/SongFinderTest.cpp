// The finder runs its source on a thread of its own and hands results back to the GUI
// thread.

#include "FakeSource.h"
#include "MemoryStore.h"
#include "SongFinder.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

// Two scripts, so that a test can swap one fake source for another and still tell what each was
// asked and told.
class SongFinderTest : public ::testing::Test {
 protected:
  // Runs even after a failed assertion has left the test early, so a script put on hold does not
  // stay held.
  void TearDown() override {
    script->Release();
    other->Release();
  }
  // The songs found so far, by name (an empty name for "nothing found").
  static std::vector<std::string> Names(const QSignalSpy& spy) {
    std::vector<std::string> names;
    for (const auto& args : spy) names.push_back(args.at(0).value<NextTrack>().track.name);
    return names;
  }

  // The test keeps its own reference to each script, so it can still read one after the finder has
  // destroyed the source that used it.
  std::shared_ptr<FakeSource::Script> script = std::make_shared<FakeSource::Script>();
  std::shared_ptr<FakeSource::Script> other = std::make_shared<FakeSource::Script>();
};

TEST_F(SongFinderTest, TheSourceRunsOffTheGuiThreadAndItsSongComesBackOnIt) {
  script->Answer(FakeSource::Song("1", "One"));
  SongFinder finder(std::make_unique<FakeSource>(script));
  QThread* receivedOn = nullptr;
  // With no context object the lambda runs directly on whichever thread emits Found, so receivedOn
  // shows that thread.
  QObject::connect(&finder, &SongFinder::Found, [&](const NextTrack&) { receivedOn = QThread::currentThread(); });
  QSignalSpy found(&finder, &SongFinder::Found);
  finder.Request();
  // A request counts as pending as soon as it is made and until its answer has arrived.
  EXPECT_EQ(finder.Pending(), 1);
  ASSERT_TRUE(found.wait(5000));
  EXPECT_EQ(Names(found), std::vector<std::string>{"One"});
  EXPECT_EQ(finder.Pending(), 0);
  EXPECT_EQ(receivedOn, QThread::currentThread());
  ASSERT_EQ(script->threads.size(), 1u);
  EXPECT_NE(script->threads[0], QThread::currentThread());
}

TEST_F(SongFinderTest, TheGuiThreadGoesOnWhileTheSourceIsBusy) {
  // Keeps the lookup under way until Release, so the busy time does not hang on timing.
  script->Hold();
  SongFinder finder(std::make_unique<FakeSource>(script));
  QSignalSpy found(&finder, &SongFinder::Found);
  finder.Request();
  // Waits until the worker is inside the source. Without this the timer below could fire before
  // the source was busy, and the test would prove nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 1; }, 5000));
  // Events are handled meanwhile: a timer of the GUI thread fires.
  bool ticked = false;
  QTimer::singleShot(10, [&] { ticked = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticked; }, 5000));
  EXPECT_EQ(found.count(), 0);
  script->Release();
  EXPECT_TRUE(found.wait(5000));
}

TEST_F(SongFinderTest, StartedAndFinishedReachTheSourceInOrderOnItsThread) {
  script->Answer(FakeSource::Song("1", "One"));
  SongFinder finder(std::make_unique<FakeSource>(script));
  QSignalSpy found(&finder, &SongFinder::Found);
  finder.Request();
  ASSERT_TRUE(found.wait(5000));
  const Track track = found.at(0).at(0).value<NextTrack>().track;
  finder.Started(track);
  finder.Finished(track, 1500, 3000, true);
  finder.Request();  // answered after both, on the same thread
  ASSERT_TRUE(QTest::qWaitFor([&] { return found.count() == 2; }, 5000));
  // The last argument of Finished shows up as the last word: true gives "end", false gives "left".
  EXPECT_EQ(script->Events(), (std::vector<std::string>{"Started One", "Finished One 1500 3000 end"}));
}

// A song is stamped with its source, and its start and end are told to that source only:
// a song reported after a replacement never reaches the new source.
TEST_F(SongFinderTest, ASongIsReportedOnlyToTheSourceItCameFrom) {
  script->identity = "folder:/music";
  script->Answer(FakeSource::Song("/music/private.mp3", "Old"));
  other->identity = "subsonic:http://127.0.0.1:4040#alice";
  other->Answer(FakeSource::Song("s1", "New"));
  SongFinder finder(std::make_unique<FakeSource>(script));
  QSignalSpy found(&finder, &SongFinder::Found);
  finder.Request();
  ASSERT_TRUE(found.wait(5000));
  const Track old = found.at(0).at(0).value<NextTrack>().track;
  EXPECT_EQ(old.source, "folder:/music");

  // From here on folder:/music is no longer the current source, so the two reports about the old
  // song that follow must be dropped.
  finder.Replace(std::make_unique<FakeSource>(other));
  finder.Started(old);
  finder.Finished(old, 60'000, 60'000, true);
  finder.Request();
  ASSERT_TRUE(QTest::qWaitFor([&] { return found.count() == 2; }, 5000));
  const Track fresh = found.at(1).at(0).value<NextTrack>().track;
  EXPECT_EQ(fresh.source, other->identity);
  finder.Started(fresh);
  finder.Finished(fresh, 1000, 2000, false);
  finder.Request();  // answered after both
  ASSERT_TRUE(QTest::qWaitFor([&] { return found.count() == 3; }, 5000));
  // The whole list is compared, so an "Old" event that leaked to the new source would fail here.
  EXPECT_EQ(other->Events(), (std::vector<std::string>{"Started New", "Finished New 1000 2000 left"}));
}

// One Request is made and one song arrives: the lookup cut short in the old source is put to the
// new one without a second Request.
TEST_F(SongFinderTest, ReplaceCancelsTheOldSourceAndTheNewOneAnswersWhatWasAsked) {
  script->Answer(FakeSource::Song("1", "Old"));
  script->Hold();
  other->Answer(FakeSource::Song("2", "New"));
  SongFinder finder(std::make_unique<FakeSource>(script));
  QSignalSpy found(&finder, &SongFinder::Found);
  finder.Request();
  // The old source has to be in the middle of its lookup before Replace, or there would be nothing
  // to cut short and the count below would be 0.
  ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 1; }, 5000));
  finder.Replace(std::make_unique<FakeSource>(other));
  ASSERT_TRUE(found.wait(5000));
  QTest::qWait(50);  // nothing else arrives
  EXPECT_EQ(Names(found), std::vector<std::string>{"New"});
  // The old source may go away after the new answer has arrived, so its end is waited for. The
  // lock is taken inside the predicate and freed on each return, so it is not held while events
  // are handled.
  EXPECT_TRUE(QTest::qWaitFor([&] { std::lock_guard l(script->mutex); return script->destroyed; }, 5000));
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->cancels, 1);
  EXPECT_EQ(script->cutShort, 1);
}

// A store that notes the thread it was made on and every play, under a lock of its own.
class WatchedStore : public MemoryStore {
 public:
  // Shared between the test and the store, so the notes outlast the store, which belongs to the
  // finder.
  struct Watch {
    std::mutex mutex;
    QThread* madeOn = nullptr;
    std::vector<PlayRecord> plays;
  };
  explicit WatchedStore(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {
    std::lock_guard lock(watch_->mutex);
    watch_->madeOn = QThread::currentThread();
  }
  // The play goes to the watch alone and is not passed on to MemoryStore, so this store's own
  // history stays empty.
  void RecordPlay(const PlayRecord& play) override {
    std::lock_guard lock(watch_->mutex);
    watch_->plays.push_back(play);
  }

 private:
  std::shared_ptr<Watch> watch_;
};

TEST_F(SongFinderTest, TheStoreIsMadeOnTheWorkerAndEveryFinishedPlayIsRecordedWithItsSongsKey) {
  auto watch = std::make_shared<WatchedStore::Watch>();
  script->Answer(FakeSource::Song("7", "Seven", "Band"));
  // The finder gets a function that makes the store, not a finished store, which lets the worker
  // thread be the one to make it.
  SongFinder finder(std::make_unique<FakeSource>(script), [watch] { return std::make_unique<WatchedStore>(watch); });
  QSignalSpy found(&finder, &SongFinder::Found);
  finder.Request();
  ASSERT_TRUE(found.wait(5000));
  const Track track = found.at(0).at(0).value<NextTrack>().track;
  finder.Started(track);
  finder.Finished(track, 1234, 5000, true);
  // The same track finished a second time is a second play, not a change to the first: two records
  // are expected.
  finder.Finished(track, 99, 5000, false);
  // Plays are recorded on the worker after Finished has returned, so both are waited for.
  ASSERT_TRUE(QTest::qWaitFor([&] { std::lock_guard l(watch->mutex); return watch->plays.size() == 2; }, 5000));
  std::lock_guard lock(watch->mutex);
  EXPECT_NE(watch->madeOn, QThread::currentThread());
  // The store and the source share one thread.
  EXPECT_EQ(watch->madeOn, script->threads.at(0));
  const PlayRecord& play = watch->plays[0];
  EXPECT_EQ(play.song, (SongKey{"", "7"})) << "the fake source has no identity";
  EXPECT_EQ(play.title, "Seven");
  EXPECT_EQ(play.artist, "Band");
  EXPECT_EQ(play.playedMs, 1234);
  EXPECT_TRUE(play.reachedEnd);
  EXPECT_GT(play.startedAtMs, 0);
  EXPECT_FALSE(watch->plays[1].reachedEnd);
}

// The inner block ends the finder's life while its lookup is held. The checks after it do not
// wait, so the destructor must return only when the source has been cancelled and destroyed.
TEST_F(SongFinderTest, DestructionCancelsALookupUnderWayAndDestroysTheSourceOnItsThread) {
  script->Hold();
  {
    SongFinder finder(std::make_unique<FakeSource>(script));
    finder.Request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return script->Asked() == 1; }, 5000));
  }
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->cancels, 1);
  EXPECT_TRUE(script->destroyed);
  EXPECT_EQ(script->cutShort, 1);
}

}  // namespace

// Follows bans through the finder: two songs are banned, the list is searched, one ban is lifted
// and the list is read again. FindBanned answers later through BannedFound, so each search has to
// wait for its signal.
TEST(SongFinderBans, TheBannedSongsAreReadOnTheWorkerFoundBySearchAndLiftedThere) {
  auto script = std::make_shared<FakeSource::Script>();
  script->identity = "folder:/srv/music";
  script->Answer(FakeSource::Song("7", "Seven", "Band"));
  SongFinder finder(std::make_unique<FakeSource>(script), [] { return std::make_unique<MemoryStore>(); });
  QSignalSpy found(&finder, &SongFinder::Found);
  finder.Request();
  ASSERT_TRUE(found.wait(5000));
  const Track seven = found.at(0).at(0).value<NextTrack>().track;
  // This play is where the store learns the title and artist of song 7. Song 9 has no play, so its
  // ban is listed with both blank.
  finder.Finished(seven, 1000, 5000, false);
  finder.Ban(seven, true);
  Track unheard;  // banned before any play of it was kept
  unheard.source = seven.source;
  unheard.id = "9";
  finder.Ban(unheard, true);

  std::vector<std::vector<BannedSong>> answers;
  // Without a context object the lambda runs on the emitting thread, so the check inside shows
  // that the answer comes on the GUI thread.
  QObject::connect(&finder, &SongFinder::BannedFound, [&](const std::vector<BannedSong>& songs) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    answers.push_back(songs);
  });
  const BannedSong bannedSeven{{"folder:/srv/music", "7"}, "Seven", "Band"};
  const BannedSong bannedNine{{"folder:/srv/music", "9"}, "", ""};
  // The search ignores letter case and looks at artist, title and source: "/srv/music" finds both
  // songs by their source, and an empty search lists every ban.
  const struct {
    const char* search;
    std::vector<BannedSong> songs;
  } cases[] = {
      {"", {bannedNine, bannedSeven}},  // the latest ban first
      {"BAND", {bannedSeven}},
      {"seven", {bannedSeven}},
      {"/srv/music", {bannedNine, bannedSeven}},
      {"eight", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    // Cleared before asking, so the wait below cannot be met by the answer to the search before.
    answers.clear();
    finder.FindBanned(QString::fromUtf8(c.search));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 5000));
    EXPECT_EQ(answers[0], c.songs);
  }
  // The search below is asked after this and must already see the ban gone, so the two have to be
  // handled in order.
  finder.LiftBan(bannedSeven.song);
  answers.clear();
  finder.FindBanned({});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 5000));
  EXPECT_EQ(answers[0], std::vector<BannedSong>{bannedNine});
  script->Release();
}
