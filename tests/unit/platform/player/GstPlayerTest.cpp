/*
 * Runs a GstPlayer through the fixture against the test song service, giving it addresses and then
 * letting the Qt event loop turn. Current state is read with playState(), while the fixture's
 * receiver records each reported state and error in order, so a state that passed quickly can
 * still be checked afterwards. Waits of kQuietMs follow many settled states, because the absence
 * of a late event only shows once the loop has run. Both parameterized suites reuse the same
 * fixture, one over playable songs and one over addresses that must fail.
 */
#include "PlayerFixture.h"

#include <QTest>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST_F(GstPlayerTest, UndefinedBeforeAnyAddress) {
  EXPECT_EQ(player->playState(), MediaPlayer::Undefined);
  EXPECT_EQ(player->URL(), "");
}

// The first stop() comes before any address and the last after an empty one. Looking through the
// recorded states as well as the final one catches a Stopped that Ready soon replaced.
TEST_F(GstPlayerTest, EmptyAddressNeverReportsStopped) {
  player->stop();
  player->setURL("");
  player->play();
  player->stop();
  QTest::qWait(kQuietMs);
  EXPECT_EQ(player->playState(), MediaPlayer::Ready);
  EXPECT_FALSE(EverReported(MediaPlayer::Stopped));
  EXPECT_TRUE(errors.empty());
}

class GstPlayerSongTest : public GstPlayerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GstPlayerSongTest, PlaysOnceToTheEndAndReportsStopped) {
  player->setURL(Url(GetParam()));
  // Read before the event loop turns, so setURL itself has to make this change, without a call to
  // play().
  EXPECT_EQ(player->playState(), MediaPlayer::Transitioning);
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs)) << "state " << player->playState();
  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs)) << "state " << player->playState();
  // Counted only once the song has ended, and compared with itself after the quiet wait, so the
  // check doesn't depend on how many requests a format needs to play once.
  const auto requests = service->RequestsFor(GetParam()).size();
  QTest::qWait(kQuietMs);
  EXPECT_EQ(player->playState(), MediaPlayer::Stopped);
  EXPECT_EQ(states.back(), MediaPlayer::Stopped);
  EXPECT_EQ(service->RequestsFor(GetParam()).size(), requests) << "the address was opened again";
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, GstPlayerSongTest,
                         ::testing::Values("/media/s01.mp3", "/media/s02.ogg"));

TEST_F(GstPlayerTest, StopStopsAtOnceAndPlayStartsAgainFromTheBeginning) {
  player->setURL(Url("/media/s01.mp3"));
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  player->stop();
  EXPECT_EQ(player->playState(), MediaPlayer::Stopped);
  // Lets events still queued from the stopped playback arrive; none of them may move the state
  // away from Stopped.
  QTest::qWait(200);
  EXPECT_EQ(player->playState(), MediaPlayer::Stopped);
  const int startsBefore = StartsOf("/media/s01.mp3");

  player->play();
  EXPECT_EQ(player->playState(), MediaPlayer::Transitioning);
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  // The second start fetches the address again rather than going on where it stopped.
  EXPECT_GT(StartsOf("/media/s01.mp3"), startsBefore);
  EXPECT_TRUE(errors.empty());
}

TEST_F(GstPlayerTest, PauseHoldsUntilPlay) {
  player->setURL(Url("/media/s01.mp3"));
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  player->pause();
  EXPECT_EQ(player->playState(), MediaPlayer::Paused);
  QTest::qWait(1500);  // longer than the song
  EXPECT_EQ(player->playState(), MediaPlayer::Paused);
  // Drops the Playing recorded before the pause, which the search below would otherwise take for
  // the resumed one.
  states.clear();
  player->play();
  // The rest of a one-second song can end within milliseconds of resuming: the states the
  // player reported are read, not the state at some later poll.
  EXPECT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs));
  // The search for Stopped starts at this position, which proves the order. If Playing is absent,
  // that second range is empty and its check fails too.
  const auto playing = std::find(states.begin(), states.end(), MediaPlayer::Playing);
  EXPECT_NE(playing, states.end()) << "the song resumed";
  EXPECT_NE(std::find(playing, states.end(), MediaPlayer::Stopped), states.end()) << "and then ended";
}

TEST_F(GstPlayerTest, NewAddressDropsTheFailureOfThePreviousOne) {
  // No event loop turn separates the two calls, so a failure of the first address could only
  // arrive once the second is current.
  player->setURL(Url("/media/missing.mp3"));
  player->setURL(Url("/media/s01.mp3"));
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs));
  EXPECT_TRUE(errors.empty());
}

TEST_F(GstPlayerTest, AutoStartOffOpensWithoutPlaying) {
  ControlData settings = ControlData::Defaults();
  settings.autoStart = false;
  // Has to come before setURL, which with the default settings starts playback by itself.
  player->setControlData(settings.Serialize());
  player->setURL(Url("/media/s01.mp3"));
  QTest::qWait(kQuietMs);
  EXPECT_EQ(player->playState(), MediaPlayer::Ready);
  EXPECT_TRUE(service->RequestsFor("/media/s01.mp3").isEmpty());
  player->play();
  EXPECT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
}

