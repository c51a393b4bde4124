// The media controls against the real window with a fake player and a fake service.

#include "MprisBridge.h"
#include "MprisPlayer.h"
#include "MprisRoot.h"
#include "WindowFixture.h"

#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

// Checks the bridge's static conversions by table, then runs a real window with a bridge attached
// and talks to it through the two adaptors a desktop would reach over D-Bus. A test queues the
// service's replies, calls Start, acts through an adaptor or the fake player, and compares the
// getters with the change signals a spy has recorded. Replies have to be queued before the call
// that triggers the lookup, and Settle has to run before the result of a song change is read.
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
  // Values outside 0 to 100 are clamped, so -5 reads as 0.0 and 140 as 1.0.
  struct ToDesktop {
    int player;
    double desktop;
  } const reads[] = {{0, 0.0}, {37, 0.37}, {100, 1.0}, {-5, 0.0}, {140, 1.0}};
  for (const auto& c : reads) EXPECT_DOUBLE_EQ(MprisBridge::VolumeOf(c.player), c.desktop) << c.player;

  struct ToPlayer {
    double desktop;
    // The scaled value is rounded, not cut off: 0.334 gives 33 but 0.335 gives 34. Infinity clamps
    // to 100 like any large value. NaN compares false with every bound, so it needs a defined
    // result of its own, here 0.
    int player;
  } const writes[] = {
      {0.0, 0},   {0.5, 50},   {1.0, 100}, {0.334, 33}, {0.335, 34}, {-0.2, 0}, {1.7, 100},
      {std::numeric_limits<double>::infinity(), 100}, {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& c : writes) EXPECT_EQ(MprisBridge::PlayerVolumeOf(c.desktop), c.player) << c.desktop;
}

class MprisTest : public WindowTest {
 protected:
  // Called by each test rather than from SetUp, so that the test can first queue the song the
  // window finds when it is created. The spy is attached after the bridge is built, so signals
  // sent during construction are not counted.
  void Start() {
    Create();
    bridge = std::make_unique<MprisBridge>(*form);
    changes = std::make_unique<QSignalSpy>(bridge.get(), &MprisBridge::PropertiesChanged);
    adaptor = bridge->findChild<MprisPlayer*>();
    root = bridge->findChild<MprisRoot*>();
    ASSERT_NE(adaptor, nullptr);
    ASSERT_NE(root, nullptr);
  }
  void TearDown() override {
    // Reverse order of Start: the spy watches the bridge, and the bridge was built on the window
    // that the base class tears down last.
    changes.reset();
    bridge.reset();
    WindowTest::TearDown();
  }
  // The properties of the player interface that changed, report by report.
  std::vector<QVariantMap> Changes() const {
    std::vector<QVariantMap> all;
    for (const auto& args : *changes) {
      // EXPECT is used because the ASSERT macros need a function that returns void.
      EXPECT_EQ(args.at(0).toString(), "org.mpris.MediaPlayer2.Player");
      all.push_back(args.at(1).toMap());
    }
    return all;
  }
  static QString TrackId(const QVariantMap& metadata) {
    // The id must be stored as a D-Bus object path; a plain string in the map would come out here
    // as an empty path.
    return metadata.value("mpris:trackid").value<QDBusObjectPath>().path();
  }

  std::unique_ptr<MprisBridge> bridge;
  std::unique_ptr<QSignalSpy> changes;
  // Found among the bridge's children and owned by it, so neither pointer may be used after the
  // bridge is reset.
  MprisPlayer* adaptor = nullptr;
  MprisRoot* root = nullptr;
};

TEST_F(MprisTest, MetadataDescribesTheSongTheWindowPlays) {
  ServeSong("1", "晨曦", "测试乐队");
  Start();
  const QVariantMap first = adaptor->Metadata();
  EXPECT_EQ(first.value("xesam:title").toString(), "晨曦");
  EXPECT_EQ(first.value("xesam:artist").toStringList(), QStringList{"测试乐队"});
  EXPECT_EQ(first.value("mpris:artUrl").toString(), "http://p/1.png?param=120y120");
  EXPECT_EQ(first.value("xesam:url").toString(), "http://m/1.mp3");
  EXPECT_TRUE(TrackId(first).startsWith("/tunewisp/track/")) << TrackId(first).toStdString();
  // An unknown length is left out altogether, not sent as zero.
  EXPECT_FALSE(first.contains("mpris:length"));

  // Next over the bus is the window's own song change: a lookup, a new song, one report.
  ServeSong("2", "Dawn", "Band");
  adaptor->Next();
  // The lookup has to finish before the getters and the spy are read.
  Settle();
  EXPECT_EQ(Requested().back(), "http://p/2.png?param=120y120");
  EXPECT_EQ(player()->URL(), "http://m/2.mp3");
  const QVariantMap second = adaptor->Metadata();
  EXPECT_EQ(second.value("xesam:title").toString(), "Dawn");
  EXPECT_NE(TrackId(second), TrackId(first));
  const auto reports = Changes();
  ASSERT_EQ(reports.size(), 1u);
  // The report must carry the same map the getter returns, so a listener need not ask again.
  EXPECT_EQ(reports[0].value("Metadata").toMap(), second);
}

