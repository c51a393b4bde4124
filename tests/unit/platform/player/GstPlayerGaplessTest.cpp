// Gapless: the song given to setNext() follows the current one at its end, in the same
// opening, with no Stopped between; it is announced when its stream starts.
#include "PlayerFixture.h"

#include <QFile>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace {

class GaplessTest : public GstPlayerTest {
 protected:
  void SetUp() override {
    GstPlayerTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    // Tenths of a second of a tone, as WAV: lossless, of exact length.
    first = MakeMedia(dir, "first.wav", Tone(440, 15));
    second = MakeMedia(dir, "second.wav", Tone(880, 20));
    ASSERT_FALSE(first.isEmpty() || second.isEmpty()) << "gst-launch-1.0 could not make the test files";
    QObject::connect(player.get(), &MediaPlayer::OnNextStarted, &receiver, [this](QObject*, qint64 endedMs) {
      handOvers.push_back(endedMs);
      statesAtHandOver = states;
      positionsAtHandOver.push_back(player->position());
    });
  }
  static QString Tone(int hertz, int tenths) {
    return QStringLiteral("audiotestsrc freq=%1 samplesperbuffer=4410 num-buffers=%2 ! "
                          "audio/x-raw,rate=44100,channels=1 ! wavenc")
        .arg(hertz)
        .arg(tenths);
  }
  static std::string UriOf(const QString& path) { return QUrl::fromLocalFile(path).toString().toStdString(); }
  int Count(int state) const { return static_cast<int>(std::count(states.begin(), states.end(), state)); }

  QTemporaryDir dir;
  QString first;
  QString second;
  std::vector<qint64> handOvers;
  std::vector<int> statesAtHandOver;
  std::vector<qint64> positionsAtHandOver;
};

TEST_F(GaplessTest, TheNextFileFollowsInTheSameOpeningWithNoStoppedBetween) {
  player->setLocalFile(first.toStdString());
  ASSERT_TRUE(player->setNext(second.toStdString(), true, SongGain{}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !handOvers.empty(); }, kSongTimeoutMs)) << "the next file was never heard";
  EXPECT_EQ(Count(MediaPlayer::Stopped), 0) << "the first song ended with Stopped";
  EXPECT_EQ(std::count(statesAtHandOver.begin(), statesAtHandOver.end(), MediaPlayer::Playing), 1);
  EXPECT_EQ(player->playState(), MediaPlayer::Playing);
  EXPECT_EQ(player->URL(), UriOf(second));
  // The position is the new song's (the first one lasted 1.5 s), also as the change is
  // announced, when the sink may not have taken in the new song's segment yet.
  ASSERT_EQ(positionsAtHandOver.size(), 1u);
  EXPECT_GE(positionsAtHandOver[0], 0);
  EXPECT_LT(positionsAtHandOver[0], 1000);
  EXPECT_GE(player->position(), 0);
  EXPECT_LT(player->position(), 1000);
  // The length of the song that ended, settled while it played (1.5 s).
  EXPECT_NEAR(static_cast<double>(handOvers[0]), 1500.0, 50.0);
  // The new song's length is read afresh (2 s).
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->duration() > 0; }, kSongTimeoutMs));
  EXPECT_NEAR(static_cast<double>(player->duration()), 2000.0, 50.0);
  // And it ends as any song does, once.
  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs));
  QTest::qWait(kQuietMs);
  EXPECT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(Count(MediaPlayer::Stopped), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(GaplessTest, AServersNextStreamFollowsLikeAFile) {
  const std::string next = Url("/media/s03.mp3");
  player->setURL(Url("/media/s01.mp3"));
  ASSERT_TRUE(player->setNext(next, false, SongGain{}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !handOvers.empty(); }, kSongTimeoutMs)) << "the next stream was never heard";
  EXPECT_EQ(Count(MediaPlayer::Stopped), 0);
  EXPECT_EQ(player->URL(), next);
  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs));
  EXPECT_EQ(StartsOf("/media/s03.mp3"), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(GaplessTest, ANextSongIsForgottenByClearNextStopAndANewOpening) {
  const std::vector<std::pair<const char*, std::function<void()>>> forget = {
      {"clearNext", [&] { player->clearNext(); }},
      {"a new opening", [&] { player->setLocalFile(first.toStdString()); }},
      {"stop and play", [&] {
         player->stop();
         player->play();
       }},
      // Loudness evening turned off needs another audio filter: the next song is opened.
      {"replaygain off", [&] {
         AudioSettings off;
         off.replayGain = AudioSettings::ReplayGain::Off;
         player->setAudioSettings(off);
       }},
  };
  for (const auto& [how, act] : forget) {
    MakePlayer(GstPlayer::kOpenBound);
    handOvers.clear();
    QObject::connect(player.get(), &MediaPlayer::OnNextStarted, &receiver,
                     [this](QObject*, qint64 endedMs) { handOvers.push_back(endedMs); });
    player->setLocalFile(first.toStdString());
    ASSERT_TRUE(player->setNext(second.toStdString(), true, SongGain{})) << how;
    ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs)) << how;
    act();
    states.clear();
    ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, 2 * kSongTimeoutMs)) << how;
    EXPECT_TRUE(handOvers.empty()) << how << ": the forgotten song was played";
    EXPECT_EQ(player->URL(), UriOf(first)) << how;
  }
}

