/*
 * Checks the timer tick that drives the window: it moves the title one pixel to the left, sends it
 * back to the right-hand edge once it has left the picture, and starts a song change when the
 * player has stopped. Most tests switch the timer off and call the tick by hand, so that real
 * ticks cannot disturb the positions; the last ones let the event loop run to see the ticks go on.
 */
#include "WindowFixture.h"

#include <QTest>

TEST_F(WindowTest, TickMovesTheTitleOnePixelAndWrapsAtTheLeftEdge) {
  ServeSong("1");
  Create();
  form->tmr1->setEnabled(false);  // ticks by hand
  // The tick moves first and then tests the right edge: -48 becomes -49 and -49 + 50 = 1 is still
  // visible, while -49 becomes -50 and -50 + 50 = 0 wraps to 120.
  struct Case {
    int left;
    int width;
    int after;
  } const cases[] = {
      {0, 50, -1}, {-48, 50, -49}, {-49, 50, 120},
      {-199, 200, 120},  // -200 + 200 = 0: back to the right-hand edge
      {-200, 100, 120},  // a narrower title after a song change: -201 + 100 < 0
      {120, 30, 119},
  };
  for (const auto& c : cases) {
    form->lblName->setAutoSize(false);
    form->lblName->setWidth(c.width);
    form->lblName->setLeft(c.left);
    form->tmr1Timer(form->tmr1);
    EXPECT_EQ(form->lblName->Left(), c.after) << c.left << "/" << c.width;
  }
}

TEST_F(WindowTest, OnlyTheStoppedStateStartsASongChange) {
  ServeSong("1");
  Create();
  form->tmr1->setEnabled(false);
  for (int state = MediaPlayer::Undefined; state <= MediaPlayer::Reconnecting; ++state) {
    Player()->state = state;
    Player()->calls.clear();
    form->tmr1Timer(form->tmr1);
    EXPECT_EQ(!Player()->calls.empty(), state == MediaPlayer::Stopped) << state;
    // The timer was switched off above, so it is the tick itself that leaves it on.
    EXPECT_TRUE(form->tmr1->Enabled());
  }
}

TEST_F(WindowTest, TitleKeepsItsPlaceAcrossASongChange) {
  ServeSong("1", "A", "B");
  Create();
  form->tmr1->setEnabled(false);
  form->lblName->setLeft(-7);
  ServeSong("2", "A much longer name", "B");
  Change();
  EXPECT_EQ(form->lblName->Left(), -7);
  EXPECT_GT(form->lblName->Width(), 50);
}

namespace {
// Reports whether the timer was on while the song change ran, then fails it.
class ProbingPlayer : public FakePlayer {
 public:
  using FakePlayer::FakePlayer;
  Timer* timer = nullptr;
  bool timerWasOn = true;
  bool fail = false;
  void stop() override {
    if (timer != nullptr) timerWasOn = timer->Enabled() || timer->isActive();
    // Thrown before the base class runs, so this stop is not carried out.
    if (fail) throw std::runtime_error("stop failed");
    FakePlayer::stop();
  }
};
}  // namespace

TEST_F(WindowTest, TimerIsOffDuringItsSongChangeAndOnAfterwardsEvenWhenItFails) {
  // Registered before Create builds the components, which is what makes the cast of wmp1 below
  // valid.
  ComponentRegistry::Register("MediaPlayer", [](QObject* owner) { return new ProbingPlayer(owner); });
  ServeSong("1");
  Create();
  auto* probe = static_cast<ProbingPlayer*>(form->wmp1);
  probe->timer = form->tmr1;
  probe->state = MediaPlayer::Stopped;
  probe->fail = true;
  EXPECT_THROW(form->tmr1Timer(form->tmr1), std::runtime_error);
  EXPECT_FALSE(probe->timerWasOn);
  EXPECT_TRUE(form->tmr1->Enabled());
  EXPECT_TRUE(form->tmr1->isActive());
  // Through the timer itself, the failure reaches the error report and the ticks go on.
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.size() >= 2; }, 2000));
  ASSERT_GE(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].text, "stop failed.");
  EXPECT_TRUE(form->tmr1->isActive());
}

TEST_F(WindowTest, TicksGoOnWhileTheWindowIsHidden) {
  ServeSong("1");
  Create();
  form->Show();
  form->muShowClick(nullptr);
  ASSERT_FALSE(form->isVisible());
  const int before = form->lblName->Left();
  QTest::qWait(300);
  EXPECT_LT(form->lblName->Left(), before);
  Player()->state = MediaPlayer::Stopped;
  Player()->calls.clear();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Player()->calls.empty(); }, 2000));
}
