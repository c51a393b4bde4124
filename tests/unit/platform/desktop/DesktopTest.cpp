/*
 * Plays scripted pointer sequences against a real QWidget and checks what Desktop answers and
 * where the window ends up. One parameterized body turns steps into mouse events, sent
 * synchronously, and into checks made between them. SystemMove() is handed no event, so the order
 * of events before it decides the answer, and Desktop::Install() has to run before the first of
 * them. Two suites share the body, one for each way of moving the window. A separate test at the
 * end covers releasing a mouse grab.
 */
#include "Desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <string>
#include <vector>

namespace {

// One step of a pointer scenario. Positions are global; `far` moves are past the drag
// distance from the press at kPress, `near` ones are not.
struct Step {
  // Press, Release and Move send events. Ask is not a pure check: it calls SystemMove(), which may
  // move the window, so its place among the steps matters.
  enum Kind { Press, Release, Move, Ask, DuringPress, WindowAt } kind;
  QPoint pos{};  // WindowAt: where the window is expected, as an offset from where it began
  Qt::MouseButton button = Qt::LeftButton;  // Press/Release: the button; Move: held or not
  // Read for Press only; releases and moves are sent with 0. Two presses with the same timestamp
  // count as one press, a different timestamp makes a new one.
  quint64 timestamp = 0;
  bool expected = false;  // Ask: SystemMove's answer; DuringPress: SystemMoveDuringPress's
};

const QPoint kPress(300, 300);
// (240, 240), so a press at kPress lands in the middle of the 120 by 120 window.
const QPoint kWindowStart = kPress - QPoint(60, 60);

int dragDistance() { return QApplication::startDragDistance(); }
// With a drag distance of 10 this is (309, 300), one pixel short, while farPos() is (310, 300),
// exactly at the distance. Together they pin the limit as inclusive.
QPoint nearPos() { return kPress + QPoint(dragDistance() - 1, 0); }
QPoint farPos() { return kPress + QPoint(dragDistance(), 0); }
QPoint fartherPos() { return kPress + QPoint(3 * dragDistance(), 2 * dragDistance()); }
QPoint farthestPos() { return kPress + QPoint(200, 100); }

Step press(quint64 ts = 1, Qt::MouseButton button = Qt::LeftButton) { return {Step::Press, kPress, button, ts}; }
Step release(Qt::MouseButton button = Qt::LeftButton, QPoint pos = kPress) { return {Step::Release, pos, button}; }
Step releaseAt(QPoint pos) { return release(Qt::LeftButton, pos); }
Step moveHeld(QPoint pos, Qt::MouseButton held = Qt::LeftButton) { return {Step::Move, pos, held}; }
Step moveFree(QPoint pos) { return {Step::Move, pos, Qt::NoButton}; }
Step ask(bool expected) { return {Step::Ask, {}, Qt::NoButton, 0, expected}; }
Step duringPress(bool expected) { return {Step::DuringPress, {}, Qt::NoButton, 0, expected}; }
// The window moved as the pointer did from the press to `pointer`.
Step windowFollowed(QPoint pointer) { return {Step::WindowAt, pointer - kPress}; }
Step windowStill() { return {Step::WindowAt, {}}; }

struct Scenario {
  const char* name;
  Desktop::MoveBy how;
  // A function rather than a ready list, so positions that depend on the drag distance are
  // computed when the test body runs.
  std::vector<Step> (*steps)();
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SystemMoveTest : public testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    Desktop::Install();
    window.resize(120, 120);
    window.move(kWindowStart);
    window.show();
    // Start every scenario from a finished press.
    Send(QEvent::MouseButtonPress, kPress, Qt::LeftButton, Qt::LeftButton, 0);
    // Timestamp 0 is used by no scenario's press, so the first press of a scenario is not taken
    // for this one.
    Send(QEvent::MouseButtonRelease, kPress, Qt::LeftButton, Qt::NoButton, 0);
  }

