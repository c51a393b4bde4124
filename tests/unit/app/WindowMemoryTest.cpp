// The window's place and the volume, kept between runs; the wheel sets the volume.

#include "Settings.h"
#include "WindowFixture.h"
#include "WindowMemory.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

// Tests the volume steps and the screen placement as plain functions, then the same behaviour
// through a real window with a fake player. A start in the fixture builds the window, opens the
// settings file and restores the remembered state, so two starts in one test act as two runs that
// share just that file. Wheel events go straight to widgets, and results are read from the player,
// the title label, the window position and a freshly opened settings file. Stored volume and
// titles may change a little later, so they are awaited with a time limit.
TEST(WindowMemoryRules, TheWheelStepsTheVolumeByFiveWithinItsRange) {
  struct Case {
    int volume;
    int notches;
    int after;
  } const cases[] = {{100, -1, 95}, {95, 1, 100}, {100, 1, 100}, {50, 2, 60},
                     {50, -3, 35},  {3, -1, 0},   {0, -4, 0},    {98, 1, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(WindowMemory::VolumeAfter(c.volume, c.notches), c.after) << c.volume << " " << c.notches;
  }
}

TEST(WindowMemoryRules, ARememberedPlaceIsKeptOnTheScreenThatHoldsIt) {
  const QList<QRect> screens = {QRect(0, 0, 1280, 800), QRect(1280, 0, 1920, 1080)};
  const QSize size(120, 120);
  // The second screen ends at x = 1280 + 1920 = 3200, so a 120 wide window at 3130 would reach
  // 3250 and is pulled back to 3200 - 120 = 3080. A place that touches no screen gives no value
  // rather than a nearby point.
  struct Case {
    const char* what;
    QPoint remembered;
    std::optional<QPoint> placed;
  } const cases[] = {
      {"inside the first screen", {300, 200}, QPoint(300, 200)},
      {"on the second screen", {2000, 900}, QPoint(2000, 900)},
      {"half over the right edge", {3130, 100}, QPoint(3080, 100)},
      {"half over the top", {600, -50}, QPoint(600, 0)},
      {"on a screen that is gone", {5000, 5000}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowMemory::PlaceOnScreens(c.remembered, size, screens), c.placed) << c.what;
  }
}

class WindowMemoryTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    ServeSong("1", "Song", "Band");
  }
  void TearDown() override {
    // The memory object was built on the window and the settings, so it goes before both; the base
    // class then destroys the window.
    memory.reset();
    settings.reset();
    WindowTest::TearDown();
  }
  QString Path() const { return dir.path() + "/tunewisp.conf"; }
  // A start of the program: the window, then what it remembers.
  void Start() {
    memory.reset();
    settings.reset();
    form.reset();
    Create();
    settings = std::make_unique<Settings>(Path());
    memory = std::make_unique<WindowMemory>(*form, *settings);
    // Restoring before Show() means the window first appears at its remembered place.
    memory->Restore();
    form->Show();
  }
  // What the settings file holds now, read afresh.
  QVariant Stored(const QString& key) const { return Settings(Path()).Value(key); }
  // Qt counts 120 units to one notch of an ordinary wheel, so -120 is one step down.
  void Wheel(int delta, QWidget* over = nullptr) {
    if (over == nullptr) over = form->img1;
    const QPointF at(2, 2);
    QWheelEvent Wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(over, &Wheel);
  }
  QString Title() const { return form->lblName->CaptionText(); }

  QTemporaryDir dir;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<WindowMemory> memory;
};

TEST_F(WindowMemoryTest, TheWheelSetsTheVolumeShowsItForAMomentAndItIsKept) {
  Start();
  ASSERT_EQ(Player()->volume(), 100);  // the window's own start volume
  Wheel(-120);
  EXPECT_EQ(Player()->volume(), 95);
  EXPECT_EQ(Title(), "音量 95%");
  Wheel(-60, form->lblName);  // half a notch: nothing yet
  EXPECT_EQ(Player()->volume(), 95);
  // The second half goes to another widget, yet completes the notch begun over the label: -60 and
  // -60 make one step, 95 to 90.
  Wheel(-60, form.get());
  EXPECT_EQ(Player()->volume(), 90);
  EXPECT_EQ(Title(), "音量 90%");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Stored(WindowMemory::kVolumeKey) == 90; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == "Song~Band"; }, 5000));

  // The next start plays at that volume.
  Start();
  EXPECT_EQ(Player()->volume(), 90);
}

TEST_F(WindowMemoryTest, ASongChangeWhileTheVolumeShowsKeepsTheNewTitle) {
  Start();
  Wheel(120);
  EXPECT_EQ(Title(), "音量 100%");
  ServeSong("2", "Next", "Other");
  form->NextMusic(nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Title() == "Next~Other"; }, 5000));
  // Waits past the end of the volume display, with a margin, to catch a late restore of the old
  // title.
  QTest::qWait(WindowMemory::kVolumeShownMs + 300);
  EXPECT_EQ(Title(), "Next~Other");
}

TEST_F(WindowMemoryTest, ThePlaceTheUserDraggedTheWindowToIsWhereItOpensNextTime) {
  Start();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // For a 120 pixel window the offset from the centre is (120 - 1) / 2 = 59 in whole pixels; the
  // check below allows 2 for rounding.
  const QPoint centred = screen.center() - QPoint(59, 59);
  EXPECT_LE((form->pos() - centred).manhattanLength(), 2);
  QTest::mousePress(form->img1, Qt::LeftButton, Qt::NoModifier, QPoint(60, 90));
  form->move(screen.topLeft() + QPoint(40, 30));
  QTest::mouseRelease(form->img1, Qt::LeftButton, Qt::NoModifier, QPoint(60, 90));
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->pos() == screen.topLeft() + QPoint(40, 30); }, 2000));
  form->close();
  // Read without waiting, so the place must be in the file by the time close() returns.
  EXPECT_EQ(Stored(WindowMemory::kPlaceKey).toPoint(), screen.topLeft() + QPoint(40, 30));

  Start();
  EXPECT_EQ(form->pos(), screen.topLeft() + QPoint(40, 30));
}

TEST_F(WindowMemoryTest, AFirstStartIsCentredAndAPlaceOffEveryScreenIsForgotten) {
  Start();
  form->close();  // never moved: no place is kept
  EXPECT_FALSE(Settings(Path()).Contains(WindowMemory::kPlaceKey));

  {
    // The inner block ends this Settings object before Start() opens the same file.
    Settings stored(Path());
    stored.SetValue(WindowMemory::kPlaceKey, QPoint(50000, 50000));
  }
  Start();
  const QPoint centred = QGuiApplication::primaryScreen()->geometry().center() - QPoint(59, 59);
  EXPECT_LE((form->pos() - centred).manhattanLength(), 2);
}
