// The title label over a picture: its outline, plain text, what a step repaints, and where
// clicks on its band go.

#include "Label.h"
#include "Picture.h"

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

namespace {

// Close to white but not equal to it: white is 15 away on each channel, which is outside the
// tolerance of 12 used below, so a white cover does not pass for title text.
const QColor kTitleColour(240, 240, 240);

// The weights add up to 1000, so the result stays within 0 to 255. White gives 255, yellow 225 and
// the title colour 240.
int Luminance(QColor c) { return (c.red() * 299 + c.green() * 587 + c.blue() * 114) / 1000; }

// Each channel has to be within the tolerance by itself; a large difference in one is not averaged
// out by the others.
bool Near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Records the areas painted on a widget.
class PaintLog : public QObject {
 public:
  // Logging starts at once, so a log is made only after the window has settled; otherwise the
  // first paint of the window would be counted.
  explicit PaintLog(QWidget* watched) { watched->installEventFilter(this); }
  // Bounding rectangles in the watched widget's own coordinates, not the window's.
  std::vector<QRect> areas;

 protected:
  // Returning false lets the paint event go on to the widget, so watching does not change what is
  // drawn.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) areas.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
};

// A 120 x 120 window with a picture filling it and the title over it at y 24, as the
// player's window has them.
class TitleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->setFixedSize(120, 120);
    window->setAutoFillBackground(true);
    // Made before the label, because a sibling created later is stacked on top. The window owns
    // both, so these plain pointers are valid only as long as it lives.
    picture = new Picture(window.get());
    picture->setGeometry(0, 0, 120, 120);
    label = new Label(window.get());
    label->setFontSpec({{"Height", -12}, {"Color", kTitleColour.name()}});
    label->setTop(24);
    label->setHeight(17);
  }
  void Cover(QColor colour) {
    picture->Canvas().fill(colour);
    picture->Repaint();
  }
  // grab() renders the widgets without needing a visible window, so tests that only compare pixels
  // never show it.
  QImage Shot() { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The last round of events lets pending paints finish before a test starts its logs.
  void ShowAndSettle() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
  }

  std::unique_ptr<QWidget> window;
  Picture* picture = nullptr;
  Label* label = nullptr;
};

class TitleOnCover : public TitleTest, public ::testing::WithParamInterface<QColor> {};

