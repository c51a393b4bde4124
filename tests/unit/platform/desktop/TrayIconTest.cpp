/*
 * Checks TrayIcon from the text of its tip up to the system tray icon behind it. Tables of hints
 * go straight to the static TipText and WholeTipText; the other tests build a tray and read the
 * outcome from the QSystemTrayIcon behind it, from its getters and signals, or from the list that
 * RecordingTrayIcon keeps. Mouse actions are fed in by calling TrayActivated directly, so no real
 * tray has to deliver them. The application's window icon is shared by the whole process: the icon
 * tests set it and their fixture clears it afterwards. ShowingDeferral objects hold showing back,
 * so the order in which they are made and released matters in the tests that use them.
 */
#include "TrayIcon.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QMenu>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QToolTip>
#include <QVariant>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace {

// Exposes the tray's activation handler and records the tips handed to the tray.
class RecordingTrayIcon : public TrayIcon {
 public:
  using TrayIcon::SystemTrayIcon;
  using TrayIcon::TrayIcon;
  using TrayIcon::TrayActivated;

  // One entry for each call of ApplyToolTip, oldest first, so a tip that is set twice shows up as
  // an extra entry.
  std::vector<QString> appliedTips;

 protected:
  // Records first and then forwards to the base class, so the real tooltip still changes and a
  // test can compare the list with what the system icon shows.
  void ApplyToolTip(const QString& tip) override {
    appliedTips.push_back(tip);
    TrayIcon::ApplyToolTip(tip);
  }
};

// Each call builds a new icon with a cache key of its own, while copies of one icon share its key.
// The icon tests rely on this to tell which icon the tray holds.
QIcon solidIcon(Qt::GlobalColor color) {
  QPixmap pixmap(32, 32);
  pixmap.fill(color);
  return QIcon(pixmap);
}

// Counts repeats, not bytes: repeat(kHan, 21) is 63 bytes long. A count of zero or less gives an
// empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---- The tip a hint shows ----

struct TipCase {
  // Becomes part of the test's name through the lambda at the end of the table, so it may hold
  // only letters, digits and underscores and must be unique within its table.
  const char* name;
  std::string hint;
  std::string tip;
};

// Without this, GoogleTest would print the struct as raw bytes in its messages.
void PrintTo(const TipCase& c, std::ostream* os) { *os << c.name; }

class TipTextTest : public testing::TestWithParam<TipCase> {};

// Hint and tip are UTF-8 byte strings here, so the limit of 63 counts bytes and a cut can fall
// inside a character.
TEST_P(TipTextTest, ShowsTextBeforeBarCutTo63BytesOnWholeCharacters) {
  EXPECT_EQ(TrayIcon::TipText(GetParam().hint), GetParam().tip);
}

// The lengths of these three decide where the cut at 63 falls. After 62 letters, kHan takes bytes
// 63 to 65: cutting at 63 would leave one stray byte of it, so the whole character goes and 62
// letters remain.
const std::string kHan = "\xE4\xB8\xAD";           // 3 bytes
const std::string kEmoji = "\xF0\x9F\x8E\xB5";     // 4 bytes
const std::string kAccent = "\xC3\xA9";            // 2 bytes

