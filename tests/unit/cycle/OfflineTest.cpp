// Song changes after media errors when the service and the media are out of reach: the
// lookup fails, the same address comes back and fails again. Repeated errors are paced;
// every other trigger still changes the song at once.

#include "WindowFixture.h"

#include <QTest>
#include <QTimer>

namespace {

class OfflineTest : public WindowTest {
 protected:
  // The window with its first song, then the service goes away.
  void CreateThenGoOffline() {
    ServeSong("1");
    Create();
    http->answers.clear();
    Player()->calls.clear();
    http->ClearLog();
  }
  QTimer* Retry() const { return form->findChild<QTimer*>(QStringLiteral("FMediaRetry")); }
  bool ChangedAtOnce() const { return !Player()->calls.empty(); }
  void Forget() {
    Player()->calls.clear();
    http->ClearLog();
  }
};

TEST(MediaRetryDelay, NoneAfterOneErrorThenDoublingFromASecondUpToAMinute) {
  const struct {
    int errors;
    int delayMs;
  } cases[] = {{0, 0},      {1, 0},      {2, 1000},   {3, 2000},   {4, 4000},    {5, 8000},
               {6, 16000},  {7, 32000},  {8, 60000},  {9, 60000},  {1000, 60000}};
  for (const auto& c : cases) EXPECT_EQ(MediaRetryDelayMs(c.errors), c.delayMs) << c.errors;
}

TEST_F(OfflineTest, RepeatedErrorsWaitLongerEachTimeAndAClickStillActsAtOnce) {
  CreateThenGoOffline();
  Player()->RaiseMediaError();  // the first error: the song changes at once
  EXPECT_TRUE(ChangedAtOnce());
  Settle();
  EXPECT_EQ(Player()->calls, (std::vector<std::string>{"stop", "URL http://m/1.mp3", "play"}));
  EXPECT_EQ(Requested(), std::vector<std::string>{Song::LookupAddress()});

  for (const int expectedMs : {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
    Forget();
    Player()->RaiseMediaError();
    EXPECT_FALSE(ChangedAtOnce()) << expectedMs;
    EXPECT_TRUE(Requested().empty()) << expectedMs;
    ASSERT_NE(Retry(), nullptr);
    EXPECT_TRUE(Retry()->isActive()) << expectedMs;
    EXPECT_EQ(Retry()->interval(), expectedMs);
    // The person clicks meanwhile: the song changes at once and the waiting change goes.
    QTest::mouseClick(form->img1, Qt::LeftButton, {}, QPoint(60, 90));
    EXPECT_TRUE(ChangedAtOnce()) << expectedMs;
    Settle();
    EXPECT_EQ(Requested().size(), 1u) << expectedMs;
    EXPECT_FALSE(Retry()->isActive()) << expectedMs;
  }
}

TEST_F(OfflineTest, EveryOtherTriggerStillChangesTheSongAtOnceWhileAChangeWaits) {
  CreateThenGoOffline();
  struct Trigger {
    const char* name;
    std::function<void()> fire;
  } const triggers[] = {
      {"menu item", [&] { form->R1->trigger(); }},
      {"tray click", [&] { emit form->CnTrayIcon1->OnClick(form->CnTrayIcon1, Qt::LeftButton, {}, 0, 0); }},
      {"stopped player", [&] {
         Player()->state = MediaPlayer::Stopped;
         form->tmr1Timer(form->tmr1);
         Player()->state = MediaPlayer::Ready;
       }},
  };
  Player()->RaiseMediaError();
  Settle();
  for (const Trigger& t : triggers) {
    Player()->RaiseMediaError();
    ASSERT_TRUE(Retry()->isActive()) << t.name;
    Forget();
    t.fire();
    Settle();
    EXPECT_EQ(Player()->calls, (std::vector<std::string>{"stop", "URL http://m/1.mp3", "play"})) << t.name;
    EXPECT_FALSE(Retry()->isActive()) << t.name;
  }
}

TEST_F(OfflineTest, TheWaitingChangeRunsOnceWhenItsTimeHasCome) {
  CreateThenGoOffline();
  Player()->RaiseMediaError();
  Settle();
  Forget();
  Player()->RaiseMediaError();  // waits a second
  ASSERT_FALSE(ChangedAtOnce());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ChangedAtOnce(); }, 3000));
  Settle();
  EXPECT_EQ(Player()->calls, (std::vector<std::string>{"stop", "URL http://m/1.mp3", "play"}));
  EXPECT_EQ(Requested(), std::vector<std::string>{Song::LookupAddress()});
  QTest::qWait(200);
  EXPECT_EQ(Player()->calls.size(), 3u);  // once, not again
}

TEST_F(OfflineTest, ASongThatPlaysEndsThePacing) {
  CreateThenGoOffline();
  for (int i = 0; i < 4; ++i) {
    Player()->RaiseMediaError();
    Change();
  }
  Player()->RaiseMediaError();
  ASSERT_TRUE(Retry()->isActive());
  EXPECT_EQ(Retry()->interval(), 8000);
  ServeSong("2");  // the network is back
  Change();
  Player()->SetPlayState(MediaPlayer::Playing);
  Forget();
  Player()->RaiseMediaError();  // the next failure changes the song at once again
  Settle();
  EXPECT_EQ(Player()->calls, (std::vector<std::string>{"stop", "URL http://m/2.mp3", "play"}));
  Forget();
  Player()->RaiseMediaError();
  EXPECT_FALSE(ChangedAtOnce());
  EXPECT_EQ(Retry()->interval(), 1000);
}

TEST_F(OfflineTest, AWaitingChangeThatFailsIsReportedAndTheWindowGoesOn) {
  struct FailingPlay : FakePlayer {
    using FakePlayer::FakePlayer;
    bool failing = false;
    void play() override {
      FakePlayer::play();
      if (failing) throw std::runtime_error("Playback failed");
    }
  };
  ComponentRegistry::Register("MediaPlayer", [](QObject* owner) { return new FailingPlay(owner); });
  CreateThenGoOffline();
  Player()->RaiseMediaError();
  Settle();
  Player()->RaiseMediaError();
  static_cast<FailingPlay*>(Player())->failing = true;
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.size() == 1u; }, 3000));
  EXPECT_EQ(dialogs[0].kind, Dialogs::Kind::ErrorReport);
  EXPECT_EQ(dialogs[0].text, "Playback failed.");
}

}  // namespace
