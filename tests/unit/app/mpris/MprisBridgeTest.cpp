// The media controls against the real window with a fake player and a fake service.

#include "MprisBridge.h"
#include "MprisPlayer.h"
#include "MprisRoot.h"
#include "WindowFixture.h"

#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cmath>
#include <functional>
#include <map>
#include <limits>

// Drives the window's media controls from the desktop's side and checks what they report back.
// Plain mappings of state and volume come first; the rest calls the two adaptors in-process, by
// method, slot name or property, while a signal spy collects the property reports. A typical test
// serves a reply, starts or changes the song, waits for the change to settle, lets the fake player
// report playing, and then reads metadata and reports. The runtime directory points at a temporary
// folder, so cover copies land where the tests can inspect them.
TEST(MprisMapping, PlaybackStatusOfEveryPlayerState) {
  struct Case {
    int state;
    const char* status;
  } const cases[] = {
      {MediaPlayer::Undefined, "Stopped"},   {MediaPlayer::Stopped, "Stopped"},
      {MediaPlayer::Paused, "Paused"},       {MediaPlayer::Playing, "Playing"},
      {MediaPlayer::ScanForward, "Playing"}, {MediaPlayer::ScanReverse, "Playing"},
      {MediaPlayer::Buffering, "Playing"},   {MediaPlayer::Waiting, "Playing"},
      {MediaPlayer::MediaEnded, "Stopped"},  {MediaPlayer::Transitioning, "Playing"},
      {MediaPlayer::Ready, "Stopped"},       {MediaPlayer::Reconnecting, "Playing"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MprisBridge::PlaybackStatusOf(c.state), c.status) << "state " << c.state;
  }
}

TEST(MprisMapping, VolumeScalesBetweenTheDesktopAndThePlayer) {
  struct ToDesktop {
    int player;
    double desktop;
  } const reads[] = {{0, 0.0}, {37, 0.37}, {100, 1.0}, {-5, 0.0}, {140, 1.0}};
  for (const auto& c : reads) EXPECT_DOUBLE_EQ(MprisBridge::VolumeOf(c.player), c.desktop) << c.player;

  // Halves round up: 0.334 gives 33.4 and so 33, while 0.335 gives 33.5 and so 34. NaN needs its
  // own row because it fails every ordering comparison, so a plain clamp would pass it on to an
  // integer conversion with no defined result.
  struct ToPlayer {
    double desktop;
    int player;
  } const writes[] = {
      {0.0, 0},   {0.5, 50},   {1.0, 100}, {0.334, 33}, {0.335, 34}, {-0.2, 0}, {1.7, 100},
      {std::numeric_limits<double>::infinity(), 100}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : writes) EXPECT_EQ(MprisBridge::PlayerVolumeOf(c.desktop), c.player) << c.desktop;
}

class MprisTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime.isValid());
    // This has to happen before Start() builds the bridge, so that its covers go to the temporary
    // folder.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
  }
  // The desktop hears of a song once the player reports it playing.
  void Hear() { Player()->SetPlayState(MediaPlayer::Playing); }
  void Start() {
    Create();
    Hear();
    // The song is already playing when the bridge is made, so its metadata is there from the
    // start. The spy is attached afterwards, which lets tests count just the reports that follow
    // Start().
    bridge = std::make_unique<MprisBridge>(*form);
    changes = std::make_unique<QSignalSpy>(bridge.get(), &MprisBridge::PropertiesChanged);
    adaptor = bridge->findChild<MprisPlayer*>();
    root = bridge->findChild<MprisRoot*>();
    ASSERT_NE(adaptor, nullptr);
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    // Torn down in reverse order of dependence: the spy watches the bridge, and the bridge was
    // built on the window that the base class destroys.
    changes.reset();
    bridge.reset();
    WindowTest::TearDown();
    // qgetenv() gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so the environment returns to exactly what it was.
    if (savedRuntime.isNull()) {
      qunsetenv("XDG_RUNTIME_DIR");
    } else {
      qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }
  }
  QString CoverFolder() const { return runtime.path() + "/tunewisp"; }
  // The local file that an mpris:artUrl names; empty (with a failure) for anything else.
  QString ArtFile(const QVariantMap& metadata) const {
    const QUrl url(metadata.value("mpris:artUrl").toString());
    EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    const QString path = url.toLocalFile();
    EXPECT_TRUE(path.startsWith(CoverFolder() + "/")) << path.toStdString();
    EXPECT_TRUE(path.endsWith(".png")) << path.toStdString();
    return path;
  }
  // The first report of a change of the metadata within `ms`, or an empty map.
  QVariantMap WaitForMetadataReport(int ms) {
    // Reports that arrived before this call are not considered. Each poll scans from here again
    // and passes over reports without metadata, such as a change of status alone, because they
    // yield an empty map.
    const qsizetype before = changes->count();
    QVariantMap found;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          for (qsizetype i = before; i < changes->count() && found.isEmpty(); ++i) {
            found = changes->at(i).at(1).toMap().value("Metadata").toMap();
          }
          return !found.isEmpty();
        },
        ms));
    return found;
  }

  QTemporaryDir runtime;
  QByteArray savedRuntime;
  // The properties of the player interface that changed, report by report.
  std::vector<QVariantMap> Changes() const {
    std::vector<QVariantMap> all;
    for (const auto& args : *changes) {
      // The signal carries the interface name first and the map of changed properties second.
      // Reading the spy does not empty it, so a test may call this repeatedly and gets the full
      // list each time.
      EXPECT_EQ(args.at(0).toString(), "org.mpris.MediaPlayer2.Player");
      all.push_back(args.at(1).toMap());
    }
    return all;
  }
  static QString TrackId(const QVariantMap& metadata) {
    // The id travels as a D-Bus object path, not as a string, and has to be unpacked as one; a
    // missing entry yields an empty path.
    return metadata.value("mpris:trackid").value<QDBusObjectPath>().path();
  }

  std::unique_ptr<MprisBridge> bridge;
  std::unique_ptr<QSignalSpy> changes;
  // Both adaptors are children of the bridge, found by type, and are valid only as long as it
  // lives.
  MprisPlayer* adaptor = nullptr;
  MprisRoot* root = nullptr;
};

TEST_F(MprisTest, MetadataDescribesTheSongTheWindowPlays) {
  ServeSong("1", "晨曦", "测试乐队");
  Start();
  const QVariantMap first = adaptor->Metadata();
  EXPECT_EQ(first.value("xesam:title").toString(), "晨曦");
  EXPECT_EQ(first.value("xesam:artist").toStringList(), QStringList{"测试乐队"});
  // Called for its checks alone. No picture was served for this song, and a local cover address is
  // expected all the same.
  ArtFile(first);
  EXPECT_EQ(first.value("xesam:url").toString(), "http://m/1.mp3");
  EXPECT_TRUE(TrackId(first).startsWith("/tunewisp/track/")) << TrackId(first).toStdString();
  EXPECT_FALSE(first.contains("mpris:length"));  // the player does not know it yet

  // Next over the bus is the window's own song change: a lookup, a new song, one report.
  ServeSong("2", "Dawn", "Band");
  adaptor->Next();
  Settle();
  Hear();
  // The cover is the last thing fetched in a song change. The song's own address goes to the
  // player and does not pass through the transport.
  EXPECT_EQ(Requested().back(), "http://p/2.png?param=120y120");
  EXPECT_EQ(Player()->URL(), "http://m/2.mp3");
  const QVariantMap second = adaptor->Metadata();
  EXPECT_EQ(second.value("xesam:title").toString(), "Dawn");
  EXPECT_NE(TrackId(second), TrackId(first));
  const auto reports = Changes();
  ASSERT_EQ(reports.size(), 1u);
  // A report holds the complete metadata map, not just the entries that differ, and equals what
  // reading the property gives.
  EXPECT_EQ(reports[0].value("Metadata").toMap(), second);
}