// The cut backs up by as many bytes as it would split: after 61 letters two bytes of a three-byte
// character would fit, and after 60 letters three bytes of a four-byte one, so the tips end at 61
// and 60. Text of three-byte characters alone fills the limit exactly, 21 * 3 = 63, so 30 of them
// (90 bytes) are cut to 21. A bar at byte 70 lies past the limit and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Hints, TipTextTest,
    testing::Values(
        TipCase{"Empty", "", ""},
        TipCase{"NoBar", "Song~Artist", "Song~Artist"},
        TipCase{"BarInMiddle", "Song~Artist|more|rest", "Song~Artist"},
        TipCase{"BarFirst", "|Song~Artist", ""},
        TipCase{"BarLast", "Song~Artist|", "Song~Artist"},
        TipCase{"BarAfterMultiByteText", kHan + "~" + kHan + "|x", kHan + "~" + kHan},
        TipCase{"Exactly63", std::string(63, 'a'), std::string(63, 'a')},
        TipCase{"Cut64To63", std::string(64, 'a'), std::string(63, 'a')},
        TipCase{"CutBeforeBarPastLimit", std::string(70, 'a') + "|b", std::string(63, 'a')},
        TipCase{"ThreeByteCharEndsAt63", std::string(60, 'a') + kHan, std::string(60, 'a') + kHan},
        TipCase{"ThreeByteCharStraddlesCutByOne", std::string(62, 'a') + kHan, std::string(62, 'a')},
        TipCase{"ThreeByteCharStraddlesCutByTwo", std::string(61, 'a') + kHan + "b", std::string(61, 'a')},
        TipCase{"TwoByteCharStraddlesCut", std::string(62, 'a') + kAccent, std::string(62, 'a')},
        TipCase{"FourByteCharStraddlesCut", std::string(60, 'a') + kEmoji, std::string(60, 'a')},
        TipCase{"AllThreeByteFits", repeat(kHan, 21), repeat(kHan, 21)},
        TipCase{"AllThreeByteCut", repeat(kHan, 30), repeat(kHan, 21)}),
    [](const testing::TestParamInfo<TipCase>& info) { return std::string(info.param.name); });

// ---- The tip of a hint shown whole ----