TEST_F(MprisTest, NoTrackUntilALookupSucceeds) {
  Serve("");
  Start();
  const QVariantMap none = adaptor->Metadata();
  EXPECT_EQ(TrackId(none), "/org/mpris/MediaPlayer2/TrackList/NoTrack");
  // With no song the map holds the track id alone, without empty title or artist entries.
  EXPECT_EQ(none.size(), 1);
  ServeSong("1", "A", "B");
  adaptor->Next();
  Settle();
  EXPECT_EQ(adaptor->Metadata().value("xesam:title").toString(), "A");
}

TEST_F(MprisTest, PlaybackControlsPauseAndResumeButNeverStop) {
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
    // Set directly on the fake, so each case starts from its state whatever the case before it
    // did.
    player()->state = c.state;
    player()->calls.clear();
    // The call returns false when no slot has this name, so the ASSERT also proves that the bus
    // can reach the method.
    ASSERT_TRUE(QMetaObject::invokeMethod(adaptor, c.method)) << c.name;
    EXPECT_EQ(player()->calls, c.calls) << c.name;
  }
}

TEST_F(MprisTest, StatusChangesAreReportedOncePerChange) {
  ServeSong("1");
  Start();
  // Four state changes give three reports, because Buffering and Playing both map to "Playing" and
  // the second of them is dropped.
  player()->setPlayState(MediaPlayer::Buffering);
  player()->setPlayState(MediaPlayer::Playing);  // still "Playing": nothing new
  player()->setPlayState(MediaPlayer::Paused);
  player()->setPlayState(MediaPlayer::Playing);
  std::vector<QString> statuses;
  for (const auto& report : Changes()) {
    EXPECT_EQ(report.keys(), QStringList{"PlaybackStatus"});
    statuses.push_back(report.value("PlaybackStatus").toString());
  }
  EXPECT_EQ(statuses, (std::vector<QString>{"Playing", "Paused", "Playing"}));
  EXPECT_EQ(adaptor->PlaybackStatus(), "Playing");
}

TEST_F(MprisTest, VolumeIsWrittenThroughThePlayerAndReported) {
  ServeSong("1");
  Start();
  EXPECT_DOUBLE_EQ(adaptor->property("Volume").toDouble(), 1.0);  // the window starts at 100
  // 0.25 becomes 25 on the player and reads back as 0.25. The result is true only if the adaptor
  // declares the property and accepts the type.
  ASSERT_TRUE(adaptor->setProperty("Volume", 0.25));  // as the bus's property Set does
  EXPECT_EQ(player()->volume(), 25);
  EXPECT_DOUBLE_EQ(adaptor->Volume(), 0.25);
  adaptor->setProperty("Volume", 0.25);  // no change, no report
  const auto reports = Changes();
  ASSERT_EQ(reports.size(), 1u);
  // The whole map is compared, so a volume report may carry no other property.
  EXPECT_EQ(reports[0], (QVariantMap{{"Volume", 0.25}}));
}

TEST_F(MprisTest, RaiseShowsTheWindowAndQuitIsTheMenusQuit) {
  ServeSong("1");
  Start();
  EXPECT_EQ(root->Identity(), "Tunewisp");
  EXPECT_EQ(root->DesktopEntry(), "tunewisp");
  // The window must start hidden, or the check after Raise would prove nothing.
  ASSERT_FALSE(form->isVisible());
  root->Raise();
  EXPECT_TRUE(form->isVisible());
  root->Raise();  // raising a shown window keeps it shown
  EXPECT_TRUE(form->isVisible());

  QSignalSpy closes(form.get(), &Form::OnClose);
  root->Quit();
  EXPECT_EQ(closes.count(), 0);  // the caller has its answer first
  // The close is put off until the event loop runs, which this wait does for up to two seconds.
  EXPECT_TRUE(closes.wait(2000));
  EXPECT_FALSE(form->isVisible());
}