// What the player was handed, and whether GStreamer may see it at all.
struct Failing {
  const char* name;
  // A function and not a string, because the service that builds the URL exists only after SetUp,
  // while the parameters are listed earlier.
  std::string (*address)(const SongService&);
  bool reachesPipeline;
};

class GstPlayerFailureTest : public GstPlayerTest, public ::testing::WithParamInterface<Failing> {};

TEST_P(GstPlayerFailureTest, RaisesOneMediaErrorAndEndsReady) {
  const std::string address = GetParam().address(*service);
  player->setURL(address);
  // The error must arrive later, through the event loop, so a caller is never re-entered from its
  // own setURL call.
  EXPECT_TRUE(errors.empty()) << "raised from inside setURL";
  player->play();  // what the window does right after setting the address

  ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kOpenTimeoutMs));
  // Gives a second error time to show up, for instance one caused by the play() above.
  QTest::qWait(kQuietMs);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front().toStdString(), address);
  EXPECT_EQ(player->playState(), MediaPlayer::Ready);
  EXPECT_FALSE(EverReported(MediaPlayer::Stopped));
  if (!GetParam().reachesPipeline) {
    // Refused before opening: it never leaves Ready, although it names playable audio.
    EXPECT_EQ(states, std::vector<int>{MediaPlayer::Ready});
  }
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Addresses, GstPlayerFailureTest,
    ::testing::Values(
        Failing{"NotFound", [](const SongService& s) { return s.Url("/media/missing.mp3").toStdString(); },
                true},
        Failing{"NotAudio", [](const SongService& s) { return s.Url("/media/_notaudio.txt").toStdString(); },
                true},
        Failing{"NothingListening", [](const SongService&) { return std::string("http://127.0.0.1:1/a.mp3"); },
                true},
        Failing{"FileScheme",
                [](const SongService&) {
                  return std::string("file://" TUNEWISP_PLAYER_CATALOGUE "/media/s01.mp3");
                },
                false},
        Failing{"SystemFile", [](const SongService&) { return std::string("file:///etc/passwd"); }, false},
        Failing{"DataScheme",
                [](const SongService&) { return std::string("data:audio/mpeg;base64,SUQzBAAAAAAAI1RTU0UAAAAPAAADTGF2ZjU4"); },
                false},
        Failing{"RelativePath", [](const SongService&) { return std::string("media/s01.mp3"); }, false},
        Failing{"FileDescriptor", [](const SongService&) { return std::string("fd://0"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GstPlayerTest, VolumeReadsBackWithinItsScale) {
  struct Case {
    int set;
    int expected;
  };
  // Values outside 0 to 100 are clamped, not refused: 150 reads back as 100 and -5 as 0.
  for (const Case c : {Case{100, 100}, Case{30, 30}, Case{0, 0}, Case{150, 100}, Case{-5, 0}}) {
    player->setVolume(c.set);
    EXPECT_EQ(player->volume(), c.expected) << "set " << c.set;
  }
}

TEST_F(GstPlayerTest, ControlDataAppliesVolumeAndReportsTheCurrentAddress) {
  player->setControlData(ControlData::Defaults().Serialize());
  EXPECT_EQ(player->volume(), 50);
  player->setVolume(100);
  player->setURL("");
  EXPECT_EQ(ControlData::Parse(player->controlData()).volume, 100);
  // An empty address is reported as no URL at all, not as an empty string.
  EXPECT_FALSE(ControlData::Parse(player->controlData()).URL.has_value());

  const std::string address = Url("/media/s01.mp3");
  player->setURL(address);
  EXPECT_EQ(ControlData::Parse(player->controlData()).URL,
            QString::fromStdString(address).toStdU16String());

  EXPECT_THROW(player->setControlData(QByteArray("not settings")), std::runtime_error);
}

TEST_F(GstPlayerTest, NoEventReachesADestroyedPlayer) {
  // One player destroyed while it opens a song, one while its failure is on its way.
  for (const QString& path : {QStringLiteral("/media/s01.mp3"), QStringLiteral("/media/missing.mp3")}) {
    auto doomed = std::make_unique<GstPlayer>();
    int events = 0;
    QObject::connect(doomed.get(), &MediaPlayer::OnMediaError, &receiver, [&] { ++events; });
    QObject::connect(doomed.get(), &MediaPlayer::OnPlayStateChange, &receiver, [&] { ++events; });
    doomed->setURL(service->Url(path).toStdString());
    QTest::qWait(50);
    // Events from opening are legitimate; only those raised by the destruction or after it count.
    events = 0;
    // Destroying the sender drops both connections while the counter their lambdas refer to is
    // still in scope.
    doomed.reset();
    QTest::qWait(kQuietMs);
    EXPECT_EQ(events, 0) << path.toStdString();
  }
  // The fixture's player still works after the others are gone.
  player->setURL(Url("/media/s03.mp3"));
  EXPECT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
}

}  // namespace