TEST_F(GaplessTest, ANextSongThatIsNotPlayingWithinTheOpenBoundIsAMediaError) {
  MakePlayer(std::chrono::seconds(2));
  QObject::connect(player.get(), &MediaPlayer::OnNextStarted, &receiver,
                   [this](QObject*, qint64 endedMs) { handOvers.push_back(endedMs); });
  const std::string stalled = Url("/media/_trickle_s01.mp3");
  player->setLocalFile(first.toStdString());
  ASSERT_TRUE(player->setNext(stalled, false, SongGain{}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 15000)) << "state " << player->playState();
  QTest::qWait(kQuietMs);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front().toStdString(), stalled);
  EXPECT_TRUE(handOvers.empty());
  EXPECT_EQ(player->playState(), MediaPlayer::Ready);
  EXPECT_EQ(Count(MediaPlayer::Stopped), 0);
}

TEST_F(GaplessTest, ANextStreamThatFailsIsAMediaErrorOfItsOwnAddress) {
  const std::string missing = Url("/media/missing.mp3");
  player->setURL(Url("/media/s01.mp3"));
  ASSERT_TRUE(player->setNext(missing, false, SongGain{}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kSongTimeoutMs)) << "state " << player->playState();
  QTest::qWait(kQuietMs);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front().toStdString(), missing);
  EXPECT_TRUE(handOvers.empty());
  EXPECT_EQ(Count(MediaPlayer::Stopped), 0);
}

TEST_F(GaplessTest, SongsThatCannotFollowAreRefused) {
  // Nothing opened: nothing to follow.
  EXPECT_FALSE(player->setNext(second.toStdString(), true, SongGain{}));
  player->setLocalFile(first.toStdString());
  struct Case {
    std::string media;
    bool local;
  } const cases[] = {
      {dir.path().toStdString(), true},               // a folder
      {dir.filePath("missing.wav").toStdString(), true},
      {"relative.wav", true},
      {"ftp://host/song.mp3", false},
      {second.toStdString(), false},  // a path given as an address
  };
  for (const Case& c : cases) EXPECT_FALSE(player->setNext(c.media, c.local, SongGain{})) << c.media;
  EXPECT_TRUE(player->setNext(Url("/media/s01.mp3"), false, SongGain{}));
  player->stop();
  EXPECT_FALSE(player->setNext(second.toStdString(), true, SongGain{})) << "a stopped player has nothing to follow";
}

// What the player logged, from any thread.
std::mutex logMutex;
std::vector<QString>* playerWarnings = nullptr;  // guarded by logMutex