  void Send(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons,
            quint64 timestamp) {
    // The local position is worked out from where the window is now, so it changes once the window
    // has moved although the global one may not.
    QMouseEvent event(type, QPointF(window.mapFromGlobal(global)), QPointF(global), button, buttons,
                      Qt::NoModifier);
    event.setTimestamp(timestamp);
    QCoreApplication::sendEvent(&window, &event);
  }

  QWidget window;
};

TEST_P(SystemMoveTest, MovesOnlyForALeftDragPastTheDragDistance) {
  // At a distance of 1, nearPos() would equal kPress and the "near" steps would test no movement
  // at all.
  ASSERT_GT(dragDistance(), 1);
  // Follows presses and releases only. Moves carry their own button state instead, so a scenario
  // can send a move with nothing held after a press that had no release.
  Qt::MouseButtons held = Qt::NoButton;
  int index = 0;
  for (const Step& step : GetParam().steps()) {
    SCOPED_TRACE("step " + std::to_string(index++));
    switch (step.kind) {
      case Step::Press:
        held |= step.button;
        Send(QEvent::MouseButtonPress, step.pos, step.button, held, step.timestamp);
        break;
      case Step::Release:
        // Qt leaves the released button out of buttons() in a release event, but includes the
        // pressed one in a press event.
        held &= ~Qt::MouseButtons(step.button);
        Send(QEvent::MouseButtonRelease, step.pos, step.button, held, 0);
        break;
      case Step::Move:
        Send(QEvent::MouseMove, step.pos, Qt::NoButton, step.button, 0);
        break;
      case Step::Ask:
        EXPECT_EQ(Desktop::SystemMove(&window, GetParam().how), step.expected);
        break;
      case Step::DuringPress:
        EXPECT_EQ(Desktop::SystemMoveDuringPress(), step.expected);
        break;
      case Step::WindowAt:
        EXPECT_EQ(window.pos(), kWindowStart + step.pos);
        break;
    }
  }
}

using Desktop::MoveBy;