TEST_F(MprisTest, PreviousGoesBackAndCanGoPreviousIsReportedWithTheSong) {
  ServeSong("1", "One");
  Start();
  EXPECT_FALSE(adaptor->CanGoPrevious());
  ServeSong("2", "Two");
  adaptor->Next();
  Settle();
  Hear();
  EXPECT_TRUE(adaptor->CanGoPrevious());
  // The reply served last is still song 2, so ending up at 1.mp3 shows that going back uses the
  // remembered song and not the answer to a new lookup.
  adaptor->Previous();
  Settle();
  Hear();
  EXPECT_EQ(Player()->URL(), "http://m/1.mp3");
  EXPECT_EQ(adaptor->Metadata().value("xesam:title").toString(), "One");
  EXPECT_FALSE(adaptor->CanGoPrevious());
  // One report per song change, holding the new answer when it changed.
  const auto reports = Changes();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].value("CanGoPrevious"), QVariant(true));
  EXPECT_EQ(reports[0].value("Metadata").toMap().value("xesam:title").toString(), "Two");
  EXPECT_EQ(reports[1].value("CanGoPrevious"), QVariant(false));
  EXPECT_EQ(reports[1].value("Metadata").toMap().value("xesam:title").toString(), "One");
}

TEST_F(MprisTest, ALovedSongHasTheHighestUserRating) {
  ServeSong("1");
  Start();
  EXPECT_EQ(adaptor->Metadata().value("xesam:userRating"), QVariant(0.0));
  form->muLove->trigger();
  EXPECT_EQ(adaptor->Metadata().value("xesam:userRating"), QVariant(1.0));
  ASSERT_EQ(Changes().size(), 1u);
  EXPECT_EQ(Changes()[0].value("Metadata").toMap().value("xesam:userRating"), QVariant(1.0));
  form->muLove->trigger();
  EXPECT_EQ(adaptor->Metadata().value("xesam:userRating"), QVariant(0.0));
}

