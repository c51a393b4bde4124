// Crossfade: the song given to setNext() starts in a playbin of its own while the current one
// fades out, at the current one's natural end or at a skip; the leaving playbin is freed
// once the fade is over.
#include "PlayerFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>

namespace {

class CrossfadeTest : public GstPlayerTest {
 protected:
  static constexpr int kCrossfadeMs = 1000;

  void SetUp() override {
    GstPlayerTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    // Three seconds of each of two tones, as WAV: lossless, of exact length.
    first = MakeMedia(dir, "first.wav", Tone(440));
    second = MakeMedia(dir, "second.wav", Tone(660));
    ASSERT_FALSE(first.isEmpty() || second.isEmpty()) << "gst-launch-1.0 could not make the test files";
    QObject::connect(player.get(), &MediaPlayer::OnNextStarted, &receiver, [this](QObject*, qint64 endedMs) {
      handOvers.push_back(endedMs);
      pipelinesAtHandOver = player->PipelineCount();
      handOverAfterMs = sinceStart.elapsed();
    });
    QObject::connect(player.get(), &MediaPlayer::OnPlayStateChange, &receiver, [this](QObject*, int state) {
      if (state == MediaPlayer::Playing && !sinceStart.isValid()) sinceStart.start();
    });
  }
  static QString Tone(int hertz) {
    return QStringLiteral("audiotestsrc freq=%1 samplesperbuffer=4410 num-buffers=30 ! "
                          "audio/x-raw,rate=44100,channels=1 ! wavenc")
        .arg(hertz);
  }
  void SetCrossfade(int ms) {
    AudioSettings audio;
    audio.crossfadeMs = ms;
    player->setAudioSettings(audio);
  }
  static std::string UriOf(const QString& path) { return QUrl::fromLocalFile(path).toString().toStdString(); }
  bool WaitForPipelines(int count, int timeoutMs) {
    return QTest::qWaitFor([&] { return player->PipelineCount() == count; }, timeoutMs);
  }

  QTemporaryDir dir;
  QString first;
  QString second;
  std::vector<qint64> handOvers;
  int pipelinesAtHandOver = 0;
  QElapsedTimer sinceStart;  // from the first song's Playing
  qint64 handOverAfterMs = -1;
};

TEST_F(CrossfadeTest, TheNextSongFadesInOverTheLastSecondAndTheLeavingPlaybinIsFreed) {
  SetCrossfade(kCrossfadeMs);
  player->setLocalFile(first.toStdString());
  ASSERT_TRUE(player->setNext(second.toStdString(), true, SongGain{}));
  EXPECT_EQ(player->PipelineCount(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !handOvers.empty(); }, kSongTimeoutMs)) << "the next song never started";
  // Announced as its fade starts, with both playbins there, a second before the first's end.
  EXPECT_EQ(pipelinesAtHandOver, 2);
  EXPECT_NEAR(static_cast<double>(handOvers[0]), 3000.0, 50.0);
  EXPECT_GE(handOverAfterMs, 3000 - kCrossfadeMs - 400);
  EXPECT_LT(handOverAfterMs, 3000 - 100) << "it followed at the end instead of fading in";
  EXPECT_EQ(player->URL(), UriOf(second));
  EXPECT_EQ(std::count(states.begin(), states.end(), MediaPlayer::Stopped), 0);
  // Both sound together for the fade, then the leaving one is gone.
  QElapsedTimer fade;
  fade.start();
  ASSERT_TRUE(WaitForPipelines(1, kSongTimeoutMs)) << "the leaving playbin was kept";
  EXPECT_GE(fade.elapsed(), kCrossfadeMs - 200) << "the fade was cut short";
  EXPECT_EQ(player->playState(), MediaPlayer::Playing);
  // The new song plays to its own end, once.
  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs));
  QTest::qWait(kQuietMs);
  EXPECT_EQ(handOvers.size(), 1u);
  EXPECT_EQ(std::count(states.begin(), states.end(), MediaPlayer::Stopped), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CrossfadeTest, APauseHoldsBothSongsAndTheFade) {
  SetCrossfade(kCrossfadeMs);
  player->setLocalFile(first.toStdString());
  ASSERT_TRUE(player->setNext(second.toStdString(), true, SongGain{}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !handOvers.empty(); }, kSongTimeoutMs));
  player->pause();
  ASSERT_TRUE(WaitForState(MediaPlayer::Paused, kOpenTimeoutMs));
  // Paused for longer than the whole fade, and longer than what was left of the first song.
  QTest::qWait(kCrossfadeMs + 1500);
  EXPECT_EQ(player->PipelineCount(), 2) << "the fade went on while paused";
  EXPECT_EQ(player->playState(), MediaPlayer::Paused);
  player->play();
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  ASSERT_TRUE(WaitForPipelines(1, kSongTimeoutMs));
  EXPECT_EQ(player->URL(), UriOf(second));
  EXPECT_TRUE(errors.empty());
}