struct WholeCase {
  const char* name;
  QString hint;
  QString tip;
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class WholeTipTextTest : public testing::TestWithParam<WholeCase> {};

// The loop checks the length limit apart from the expected text, so a wrong expectation in the
// table cannot hide a line that is too long. QString counts UTF-16 units, so the emoji counts as
// two.
TEST_P(WholeTipTextTest, ShowsEveryLineWholeOrCutAfterAWordWithAnEllipsis) {
  const QString tip = TrayIcon::WholeTipText(GetParam().hint);
  EXPECT_EQ(tip, GetParam().tip);
  for (const QString& line : tip.split('\n')) EXPECT_LE(line.size(), TrayIcon::kMaxTipLineChars);
}

// A single character, which counts towards the line limit: a cut line keeps at most 159 characters
// of its text.
const QString kEllipsis = QString(QChar(0x2026));
// "word " repeated: 32 of them make a line of exactly kMaxTipLineChars characters.
QString Words(int n) { return QString("word ").repeated(n); }
// 93 ASCII characters: too long for the 63 bytes of a song tip, but well within one line of a
// whole tip.
const QString kReason = "No songs: cannot reach 127.0.0.1:48159 (Failed to connect to 127.0.0.1 port 48159 after 0 ms)";

// The limit is 32 * 5 = 160 characters. Words(40) has 200 and is cut after the 32nd word: 159
// characters without the trailing space, plus the ellipsis. Words(31) is 155 long, so "wordy"
// would end at 160 and leave no room for the ellipsis; the cut falls back to the word before.
// After 158 letters the emoji takes units 159 and 160, and keeping 159 units would split its
// surrogate pair, so it is dropped whole.
INSTANTIATE_TEST_SUITE_P(
    Hints, WholeTipTextTest,
    testing::Values(
        WholeCase{"PastTheSongTipsBytes", kReason + "\n点击重试 · 右键打开设置…", kReason + "\n点击重试 · 右键打开设置…"},
        WholeCase{"BarKept", "AC|DC~Live", "AC|DC~Live"},
        WholeCase{"LineOfTheLongestLength", Words(32), Words(32)},
        WholeCase{"LongLineCutAfterAWord", Words(40), Words(32).trimmed() + kEllipsis},
        WholeCase{"CutBeforeAWordThatDoesNotFit", Words(31) + "wordy more", Words(31).trimmed() + kEllipsis},
        WholeCase{"EachLineByItself", Words(40) + "\nshort", Words(32).trimmed() + kEllipsis + "\nshort"},
        WholeCase{"NoSpaceCutBetweenCharacters", QString(200, QChar(0x4E2D)), QString(159, QChar(0x4E2D)) + kEllipsis},
        WholeCase{"NeverHalfACharacter", QString(158, 'a') + QString::fromUtf8("\xF0\x9F\x8E\xB5") + "tail",
                  QString(158, 'a') + kEllipsis}),
    [](const testing::TestParamInfo<WholeCase>& info) { return std::string(info.param.name); });

// ---- Hint and tooltip ----

TEST(TrayIconHint, AWholeHintAndASongTipFollowTheirOwnRules) {
  RecordingTrayIcon tray(nullptr);
  // 72 characters with a bar, so the two rules must differ: the whole hint keeps all of it, the
  // song tip stops at 63 letters.
  const std::string line = std::string(70, 'a') + "|b";
  tray.SetWholeHint(line);
  EXPECT_EQ(tray.Hint(), line);
  EXPECT_EQ(tray.Tip(), QString::fromStdString(line));
  tray.setHint(line);  // the same text by the song tip's rule
  EXPECT_EQ(tray.Tip(), QString(63, 'a'));
  // Exactly two entries: building the tray applies no tip, and each setter applies its own once.
  EXPECT_EQ(tray.appliedTips, (std::vector<QString>{QString::fromStdString(line), QString(63, 'a')}));
  EXPECT_EQ(tray.SystemTrayIcon().toolTip(), QString(63, 'a'));
}

TEST(TrayIconHint, NewTipShowsAtOnceAndAnUnchangedOneIsNotSetAgain) {
  RecordingTrayIcon tray(nullptr);
  // appliedSoFar is the full history after the step, not just what the step added, so a step that
  // must do nothing repeats the list of the one before.
  struct Step {
    std::string hint;
    std::vector<QString> appliedSoFar;
  };
  // The comparison is with the tip shown last, not with the hint or with earlier tips. "A~B|extra"
  // changes the hint but not the tip and adds no entry, while going back to "A~B" after "C~D" adds
  // one. An empty tip is a change like the others and clears the tooltip.
  const std::vector<Step> steps = {
      {"A~B", {"A~B"}},
      {"A~B", {"A~B"}},               // the same text again
      {"A~B|extra", {"A~B"}},         // a new hint with the same tip
      {"C~D", {"A~B", "C~D"}},
      {"A~B", {"A~B", "C~D", "A~B"}},  // back to an earlier text
      {"", {"A~B", "C~D", "A~B", ""}},
  };
  for (const Step& step : steps) {
    // Puts the hint into failure messages, since the steps all share the same lines below.
    SCOPED_TRACE(step.hint);
    tray.setHint(step.hint);
    EXPECT_EQ(tray.Hint(), step.hint);
    EXPECT_EQ(tray.appliedTips, step.appliedSoFar);
    EXPECT_EQ(tray.SystemTrayIcon().toolTip(), step.appliedSoFar.back());
  }
}

// ---- Properties the stored layout sets by name ----

TEST(TrayIconProperties, LayoutSetsThemByName) {
  // setProperty returns true only for a property declared on the class whose value could be
  // converted. A misspelt or renamed one would become a dynamic property and return false, so each
  // ASSERT_TRUE guards a name that stored layouts depend on.
  RecordingTrayIcon tray(nullptr);
  QMenu menu;
  ASSERT_TRUE(tray.setProperty("AutoHide", true));
  ASSERT_TRUE(tray.setProperty("UseAppIcon", false));
  ASSERT_TRUE(tray.setProperty("Hint", QString::fromUtf8("名~歌手")));
  ASSERT_TRUE(tray.setProperty("PopupMenu", QVariant::fromValue(&menu)));
  ASSERT_TRUE(tray.setProperty("Active", false));

  EXPECT_TRUE(tray.AutoHide());
  EXPECT_FALSE(tray.UseAppIcon());
  EXPECT_EQ(tray.Hint(), "名~歌手");
  EXPECT_EQ(tray.SystemTrayIcon().toolTip(), QString::fromUtf8("名~歌手"));
  EXPECT_EQ(tray.PopupMenu(), &menu);
  EXPECT_EQ(tray.SystemTrayIcon().contextMenu(), &menu);
  EXPECT_FALSE(tray.Active());
}

// ---- Mouse actions ----

struct ActivationCase {
  const char* name;
  // Passed to the tray in this order. An empty events list means that the reasons must cause no
  // signal at all.
  std::vector<QSystemTrayIcon::ActivationReason> reasons;
  std::vector<std::string> events;
};

void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.name; }

class TrayActivationTest : public testing::TestWithParam<ActivationCase> {};