TEST_F(MprisTest, NoTrackUntilASongFoundIsHeard) {
  Serve("");
  Start();
  const QVariantMap none = adaptor->Metadata();
  EXPECT_EQ(TrackId(none), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  // The track id is the sole entry: title, artist, cover and the others are left out, not sent
  // blank.
  EXPECT_EQ(none.size(), 1);
  ServeSong("1", "A", "B");
  adaptor->Next();
  Settle();
  EXPECT_EQ(TrackId(adaptor->Metadata()), "/org/mpris/MediaPlayer2/TrackList/NoTrack") << "not heard yet";
  Hear();
  EXPECT_EQ(adaptor->Metadata().value("xesam:title").toString(), "A");
}

TEST_F(MprisTest, PlaybackControlsPauseAndResumeButNeverStop) {
  // Stop maps to a pause, so a later Play can resume the song. In the Stopped state neither Pause
  // nor Play reaches the player, which leaves the move to the next song to the window.
  struct Case {
    const char* name;
    int state;
    const char* method;  // a slot, called by name as the bus calls it
    std::vector<std::string> calls;
  } const cases[] = {
      {"Pause while playing", MediaPlayer::Playing, "Pause", {"pause"}},
      {"Pause while buffering", MediaPlayer::Buffering, "Pause", {"pause"}},
      {"Pause while paused", MediaPlayer::Paused, "Pause", {}},
      {"Pause at a song's end", MediaPlayer::Stopped, "Pause", {}},
      {"Play while paused", MediaPlayer::Paused, "Play", {"play"}},
      {"Play while playing", MediaPlayer::Playing, "Play", {}},
      {"Play at a song's end", MediaPlayer::Stopped, "Play", {}},
      {"PlayPause while playing", MediaPlayer::Playing, "PlayPause", {"pause"}},
      {"PlayPause while paused", MediaPlayer::Paused, "PlayPause", {"play"}},
      {"Stop while playing", MediaPlayer::Playing, "Stop", {"pause"}},
      {"Stop while paused", MediaPlayer::Paused, "Stop", {}},
  };
  ServeSong("1");
  Start();
  for (const auto& c : cases) {
    // The state is written straight into the fake, so each row starts from its own state whatever
    // the row before it did.
    Player()->state = c.state;
    Player()->calls.clear();
    // Calling by name fails if the method is renamed or is no longer a slot, which a direct call
    // would not reveal.
    ASSERT_TRUE(QMetaObject::invokeMethod(adaptor, c.method)) << c.name;
    EXPECT_EQ(Player()->calls, c.calls) << c.name;
  }
}

// The menu, the Space key and the desktop's PlayPause are one pause: what one pauses,
// another resumes, and the window shows it either way.
TEST_F(MprisTest, MenuSpaceAndDesktopPauseAndResumeTheSameSong) {
  const std::map<std::string, std::function<void()>> ways = {
      {"menu", [&] { form->muPause->trigger(); }},
      {"Space", [&] { QTest::keyClick(form.get(), Qt::Key_Space); }},
      {"PlayPause", [&] { ASSERT_TRUE(QMetaObject::invokeMethod(adaptor, "PlayPause")); }},
  };
  // Three pairs suffice for each way to pause once and to resume once.
  const std::pair<const char*, const char*> pairs[] = {
      {"menu", "Space"}, {"Space", "PlayPause"}, {"PlayPause", "menu"}};
  ServeSong("1", "Name", "Artist");
  Start();
  Player()->SetPlayState(MediaPlayer::Playing);
  const std::size_t lookups = http->requests.size();
  for (const auto& [pauser, resumer] : pairs) {
    SCOPED_TRACE(std::string(pauser) + " then " + resumer);
    Player()->calls.clear();
    ways.at(pauser)();
    EXPECT_EQ(Player()->calls, std::vector<std::string>{"pause"});
    Player()->SetPlayState(MediaPlayer::Paused);  // as the player reports a pause
    EXPECT_EQ(form->lblName->Caption(), std::string(Song::kPauseMark) + " Name~Artist");
    EXPECT_EQ(form->CnTrayIcon1->Hint(), std::string(Song::kPauseMark) + " Name~Artist");
    EXPECT_TRUE(form->muPause->isChecked());
    EXPECT_EQ(adaptor->PlaybackStatus(), "Paused");
    // The marquee's end-of-song check leaves a paused song alone.
    for (int tick = 0; tick < 3; ++tick) form->tmr1Timer(nullptr);
    EXPECT_FALSE(form->ChangeUnderway());

    Player()->calls.clear();
    ways.at(resumer)();
    EXPECT_EQ(Player()->calls, std::vector<std::string>{"play"});
    Player()->SetPlayState(MediaPlayer::Playing);
    EXPECT_EQ(form->lblName->Caption(), "Name~Artist");
    EXPECT_EQ(form->CnTrayIcon1->Hint(), "Name~Artist");
    EXPECT_FALSE(form->muPause->isChecked());
  }
  // The count includes cover fetches as well as lookups, so it must not move at all during the
  // three rounds.
  EXPECT_EQ(http->requests.size(), lookups) << "a pause asked for another song";
}

// With nothing sounding there is nothing to pause: the menu item stays unchecked.
TEST_F(MprisTest, PauseWithNothingSoundingLeavesTheItemUnchecked) {
  ServeSong("1", "Name", "Artist");
  Start();
  for (int state : {int(MediaPlayer::Stopped), int(MediaPlayer::Undefined)}) {
    Player()->state = state;
    Player()->calls.clear();
    form->muPause->trigger();
    EXPECT_TRUE(Player()->calls.empty()) << state;
    // Triggering a checkable action flips its check mark by itself, so the window has to take the
    // mark back when there was nothing to pause.
    EXPECT_FALSE(form->muPause->isChecked()) << state;
    EXPECT_EQ(form->lblName->Caption(), "Name~Artist") << state;
  }
}

TEST_F(MprisTest, StatusChangesAreReportedOncePerChange) {
  ServeSong("1");
  Start();
  Player()->SetPlayState(MediaPlayer::Paused);
  // Buffering counts as "Playing", so this step is the one that reports the resume. Five state
  // changes therefore give four reports.
  Player()->SetPlayState(MediaPlayer::Buffering);
  Player()->SetPlayState(MediaPlayer::Playing);  // still "Playing": nothing new
  Player()->SetPlayState(MediaPlayer::Paused);
  Player()->SetPlayState(MediaPlayer::Playing);
  std::vector<QString> statuses;
  for (const auto& report : Changes()) {
    // Pausing and resuming the same song reports the status alone; the metadata is not sent again.
    EXPECT_EQ(report.keys(), QStringList{"PlaybackStatus"});
    statuses.push_back(report.value("PlaybackStatus").toString());
  }
  EXPECT_EQ(statuses, (std::vector<QString>{"Paused", "Playing", "Paused", "Playing"}));
  EXPECT_EQ(adaptor->PlaybackStatus(), "Playing");
}

TEST_F(MprisTest, VolumeIsWrittenThroughThePlayerAndReported) {
  ServeSong("1");
  Start();
  EXPECT_DOUBLE_EQ(adaptor->property("Volume").toDouble(), 1.0);  // the window starts at 100
  // setProperty() returns false for a name that is not a declared property, so this also proves
  // that Volume is declared and writable.
  ASSERT_TRUE(adaptor->setProperty("Volume", 0.25));  // as the bus's property Set does
  EXPECT_EQ(Player()->volume(), 25);
  EXPECT_DOUBLE_EQ(adaptor->Volume(), 0.25);
  adaptor->setProperty("Volume", 0.25);  // no change, no report
  const auto reports = Changes();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], (QVariantMap{{"Volume", 0.25}}));
}