TEST_P(TitleOnCover, KeepsItsColourAndStandsOutOfTheCover) {
  const QColor cover = GetParam();
  Cover(cover);
  label->setCaption("Name~Artist");
  const QImage shot = Shot();
  const int band = label->Top();
  bool titleColour = false;
  // The largest difference from the cover in the band. On white the text itself differs by only 15
  // (255 - 240), so reaching 100 takes the dark outline. On a cover of the title's own colour the
  // first check passes by itself and this one decides.
  int contrast = 0;
  for (int y = band; y < band + label->Height(); ++y) {
    for (int x = 0; x < 120; ++x) {
      const QColor c = shot.pixelColor(x, y);
      titleColour = titleColour || Near(c, kTitleColour, 12);
      contrast = std::max(contrast, std::abs(Luminance(c) - Luminance(cover)));
    }
  }
  EXPECT_TRUE(titleColour) << cover.name().toStdString();
  // Light text on a light cover reads through its dark outline.
  EXPECT_GE(contrast, 100) << cover.name().toStdString();
  // Nothing of the title outside its band.
  for (int y = 0; y < 120; ++y) {
    if (y >= band && y < band + label->Height()) continue;
    // Every third column is enough to notice stray ink and keeps the loop short.
    for (int x = 0; x < 120; x += 3) {
      ASSERT_EQ(shot.pixelColor(x, y), cover) << cover.name().toStdString() << " at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Covers, TitleOnCover,
                         ::testing::Values(QColor(Qt::white), QColor(Qt::black), kTitleColour,
                                           QColor(128, 128, 128), QColor(Qt::yellow)));

TEST_F(TitleTest, MarkupInATitleIsShownAsItsCharacters) {
  Cover(Qt::black);
  const char* const titles[] = {
      "<b>x</b>",
      "<img src=:/MAINICON width=16000 height=16000>",
      "<a href=\"file:///etc/passwd\">a</a>",
      "&lt;&amp;",
      "<html><i>y</i></html>",
  };
  const QFontMetrics metrics(label->font());
  for (const char* title : titles) {
    label->setCaption(title);
    // The label's width must be that of the literal characters. If the tags were read as markup,
    // "<b>x</b>" would be only as wide as one letter.
    EXPECT_EQ(label->Width(), metrics.horizontalAdvance(QString::fromUtf8(title))) << title;
    // The ink of the title spans the literal text (as far as the band shows it).
    const QImage shot = Shot();
    // Start values for "no ink found": they give a span of -1 - 120 + 1 = -120, which fails the
    // check below.
    int first = 120;
    int last = -1;
    for (int x = 0; x < 120; ++x) {
      for (int y = label->Top(); y < label->Top() + label->Height(); ++y) {
        // On the black cover only the light text is above 100; the dark outline does not count as
        // ink.
        if (Luminance(shot.pixelColor(x, y)) > 100) {
          first = std::min(first, x);
          last = x;
        }
      }
    }
    // A fifth is allowed for the blank space around the outer characters. A title wider than the
    // window needs 120 * 8 / 10 = 96 columns.
    EXPECT_GE(last - first + 1, std::min(label->Width(), 120) * 8 / 10) << title;
  }
}

TEST_F(TitleTest, TheBandFollowsTheCoverAsItChanges) {
  label->setCaption("x");
  for (const QColor cover : {QColor(Qt::red), QColor(Qt::blue), QColor(Qt::green)}) {
    Cover(cover);
    // Column 100 is far to the right of the single letter, so this pixel is the picture seen
    // through the label's empty part.
    EXPECT_EQ(Shot().pixelColor(100, label->Top() + 5), cover) << cover.name().toStdString();
  }
}

TEST_F(TitleTest, AStepRepaintsOnlyTheTitleAndNothingWhenNothingVisibleChanges) {
  Cover(Qt::darkGreen);
  label->setCaption("Name~Artist");
  ShowAndSettle();
  PaintLog pictureLog(picture);
  PaintLog windowLog(window.get());
  PaintLog labelLog(label);
  // In the label's own coordinates. The label widget spans the window's width, and setLeft moves
  // the text inside it, not the widget.
  const QRect band(0, 0, 120, label->Height());

  for (int step = 0; step < 5; ++step) {
    label->setLeft(label->Left() - 1);
    // Handling events after each step keeps Qt from merging the repaints of several steps into one
    // area.
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(pictureLog.areas.empty());
  EXPECT_TRUE(windowLog.areas.empty());
  ASSERT_FALSE(labelLog.areas.empty());
  for (const QRect& area : labelLog.areas) {
    EXPECT_TRUE(band.contains(area));
    EXPECT_LE(area.width(), label->Width() + 3);  // the text, its outline and the step
  }

  // Scrolled out of the band, or a hidden window: the steps repaint nothing.
  struct Case {
    int from;
    bool hidden;
  } const cases[] = {{-label->Width() - 5, false}, {125, false}, {10, true}, {-3, true}};
  // The text starts fully out on the left, out on the right, or inside a hidden window. From 125
  // three steps end at 122, still beyond the band's 120 pixels.
  for (const auto& c : cases) {
    label->setLeft(c.from);
    window->setVisible(!c.hidden);
    QCoreApplication::processEvents();
    // The jump to the start position and showing or hiding the window may paint; only the steps
    // after this line count.
    labelLog.areas.clear();
    for (int step = 0; step < 3; ++step) {
      label->setLeft(label->Left() - 1);
      QCoreApplication::processEvents();
    }
    // The position has to move on even when nothing is painted, or the text would come back into
    // view at the wrong place.
    EXPECT_EQ(label->Left(), c.from - 3);
    EXPECT_TRUE(labelLog.areas.empty()) << c.from << (c.hidden ? " hidden" : "");
  }
}

TEST_F(TitleTest, ClicksOnTheTextStayThereAndTheRestOfTheBandReachesThePicture) {
  Cover(Qt::darkBlue);
  label->setCaption("ab");
  ShowAndSettle();
  QSignalSpy clicks(picture, &Picture::OnClick);
  struct Case {
    // Where the text starts. With the text at 50, a click at 10 is on the empty band and one at 52
    // is on the text; at -200 the text is out of view and the band belongs to the picture.
    int left;
    int x;
    bool reachesPicture;
  } const cases[] = {
      {0, 2, false}, {0, 100, true}, {50, 10, true}, {50, 52, false}, {-200, 5, true},
  };
  for (const auto& c : cases) {
    label->setLeft(c.left);
    clicks.clear();
    // Sent to the label itself, so a click that reaches the picture must have been passed on by
    // the label.
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(c.x, 5));
    EXPECT_EQ(clicks.size(), c.reachesPicture ? 1 : 0) << c.left << "/" << c.x;
  }
  // A press on the band that ends over the text is still the picture's click.
  label->setLeft(50);
  clicks.clear();
  // The press decides who gets the click: it lands left of the text at 50, and the release at 52
  // does not take it back.
  QTest::mousePress(label, Qt::LeftButton, {}, QPoint(10, 5));
  QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(52, 5));
  EXPECT_EQ(clicks.size(), 1);
}

}  // namespace