// The connections are direct, so the events are complete as soon as TrayActivated returns.
// Comparing whole lists checks their order and that nothing extra was sent.
TEST_P(TrayActivationTest, BecomesClickAndDoubleClickEvents) {
  RecordingTrayIcon tray(nullptr);
  std::vector<std::string> events;
  QObject::connect(&tray, &TrayIcon::OnClick,
                   [&](QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
                     EXPECT_EQ(sender, &tray);
                     // An activation reason carries neither modifiers nor a position, so the
                     // values in the signal are compared with the current state of the keyboard
                     // and the cursor.
                     EXPECT_EQ(shift, QGuiApplication::keyboardModifiers());
                     EXPECT_EQ(QPoint(x, y), QCursor::pos());
                     events.push_back(button == Qt::LeftButton     ? "click left"
                                      : button == Qt::MiddleButton ? "click middle"
                                                                   : "click other");
                   });
  QObject::connect(&tray, &TrayIcon::OnDblClick, [&](QObject* sender) {
    EXPECT_EQ(sender, &tray);
    events.push_back("double click");
  });
  for (auto reason : GetParam().reasons) tray.TrayActivated(reason);
  EXPECT_EQ(events, GetParam().events);
}

// A double click arrives as Trigger followed by DoubleClick. The second reason must add only the
// double click, not another click.
INSTANTIATE_TEST_SUITE_P(
    Reasons, TrayActivationTest,
    testing::Values(
        ActivationCase{"Left", {QSystemTrayIcon::Trigger}, {"click left"}},
        ActivationCase{"Middle", {QSystemTrayIcon::MiddleClick}, {"click middle"}},
        ActivationCase{"RightOnlyOpensTheMenu", {QSystemTrayIcon::Context}, {}},
        ActivationCase{"Unknown", {QSystemTrayIcon::Unknown}, {}},
        ActivationCase{"LeftDoubleClick",
                       {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick},
                       {"click left", "double click"}}),
    [](const testing::TestParamInfo<ActivationCase>& info) { return std::string(info.param.name); });

// ---- Icon and visibility ----

class TrayIconIconTest : public testing::Test {
 protected:
  // Without this reset the icon would carry over into the next test, and
  // ShownWhileActiveAndAnIconExists needs to start with no icon at all.
  void TearDown() override { QApplication::setWindowIcon(QIcon()); }
  // The application announces a new icon to its top-level widgets; keep one around.
  QWidget topLevel;
};

TEST_F(TrayIconIconTest, ShowsTheApplicationIconAndFollowsItsChanges) {
  QApplication::setWindowIcon(solidIcon(Qt::red));
  RecordingTrayIcon tray(nullptr);
  // QIcon has no equality operator; equal cache keys mean that both are copies of the same icon.
  EXPECT_EQ(tray.SystemTrayIcon().icon().cacheKey(), QApplication::windowIcon().cacheKey());
  EXPECT_TRUE(tray.SystemTrayIcon().isVisible());

  QApplication::setWindowIcon(solidIcon(Qt::blue));
  EXPECT_EQ(tray.SystemTrayIcon().icon().cacheKey(), QApplication::windowIcon().cacheKey());
}

TEST_F(TrayIconIconTest, OwnIconWhenNotUsingTheApplicationIcon) {
  QApplication::setWindowIcon(solidIcon(Qt::red));
  RecordingTrayIcon tray(nullptr);
  const QIcon own = solidIcon(Qt::green);
  // The tray must remember this icon although it does not show it yet: the switch below makes it
  // appear without a second setIcon.
  tray.setIcon(own);
  EXPECT_NE(tray.SystemTrayIcon().icon().cacheKey(), own.cacheKey());  // UseAppIcon wins
  tray.setUseAppIcon(false);
  EXPECT_EQ(tray.SystemTrayIcon().icon().cacheKey(), own.cacheKey());

  QApplication::setWindowIcon(solidIcon(Qt::blue));  // no longer followed
  EXPECT_EQ(tray.SystemTrayIcon().icon().cacheKey(), own.cacheKey());
}