// A song whose name has become a FIFO since it was given: opening it by name would wait for a
// writer for good (on a streaming thread holding playbin's lock, or on the GUI thread itself).
// Whatever opens it, nothing waits: the song is skipped, and the log says why.
TEST_F(GaplessTest, ASongWhoseFileBecameAFifoIsSkippedWithoutWaiting) {
  struct Case {
    const char* name;
    int crossfadeMs;
    bool autoStart;  // off: the song is given by setLocalFile, and opened by play()
  } const cases[] = {
      {"handed over at the first song's end", 0, true},
      {"faded into at the first song's end", 500, true},
      {"opened by play()", 0, false},
  };
  std::vector<QString> warnings;
  {
    std::lock_guard lock(logMutex);
    playerWarnings = &warnings;
  }
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                              const QString& text) {
    std::lock_guard lock(logMutex);
    if (playerWarnings != nullptr && type == QtWarningMsg && qstrcmp(context.category, "tunewisp.player") == 0)
      playerWarnings->push_back(text);
  });
  const QByteArray fifo = QFile::encodeName(second);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakePlayer(GstPlayer::kOpenBound);
    handOvers.clear();
    QObject::connect(player.get(), &MediaPlayer::OnNextStarted, &receiver,
                     [this](QObject*, qint64 endedMs) { handOvers.push_back(endedMs); });
    ControlData settings = ControlData::Defaults();
    settings.autoStart = c.autoStart;
    player->setControlData(settings.Serialize());
    AudioSettings audio;
    audio.crossfadeMs = c.crossfadeMs;
    player->setAudioSettings(audio);
    if (c.autoStart) {
      player->setLocalFile(first.toStdString());
      ASSERT_TRUE(player->setNext(second.toStdString(), true, SongGain{}));
    } else {
      player->setLocalFile(second.toStdString());
      ASSERT_EQ(player->playState(), MediaPlayer::Ready);
    }
    ASSERT_EQ(unlink(fifo.constData()), 0);
    ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
    {
      std::lock_guard lock(logMutex);
      warnings.clear();
    }
    // Past its bound the test lets a reader blocked on the FIFO go (a writer comes and goes),
    // so that a fault fails the test instead of hanging it.
    std::jthread writer([&fifo](std::stop_token stop) {
      const auto release = std::chrono::steady_clock::now() + std::chrono::seconds(4);
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (std::chrono::steady_clock::now() < release) continue;
        if (const int fd = open(fifo.constData(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
      }
    });
    // The GUI thread's turns, with what a media control asks while a song plays.
    QElapsedTimer sinceTurn;
    qint64 longestStall = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
      longestStall = std::max(longestStall, sinceTurn.restart());
      player->position();
      player->duration();
    });
    sinceTurn.start();
    turns.start(20);
    if (!c.autoStart) player->play();
    const bool over = QTest::qWaitFor(
        [&] { return player->playState() == MediaPlayer::Stopped || !errors.empty(); }, kSongTimeoutMs);
    turns.stop();
    writer.request_stop();
    EXPECT_TRUE(over) << "state " << player->playState();
    EXPECT_LT(longestStall, 1000) << "the GUI thread waited";
    EXPECT_TRUE(handOvers.empty());
    if (c.autoStart) {
      EXPECT_TRUE(errors.empty()) << "the first song was given up with the one that could not follow";
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors.front().toStdString(), UriOf(second));
    }
    {
      std::lock_guard lock(logMutex);
      EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const QString& line) {
        return line.contains("cannot play") && line.contains("second.wav") && line.contains("not a regular file");
      })) << "no reason logged";
    }
    writer = {};
    player.reset();
    ASSERT_EQ(unlink(fifo.constData()), 0);
    ASSERT_FALSE(MakeMedia(dir, "second.wav", Tone(880, 20)).isEmpty());
  }
  qInstallMessageHandler(previous);
  std::lock_guard lock(logMutex);
  playerWarnings = nullptr;
}

}  // namespace