TEST_F(MprisTest, RaiseShowsTheWindowAndQuitIsTheMenusQuit) {
  ServeSong("1");
  Start();
  EXPECT_EQ(root->Identity(), "Tunewisp");
  EXPECT_EQ(root->DesktopEntry(), "tunewisp");
  // Start() creates the window without showing it, so Raise() has a hidden window to bring up.
  ASSERT_FALSE(form->isVisible());
  root->Raise();
  EXPECT_TRUE(form->isVisible());
  root->Raise();  // raising a shown window keeps it shown
  EXPECT_TRUE(form->isVisible());

  QSignalSpy closes(form.get(), &Form::OnClose);
  root->Quit();
  EXPECT_EQ(closes.count(), 0);  // the caller has its answer first
  // Quit() only schedules the close; wait() runs the event loop that carries it out.
  EXPECT_TRUE(closes.wait(2000));
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MprisTest, ArtIsALocalCopyOfTheCoverTheWindowDrew) {
  ServeSong("1");
  ServePicture("http://p/1.png", Encode(Solid(Qt::red)));
  Start();
  const QString first = ArtFile(adaptor->Metadata());
  EXPECT_EQ(QImage(first).pixelColor(60, 60), QColor(Qt::red));

  ServeSong("2");
  ServePicture("http://p/2.png", Encode(Solid(Qt::blue)));
  // The spy exists before Next() is called, so the signal cannot be missed however soon it comes.
  QSignalSpy songs(form.get(), &Tfrmusic::OnSongChange);
  adaptor->Next();
  ASSERT_TRUE(songs.wait(5000));
  Hear();
  const auto reports = Changes();
  ASSERT_EQ(reports.size(), 1u);
  const QString second = ArtFile(reports[0].value("Metadata").toMap());
  EXPECT_NE(second, first);  // a new address, or widgets keep showing the old picture
  EXPECT_FALSE(QFile::exists(first));
  EXPECT_EQ(QImage(second).pixelColor(60, 60), QColor(Qt::blue));
  // Exactly one file may remain: writing the new copy also has to remove the previous one.
  EXPECT_EQ(QDir(CoverFolder()).entryList(QDir::Files), QStringList{QFileInfo(second).fileName()});

  // At the end the copy and its folder are gone.
  changes.reset();
  bridge.reset();
  EXPECT_FALSE(QFile::exists(second));
  EXPECT_FALSE(QDir(CoverFolder()).exists());
}