TEST_F(TrayIconIconTest, StaysOutOfTheTrayWhileShowingIsDeferred) {
  QApplication::setWindowIcon(solidIcon(Qt::red));
  // Made before the deferral and switched off, to check that a release shows only trays that are
  // active.
  RecordingTrayIcon inactive(nullptr);
  inactive.setActive(false);
  // Held by pointer so that the test can choose the moment of release, while the inner one simply
  // ends with its block.
  auto outer = std::make_unique<TrayIcon::ShowingDeferral>();
  RecordingTrayIcon tray(nullptr);
  {
    // Deferrals nest: the end of this one must not show the tray while another is still alive.
    const TrayIcon::ShowingDeferral inner;
    EXPECT_FALSE(tray.SystemTrayIcon().isVisible());
  }
  EXPECT_FALSE(tray.SystemTrayIcon().isVisible());  // the outer deferral still holds it
  // Neither turning the tray on nor a new application icon may get round the deferral, although
  // each of them can show the tray at other times.
  tray.setActive(true);
  QApplication::setWindowIcon(solidIcon(Qt::blue));
  EXPECT_FALSE(tray.SystemTrayIcon().isVisible());
  {
    // An icon that ends while showing is deferred is not shown on release.
    RecordingTrayIcon gone(nullptr);
  }
  outer.reset();
  EXPECT_TRUE(tray.SystemTrayIcon().isVisible());
  // The icon turned blue during the deferral, so the release must show the current icon and not
  // the one from when the tray was made.
  EXPECT_EQ(tray.SystemTrayIcon().icon().cacheKey(), QApplication::windowIcon().cacheKey());
  EXPECT_FALSE(inactive.SystemTrayIcon().isVisible());  // not active: not shown on release
}

// Menu and hint are set while there is no system icon to take them, so the tray has to keep them
// and hand them over when it makes one.
TEST_F(TrayIconIconTest, TheSystemIconIsMadeWhenItFirstGoesIntoTheTrayWithWhatWasSetBefore) {
  // Making a QSystemTrayIcon looks for a D-Bus tray on the session bus: not before the window.
  QApplication::setWindowIcon(solidIcon(Qt::red));
  QMenu menu;
  auto deferral = std::make_unique<TrayIcon::ShowingDeferral>();
  // The test searches the tray's children instead of calling SystemTrayIcon(), so it can see
  // whether a system icon exists without asking the tray for one.
  TrayIcon tray(nullptr);
  tray.setPopupMenu(&menu);
  tray.setHint("名~歌手|more");
  EXPECT_TRUE(tray.findChildren<QSystemTrayIcon*>().isEmpty());
  deferral.reset();
  const auto made = tray.findChildren<QSystemTrayIcon*>();
  // Stops the test here if the list is empty, because front() below needs an element.
  ASSERT_EQ(made.size(), 1);
  EXPECT_TRUE(made.front()->isVisible());
  EXPECT_EQ(made.front()->toolTip(), QString::fromUtf8("名~歌手"));
  EXPECT_EQ(made.front()->contextMenu(), &menu);
  EXPECT_EQ(made.front()->icon().cacheKey(), QApplication::windowIcon().cacheKey());
}

// Visibility needs both conditions, and the test removes one at a time: first there is no icon,
// then the tray is not active.
TEST_F(TrayIconIconTest, ShownWhileActiveAndAnIconExists) {
  RecordingTrayIcon tray(nullptr);
  EXPECT_FALSE(tray.SystemTrayIcon().isVisible());  // nothing to show yet
  QApplication::setWindowIcon(solidIcon(Qt::red));
  EXPECT_TRUE(tray.SystemTrayIcon().isVisible());
  tray.setActive(false);
  EXPECT_FALSE(tray.SystemTrayIcon().isVisible());
  tray.setActive(true);
  EXPECT_TRUE(tray.SystemTrayIcon().isVisible());
}

// ---- The tip is plain text ----

struct MarkupCase {
  const char* name;
  // Must hold no bar and stay within 63 bytes, or the shown tip would be shorter than the song it
  // is compared with.
  std::string hint;
};

void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.name; }

class PlainTipTest : public testing::TestWithParam<MarkupCase> {};

// U+2060 is invisible and has no width, so a tip that differs from the song only by this character
// still reads the same.
QString withoutWordJoiners(QString text) {
  return text.remove(QChar(0x2060));
}