// With MoveBy::WindowManager, SystemMove() is true at most once per press, and no step checks the
// window's position.
INSTANTIATE_TEST_SUITE_P(
    WindowManager, SystemMoveTest,
    testing::Values(
        Scenario{"NoButtonHeld", MoveBy::WindowManager,
                 [] { return std::vector<Step>{moveFree(farPos()), ask(false), duringPress(false)}; }},
        Scenario{"QuickClick", MoveBy::WindowManager,
                 [] { return std::vector<Step>{press(), ask(false), release(), ask(false), duringPress(false)}; }},
        Scenario{"NotBeforeTheDragDistance", MoveBy::WindowManager,
                 [] {
                   return std::vector<Step>{press(), moveHeld(nearPos()), ask(false), duringPress(false),
                                            moveHeld(farPos()), ask(true), duringPress(true)};
                 }},
        Scenario{"OncePerPress", MoveBy::WindowManager,
                 [] {
                   // SystemMoveDuringPress() stays true after the release and turns false only
                   // with the next press.
                   return std::vector<Step>{press(), moveHeld(farPos()), ask(true), moveHeld(fartherPos()),
                                            ask(false), release(), ask(false), duringPress(true),
                                            press(2), duringPress(false), moveHeld(farPos()), ask(true)};
                 }},
        Scenario{"PressSeenAgainByAParentIsTheSamePress", MoveBy::WindowManager,
                 [] {
                   // The repeated press neither allows a second move nor clears
                   // SystemMoveDuringPress().
                   return std::vector<Step>{press(7), moveHeld(farPos()), ask(true), press(7),
                                            moveHeld(fartherPos()), ask(false), duringPress(true)};
                 }},
        Scenario{"ReleaseTakenByTheWindowManager", MoveBy::WindowManager,
                 [] {
                   // The next press comes without a release in between.
                   return std::vector<Step>{press(1), moveHeld(farPos()), ask(true), press(2), ask(false),
                                            duringPress(false), moveHeld(farPos()), ask(true)};
                 }},
        Scenario{"MoveShowsTheButtonWasReleasedElsewhere", MoveBy::WindowManager,
                 [] { return std::vector<Step>{press(), moveFree(farPos()), ask(false)}; }},
        Scenario{"RightButtonDrag", MoveBy::WindowManager,
                 [] {
                   return std::vector<Step>{press(1, Qt::RightButton), moveHeld(farPos(), Qt::RightButton),
                                            ask(false), release(Qt::RightButton)};
                 }}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// With MoveBy::Program, SystemMove() is true again for later held moves of the same press.
// Scenario names may repeat those above because the suite prefix keeps the full test names apart.
INSTANTIATE_TEST_SUITE_P(
    Program, SystemMoveTest,
    testing::Values(
        Scenario{"NoButtonHeld", MoveBy::Program,
                 [] { return std::vector<Step>{moveFree(farPos()), ask(false), duringPress(false), windowStill()}; }},
        Scenario{"QuickClick", MoveBy::Program,
                 [] {
                   return std::vector<Step>{press(), ask(false), releaseAt(nearPos()), ask(false),
                                            duringPress(false), windowStill()};
                 }},
        Scenario{"FollowsEveryMoveOfThePressPastTheDragDistance", MoveBy::Program,
                 [] {
                   // Offsets count from the press, not from the previous move: with a distance of
                   // 10 the window goes to (250, 240), then to (270, 260).
                   return std::vector<Step>{press(), moveHeld(nearPos()), ask(false), windowStill(),
                                            moveHeld(farPos()), ask(true), windowFollowed(farPos()),
                                            duringPress(true), moveHeld(fartherPos()), ask(true),
                                            windowFollowed(fartherPos())};
                 }},
        Scenario{"EndsWhereTheButtonCameUp", MoveBy::Program,
                 [] {
                   // Moves between the last one handled and the release were never read.
                   return std::vector<Step>{press(), moveHeld(farPos()), ask(true), releaseAt(farthestPos()),
                                            windowFollowed(farthestPos()), duringPress(true),
                                            moveFree(kPress), ask(false), windowFollowed(farthestPos())};
                 }},
        Scenario{"TheNextPressStartsFromWhereTheWindowIs", MoveBy::Program,
                 [] {
                   // Both drags add up. With a distance of 10 each shifts the window by (30, 20),
                   // so it ends at (300, 280).
                   return std::vector<Step>{press(1), moveHeld(fartherPos()), ask(true), releaseAt(fartherPos()),
                                            press(2), duringPress(false), moveHeld(fartherPos()), ask(true),
                                            windowFollowed(fartherPos() + fartherPos() - kPress)};
                 }},
        Scenario{"PressSeenAgainByAParentIsTheSamePress", MoveBy::Program,
                 [] {
                   // Taken as a new press, the second one would start from the moved window and
                   // end at (280, 260) instead of (270, 260), for a distance of 10.
                   return std::vector<Step>{press(7), moveHeld(farPos()), ask(true), press(7),
                                            moveHeld(fartherPos()), ask(true), windowFollowed(fartherPos())};
                 }},
        Scenario{"MoveShowsTheButtonWasReleasedElsewhere", MoveBy::Program,
                 [] {
                   // Unlike a release, a move with no button held does not carry the window along:
                   // it stays where the last held move put it.
                   return std::vector<Step>{press(), moveHeld(farPos()), ask(true), moveFree(fartherPos()),
                                            ask(false), windowFollowed(farPos())};
                 }},
        Scenario{"RightButtonDrag", MoveBy::Program,
                 [] {
                   return std::vector<Step>{press(1, Qt::RightButton), moveHeld(farPos(), Qt::RightButton),
                                            ask(false), release(Qt::RightButton, farPos()), windowStill()};
                 }}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST(Desktop, ReleaseCaptureEndsAWidgetsMouseGrab) {
  QWidget window;
  // Qt lets only visible widgets grab the mouse, so this comes before grabMouse().
  window.show();
  window.grabMouse();
  // Without a confirmed grab, the null check at the end would pass even if ReleaseCapture() did
  // nothing.
  ASSERT_EQ(QWidget::mouseGrabber(), &window);
  Desktop::ReleaseCapture();
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

}  // namespace