TEST_F(CrossfadeTest, ASkipFadesIntoTheSongGivenWithoutAnnouncingIt) {
  SetCrossfade(5000);
  player->setLocalFile(first.toStdString());
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  EXPECT_FALSE(player->fadeToNext()) << "no song was given to fade into";
  ASSERT_TRUE(player->setNext(second.toStdString(), true, SongGain{}));
  ASSERT_TRUE(player->fadeToNext());
  EXPECT_EQ(player->URL(), UriOf(second));
  EXPECT_EQ(player->PipelineCount(), 2);
  QElapsedTimer fade;
  fade.start();
  // A skip's fade lasts a second at most, whatever the setting.
  ASSERT_TRUE(WaitForPipelines(1, kSongTimeoutMs));
  EXPECT_LT(fade.elapsed(), 2500);
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  EXPECT_TRUE(handOvers.empty()) << "the skip was announced as a song's end";
  EXPECT_EQ(std::count(states.begin(), states.end(), MediaPlayer::Stopped), 0);
  EXPECT_TRUE(errors.empty());
}

TEST_F(CrossfadeTest, WithoutACrossfadeNoSecondPlaybinIsEverMade) {
  player->setLocalFile(first.toStdString());
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  ASSERT_TRUE(player->setNext(second.toStdString(), true, SongGain{}));
  EXPECT_FALSE(player->fadeToNext());
  int most = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        most = std::max(most, player->PipelineCount());
        return !handOvers.empty();
      },
      kSongTimeoutMs));
  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs));
  EXPECT_EQ(most, 1);
  EXPECT_EQ(pipelinesAtHandOver, 1);
}

TEST_F(CrossfadeTest, AFailureOfTheSongFadingInIsThatSongs) {
  const QString broken = dir.filePath("broken.wav");
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, '\x5a'));
  file.close();
  SetCrossfade(kCrossfadeMs);
  player->setLocalFile(first.toStdString());
  ASSERT_TRUE(player->setNext(broken.toStdString(), true, SongGain{}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kSongTimeoutMs)) << "the broken song never failed";
  EXPECT_EQ(errors[0].toStdString(), UriOf(broken));
  EXPECT_EQ(player->playState(), MediaPlayer::Ready);
  EXPECT_EQ(player->PipelineCount(), 1) << "the leaving song played on after the failure";
  QTest::qWait(kQuietMs);
  EXPECT_EQ(errors.size(), 1u);
}

// A FLAC whose STREAMINFO claims another length than its frames hold (a tagger's or an
// encoder's fault): the fade is placed from what the stream holds, near its real end.
TEST_F(CrossfadeTest, AContainerThatLiesAboutItsLengthIsFadedNearItsRealEnd) {
  constexpr qint64 kRealMs = 8000;
  const QString tone8s = QStringLiteral("audiotestsrc freq=550 samplesperbuffer=4410 num-buffers=80 ! "
                                        "audio/x-raw,rate=44100,channels=1 ! audioconvert ! ");
  const QString flac = MakeMedia(dir, "liar.flac", tone8s + "flacenc");
  ASSERT_FALSE(flac.isEmpty());
  const auto bytesOf = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray flacBytes = bytesOf(flac);
  ASSERT_TRUE(flacBytes.startsWith("fLaC") && (flacBytes[4] & 0x7f) == 0) << "no STREAMINFO first";
  // The total samples: the low 36 bits of the eight bytes at 18.
  const auto claimFlac = [&](double seconds) {
    QByteArray bytes = flacBytes;
    quint64 field = 0;
    for (int i = 0; i < 8; ++i) field = (field << 8) | static_cast<quint8>(bytes[18 + i]);
    field = (field & ~((quint64{1} << 36) - 1)) | static_cast<quint64>(seconds * 44100);
    for (int i = 7; i >= 0; --i, field >>= 8) bytes[18 + i] = static_cast<char>(field & 0xff);
    return bytes;
  };
  struct Case {
    const char* name;
    QByteArray bytes;
  } const cases[] = {
      {"claiming an hour", claimFlac(3600)},
      {"claiming half a second", claimFlac(0.5)},
      {"claiming half its length", claimFlac(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile file(flac);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();

    MakePlayer(GstPlayer::kOpenBound);
    handOvers.clear();
    sinceStart.invalidate();
    handOverAfterMs = -1;
    QObject::connect(player.get(), &MediaPlayer::OnNextStarted, &receiver, [this](QObject*, qint64) {
      handOverAfterMs = sinceStart.elapsed();
      handOvers.push_back(0);
    });
    QObject::connect(player.get(), &MediaPlayer::OnPlayStateChange, &receiver, [this](QObject*, int state) {
      if (state == MediaPlayer::Playing && !sinceStart.isValid()) sinceStart.start();
    });
    SetCrossfade(kCrossfadeMs);
    player->setLocalFile(flac.toStdString());
    ASSERT_TRUE(player->setNext(second.toStdString(), true, SongGain{}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handOvers.empty() || player->playState() == MediaPlayer::Stopped; },
                                kRealMs + kSongTimeoutMs));
    EXPECT_EQ(handOvers.size(), 1u) << "the next song did not follow (state " << player->playState() << ")";
    EXPECT_EQ(std::count(states.begin(), states.end(), MediaPlayer::Stopped), 0) << "a silence between the songs";
    // Faded in over the real end's last second, or at the least followed at the real end.
    EXPECT_GE(handOverAfterMs, kRealMs - kCrossfadeMs - 600) << "the song was cut";
    EXPECT_LE(handOverAfterMs, kRealMs + 300);
    EXPECT_TRUE(errors.empty());
  }
}

}  // namespace