// The tray's tooltip (what both the XEmbed tooltip and the D-Bus tray's title show) reads
// as the song's text, and Qt does not take it for markup.
TEST_P(PlainTipTest, SongTextIsNeverMarkup) {
  RecordingTrayIcon tray(nullptr);
  tray.setHint(GetParam().hint + "|rest");
  const QString shown = tray.SystemTrayIcon().toolTip();
  const QString song = QString::fromStdString(GetParam().hint);
  // This is the check Qt itself uses to choose between plain and rich text when a widget leaves
  // the format open.
  EXPECT_FALSE(Qt::mightBeRichText(shown)) << shown.toStdString();
  // Word joiners are the only change allowed; escaping or dropping characters would fail here.
  EXPECT_EQ(withoutWordJoiners(shown), song);
  // A text that is plain already reaches the tray unchanged.
  if (!Qt::mightBeRichText(song)) {
    EXPECT_EQ(shown, song);
  }
}

// Some names are real tags or entities, others only contain "<" or "&" without forming one. Names
// that Qt already reads as plain must also pass the stricter check that nothing was inserted.
INSTANTIATE_TEST_SUITE_P(
    Names, PlainTipTest,
    testing::Values(MarkupCase{"HugeImage", "<img src=:/MAINICON width=16000 height=16000>"},
                    MarkupCase{"LocalFileImage", "<img src=\"/etc/hosts\">~x"},
                    MarkupCase{"Bold", "<b>Song</b>~Artist"},
                    MarkupCase{"LeadingSpaceFont", "  <font color=red>Song</font>~A"},
                    MarkupCase{"Doctype", "<!DOCTYPE html><p>Song~A"},
                    MarkupCase{"TagInsideTheLine", "Song <i>live</i>~Artist"},
                    MarkupCase{"EntityOnly", "&lt;i&gt;Song~A &amp; B"},
                    MarkupCase{"QtTag", "<qt>Song</qt>~A"},
                    MarkupCase{"Ampersand", "Tom & Jerry~Cat"},
                    MarkupCase{"LessThan", "a < b~c"},
                    MarkupCase{"Heart", "<3~me"},
                    MarkupCase{"Han", "\xE5\xA4\x9C\xE6\x9B\xB2~\xE6\xAD\x8C\xE6\x89\x8B"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the XEmbed tray does on hover: QToolTip with the tray's tooltip text. Read as rich
// text, the song below would load the local picture and make the tip 16000 pixels wide.
TEST(TrayIconPlainTip, HoverTipDoesNotLoadALocalPicture) {
  // Placed directly in the temporary directory under a short name because the whole tag must fit
  // into the tip: the markup takes 22 bytes, which leaves 41 for the path. The file is deleted
  // when this object ends, so it exists throughout the hover.
  QTemporaryFile picture(QDir::tempPath() + QStringLiteral("/tw-XXXXXX.png"));
  ASSERT_TRUE(picture.open());
  QPixmap pixmap(4, 4);
  pixmap.fill(Qt::red);
  ASSERT_TRUE(pixmap.save(&picture, "PNG"));
  // Closing flushes the picture to disk but does not delete it, so rich text would find a valid
  // image at that path.
  picture.close();
  const std::string song = "<img src=" + picture.fileName().toStdString() + " width=16000>";
  ASSERT_LE(song.size(), TrayIcon::kMaxTipBytes) << "the tip would cut the tag";

  RecordingTrayIcon tray(nullptr);
  tray.setHint(song);
  QToolTip::showText(QPoint(10, 10), tray.SystemTrayIcon().toolTip());
  ASSERT_TRUE(QToolTip::isVisible());
  QLabel* tip = nullptr;
  // QToolTip gives no access to its label, so it is found among the top-level widgets by the
  // object name Qt gives it.
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible())
      tip = qobject_cast<QLabel*>(widget);
  ASSERT_NE(tip, nullptr);
  // Far above the width of 63 plain characters and far below the 16000 pixels the tag asks for, so
  // the font does not matter.
  EXPECT_LT(tip->sizeHint().width(), 4000);
  QToolTip::hideText();
}

}  // namespace