TEST_F(MprisTest, CoversThatAKilledProgramLeftAreRemovedOthersKept) {
  // The folder and its files must be in place before Start(), as leftovers of an earlier run would
  // be.
  ASSERT_TRUE(QDir().mkpath(CoverFolder()));
  QFile pidMax("/proc/sys/kernel/pid_max");
  ASSERT_TRUE(pidMax.open(QIODevice::ReadOnly));
  const qint64 gone = pidMax.readAll().trimmed().toLongLong() + 1;  // no process has it
  const QString leftover = CoverFolder() + QString("/cover-%1-3.png").arg(gone);
  const QString running = CoverFolder() + "/cover-1-2.png";  // pid 1 is always there
  const QString foreign = CoverFolder() + "/notes.txt";
  // The files stay empty, since it is their names that decide. A cover's name holds a process id
  // and then a number: the first names a process that cannot exist, the second one that is
  // running, and the third is no cover.
  for (const QString& path : {leftover, running, foreign}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  ServeSong("1");
  Start();
  ArtFile(adaptor->Metadata());
  EXPECT_FALSE(QFile::exists(leftover));
  EXPECT_TRUE(QFile::exists(running));
  EXPECT_TRUE(QFile::exists(foreign));
}

TEST_F(MprisTest, ACoverDrawnAfterTheSongChangeIsCopiedWhileTheSongPlays) {
  ServeSong("1");
  ServePicture("http://p/1.png", Encode(Solid(Qt::red)));
  Start();
  const QString before = ArtFile(adaptor->Metadata());
  Player()->SetPlayState(MediaPlayer::Playing);
  // Only the canvas changes here, with no song change to go with it, so the bridge has to notice
  // the new picture itself while the song plays.
  form->img1->Canvas().fill(Qt::green);
  const QVariantMap metadata = WaitForMetadataReport(5000);
  const QString after = ArtFile(metadata);
  EXPECT_NE(after, before);
  EXPECT_EQ(QImage(after).pixelColor(10, 10), QColor(Qt::green));
  EXPECT_FALSE(QFile::exists(before));
}

TEST_F(MprisTest, PositionIsThePlayersInMicroseconds) {
  // Milliseconds times 1000: 83'250 becomes 83'250'000. A negative position reads as 0, and the
  // one-hour row gives 3'600'000'000, which no longer fits a signed 32-bit integer.
  struct Case {
    qint64 playerMs;
    qlonglong mprisUs;
  } const cases[] = {{-1, 0}, {0, 0}, {1, 1000}, {83'250, 83'250'000}, {3'600'000, 3'600'000'000}};
  ServeSong("1");
  Start();
  for (const auto& c : cases) {
    Player()->positionMs = c.playerMs;
    // Read as the bus reads it.
    const QVariant position = adaptor->property("Position");
    // MPRIS defines the position as a 64-bit integer, and the type of the variant decides what
    // goes over the bus, so a right value in another type would still be wrong.
    EXPECT_EQ(position.typeId(), QMetaType::LongLong);
    EXPECT_EQ(position.toLongLong(), c.mprisUs) << c.playerMs;
  }
}

TEST_F(MprisTest, TheLengthIsPublishedOnceThePlayerKnowsIt) {
  ServeSong("1");
  Start();
  Player()->durationMs = -1;
  Player()->SetPlayState(MediaPlayer::Playing);
  EXPECT_FALSE(adaptor->Metadata().contains("mpris:length"));
  // The player learns its length in the middle of the song, with no change of state, and a fresh
  // metadata report must follow: 215'500 ms becomes 215'500'000 microseconds.
  Player()->durationMs = 215'500;
  const QVariantMap metadata = WaitForMetadataReport(5000);
  const QVariant length = metadata.value("mpris:length");
  EXPECT_EQ(length.typeId(), QMetaType::LongLong);
  EXPECT_EQ(length.toLongLong(), 215'500'000);
  EXPECT_EQ(adaptor->Metadata(), metadata);

  // The next song starts without a known length.
  ServeSong("2");
  Player()->durationMs = -1;
  adaptor->Next();
  // Checked directly after Next(), without settling, so the old length may not linger while the
  // change is under way.
  EXPECT_FALSE(adaptor->Metadata().contains("mpris:length"));
}
