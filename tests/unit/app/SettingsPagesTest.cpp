// The settings window's pages after the source's: each change reaches the settings file at
// once and the part of the program that uses it (the settings watcher, the player's volume,
// the window's place, the autostart entry, the listener's database).

#include "BansPage.h"
#include "DesktopPage.h"
#include "FakePlayer.h"
#include "FakeSource.h"
#include "NetworkPage.h"
#include "PlaybackPage.h"
#include "Settings.h"
#include "SettingsWatcher.h"
#include "SongCycle.h"
#include "SqliteStore.h"
#include "WindowFixture.h"
#include "WindowMemory.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSlider>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <memory>
#include <optional>

namespace {

// A file that cannot be opened reads as empty text, so callers cannot tell a missing file from an
// empty one.
QByteArray FileText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file is closed when this returns, so the whole text is on disk for whoever reads next.
// ASSERT_TRUE leaves only this helper: the test that called it carries on with the failure
// recorded.
void WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

// Searches the page's children at every depth by object name, so the names the tests pass must
// match those the pages give their widgets. It returns a value, which rules out ASSERT_NE here; a
// missing child is recorded with its name and null goes back to the caller.
template <typename T>
T* Child(QWidget& page, const char* name) {
  T* child = page.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}

// What a listener's choice in a combo box does (setCurrentIndex alone is the program's).
void Choose(QComboBox* box, const QString& data) {
  // The data, not the shown text, picks the entry. Data that no entry has gives index -1, which
  // leaves the box with no choice.
  box->setCurrentIndex(box->findData(data));
  emit box->activated(box->currentIndex());
}

// setText alone does not emit editingFinished, so it is emitted by hand, as Enter or leaving the
// field would do.
void Type(QLineEdit* field, const QString& text) {
  field->setText(text);
  emit field->editingFinished();
}

// The page and the watcher share nothing but the path of one settings file: what the page writes
// can reach the watcher only through that file. Members go in reverse order, so the page and the
// watcher are gone before the temporary folder is removed.
class PlaybackPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("tunewisp.conf");
    // Written before the watcher starts, so it begins from a known file. The volume key belongs to
    // none of the fields tried here and serves to show that a page's write keeps other keys.
    WriteFile(path, "[General]\nvolume=40\n");
    live = std::make_unique<SettingsWatcher>(path);
    live->Start();
    page = std::make_unique<PlaybackPage>(path, [] { return 40; });
    // A child widget counts as visible only while its window is shown, so without this the checks
    // on the reason labels could not pass.
    page->show();
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<SettingsWatcher> live;
  std::unique_ptr<PlaybackPage> page;
};

// The cases run in order on one page and one file, and each adds its change to the same expected
// settings. After the third case, for example, the watcher must give Album together with a preamp
// of -2.5, so a write that lost an earlier key would fail the later cases too.
TEST_F(PlaybackPageTest, EachChoiceIsWrittenAtOnceAndThePlayerIsGivenIt) {
  AudioSettings expected;
  const struct {
    const char* field;  // a line edit, or "replayGain" for the mode
    const char* typed;
    const char* line;   // the settings file's line after it
    // Lambdas that capture nothing convert to plain function pointers, which lets the change sit
    // in the table beside its input. The crossfade is typed and saved in seconds but held in
    // milliseconds: "1.5s" becomes crossfade=1.5 and then 1500.
    void (*apply)(AudioSettings&);
  } cases[] = {
      {"replayGain", "album", "replaygain=album", [](AudioSettings& a) { a.replayGain = AudioSettings::ReplayGain::Album; }},
      {"preamp", "3", "replaygain-preamp=3", [](AudioSettings& a) { a.preampDb = 3; }},
      {"preamp", " -2.5 dB", "replaygain-preamp=-2.5", [](AudioSettings& a) { a.preampDb = -2.5; }},
      {"fallback", "-6", "replaygain-fallback=-6", [](AudioSettings& a) { a.fallbackDb = -6; }},
      {"crossfade", "1.5s", "crossfade=1.5", [](AudioSettings& a) { a.crossfadeMs = 1500; }},
      {"crossfade", "12", "crossfade=12", [](AudioSettings& a) { a.crossfadeMs = 12000; }},
      {"replayGain", "off", "replaygain=off", [](AudioSettings& a) { a.replayGain = AudioSettings::ReplayGain::Off; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.typed);
    // The mode is a combo box and the rest are line edits, and each kind reports a listener's
    // change by a different signal.
    if (std::string(c.field) == "replayGain") {
      Choose(Child<QComboBox>(*page, c.field), QString::fromLatin1(c.typed));
    } else {
      Type(Child<QLineEdit>(*page, c.field), QString::fromLatin1(c.typed));
    }
    c.apply(expected);
    // Read without waiting, because the page must have written by the time the signal returns. The
    // newlines on both sides match a whole line, so replaygain-preamp=3 is not found inside
    // replaygain-preamp=30.
    EXPECT_TRUE(FileText(path).contains(QByteArray("\n") + c.line + "\n")) << FileText(path).toStdString();
    // The watcher hears of the file through the event loop, so this keeps events running until the
    // settings match or five seconds pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return live->Audio() == expected; }, 5000)) << "the player was not given it";
  }
  EXPECT_TRUE(FileText(path).contains("\nvolume=40\n")) << "the other keys stay";
}

TEST_F(PlaybackPageTest, TheLearningChoiceShowsTheSettingAndTheCycleIsToldAtOnce) {
  QSignalSpy told(live.get(), &SettingsWatcher::LearningChanged);
  auto* learn = Child<QCheckBox>(*page, "learn");
  EXPECT_TRUE(learn->isChecked()) << "on unless the file says off";
  // Unlike setChecked, click also emits clicked, so the page sees a listener's choice. The box was
  // on, so this turns it off.
  learn->click();
  EXPECT_TRUE(FileText(path).contains("\nlearn=off\n")) << FileText(path).toStdString();
  // Fatal on purpose: last() on an empty spy on the next line would not be valid.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 5000)) << "the watcher never heard of it";
  EXPECT_EQ(told.last().at(0).toBool(), false);
  // Shown as the file has it when the page is shown again.
  page->hide();
  WriteFile(path, "[General]\nvolume=40\nlearn=off\n");
  page->show();
  EXPECT_FALSE(learn->isChecked());
  EXPECT_TRUE(FileText(path).contains("learn=off")) << "showing it wrote something";
}

// The field takes whole numbers from 0 up, with or without the unit. The default is not written
// while the file has no such key, so typing 1024 leaves the file alone, while "0 MB" is saved as
// offline-cache=0 and handed on as 0.
TEST_F(PlaybackPageTest, TheOfflineCacheShowsTheSettingAndIsAppliedAtOnceOrRefused) {
  QSignalSpy told(live.get(), &SettingsWatcher::OfflineCacheChanged);
  auto* cache = Child<QLineEdit>(*page, "offlineCache");
  EXPECT_EQ(cache->text(), QStringLiteral("1024")) << "the default, unless the file says otherwise";
  auto* reason = Child<QLabel>(*page, "offlineCacheReason");
  const QByteArray before = FileText(path);
  for (const char* refused : {"-1", "1.5", "lots"}) {
    Type(cache, QString::fromLatin1(refused));
    EXPECT_TRUE(reason->isVisible()) << refused;
  }
  Type(cache, QStringLiteral("1024"));
  // Compared with the text from before the loop, so this also proves that none of the three
  // refused values was written.
  EXPECT_EQ(FileText(path), before) << "the default is not written";
  Type(cache, QStringLiteral("0 MB"));
  EXPECT_FALSE(reason->isVisible());
  EXPECT_TRUE(FileText(path).contains("\noffline-cache=0\n")) << FileText(path).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !told.isEmpty(); }, 5000)) << "the watcher never heard of it";
  EXPECT_EQ(told.last().at(0).toLongLong(), 0);
  page->hide();
  // Changed behind the page's back while it is hidden. The page has to read the file again on
  // being shown, or the field would still hold the 0 typed above.
  WriteFile(path, "[General]\noffline-cache=300\n");
  page->show();
  EXPECT_EQ(cache->text(), QStringLiteral("300"));
}

TEST_F(PlaybackPageTest, AValueThePageCannotTakeIsRefusedUnderItsFieldAndNotWritten) {
  // Both unreadable text and numbers out of range are tried. The crossfade's 13 is just past the
  // 12 that the first test has accepted, and "nan" matters because number parsing can take it as a
  // number, which a plain range comparison may not catch.
  const struct {
    const char* field;
    const char* typed;
  } cases[] = {{"preamp", "loud"}, {"preamp", "99"}, {"fallback", "-61"}, {"fallback", "nan"},
               {"crossfade", "13"}, {"crossfade", "-1"}, {"crossfade", "2 minutes"}};
  const QByteArray before = FileText(path);
  // Each round ends with an accepted 0 that hides the reason, so a visible reason in the next
  // round comes from that round's own value.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.typed);
    Type(Child<QLineEdit>(*page, c.field), QString::fromLatin1(c.typed));
    // Each field's reason label is named after the field with "Reason" added, such as
    // preampReason. The joined string lives until the end of this statement, long enough for the
    // lookup.
    auto* reason = Child<QLabel>(*page, (std::string(c.field) + "Reason").c_str());
    EXPECT_TRUE(reason->isVisible());
    EXPECT_FALSE(reason->text().isEmpty());
    EXPECT_EQ(FileText(path), before);
    // A value it takes clears the reason.
    Type(Child<QLineEdit>(*page, c.field), QStringLiteral("0"));
    EXPECT_FALSE(reason->isVisible());
  }
  EXPECT_EQ(FileText(path), before) << "0 is each one's default: a file without the key keeps it";
}

TEST(NetworkPage, EachValueIsWrittenAtOnceAndTheWatcherGivesItOnOrIsRefusedUnderItsField) {
  QTemporaryDir dir;
  // In a folder of its own, as the program's is: the watcher also watches the folder above,
  // and one as busy as /tmp keeps it from ever settling.
  const QString path = dir.filePath("tunewisp/tunewisp.conf");
  // Opening a file for writing does not create its folder, so the folder has to be there first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  WriteFile(path, "[General]\nvolume=40\n");
  SettingsWatcher live(path);
  live.Start();
  NetworkPage page(path);
  page.show();
  EXPECT_EQ(Child<QLineEdit>(page, "meteredBitrate")->text(), QStringLiteral("128")) << "the default shown";
  // Accepted and refused values alternate on the same page, so a refusal must also leave the value
  // accepted before it in place. The format is trimmed and put in lower case, " OPUS " becoming
  // opus, and one holding & and = is refused.
  const struct {
    const char* field;
    const char* typed;
    const char* line;  // the settings file's line after it; nullptr: refused, the file as it was
  } cases[] = {
      {"maxBitrate", "96 kbit/s", "max-bitrate=96"},
      {"maxBitrate", "fast", nullptr},
      {"maxBitrate", "4", nullptr},
      {"format", " OPUS ", "format=opus"},
      {"format", "mp3&x=1", nullptr},
      {"meteredBitrate", "64", "metered-bitrate=64"},
      {"meteredBitrate", "-1", nullptr},
  };
  StreamSettings expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- " + c.typed);
    // Taken anew for each case, because the accepted ones change the file.
    const QByteArray before = FileText(path);
    Type(Child<QLineEdit>(page, c.field), QString::fromLatin1(c.typed));
    auto* reason = Child<QLabel>(page, (std::string(c.field) + "Reason").c_str());
    EXPECT_EQ(reason->isVisible(), c.line == nullptr);
    if (!c.line) {
      EXPECT_EQ(FileText(path), before);
      continue;
    }
    EXPECT_TRUE(FileText(path).contains(QByteArray("\n") + c.line + "\n")) << FileText(path).toStdString();
    // Read back from the file just written, so the wait below shows that the watcher and the file
    // agree, not that the values are the right ones.
    expected = StreamSettings::Read(Settings(path));
    EXPECT_TRUE(QTest::qWaitFor([&] { return live.Stream() == expected; }, 5000)) << "the watcher did not give it on";
  }
  // The expected settings came from the file itself, so the numbers are checked here against fixed
  // values. That 96 is still there also shows that "fast" and "4" did not replace it.
  EXPECT_EQ(expected.maxKbps, 96);
  EXPECT_EQ(expected.format, QStringLiteral("opus"));
  EXPECT_EQ(expected.meteredKbps, 64);
  auto* offline = Child<QCheckBox>(page, "offlineWhenMetered");
  EXPECT_FALSE(offline->isChecked());
  offline->click();
  EXPECT_TRUE(FileText(path).contains("\noffline-when-metered=on\n")) << FileText(path).toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return live.Stream().offlineWhenMetered; }, 5000));
  EXPECT_TRUE(FileText(path).contains("\nvolume=40\n")) << "the other keys stay";
}

// The volume on the page and the window's memory of it, as the program wires them.
class VolumePageTest : public WindowTest {
 protected:
  // The file starts with a window place and no volume, so a volume line found later was written by
  // the test's own steps. The two volume connections form a ring: the page's choice goes to the
  // memory, and the memory's change comes back to the page, which must show it without choosing
  // again.
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("tunewisp.conf");
    WriteFile(path, "[General]\nwindow/pos=@Point(5 6)\n");
    // The source and its answer are set up before Create, so they are in place when the window is
    // made.
    UseFakeSource();
    source->Answer(FakeSource::Song("1"));
    Create();
    settings = std::make_unique<Settings>(path);
    memory = std::make_unique<WindowMemory>(*form, *settings);
    playback = std::make_unique<PlaybackPage>(path, [this] { return form->wmp1->volume(); });
    QObject::connect(playback.get(), &PlaybackPage::VolumeChosen, memory.get(), &WindowMemory::SetVolume);
    QObject::connect(memory.get(), &WindowMemory::VolumeChanged, playback.get(), &PlaybackPage::ShowVolume);
    desktop = std::make_unique<DesktopPage>(path);
    QObject::connect(desktop.get(), &DesktopPage::ResetPlaceRequested, memory.get(), &WindowMemory::ResetPlace);
  }
  // The pages and the memory go before the base class takes its part down, because the playback
  // page's volume function reads the player through the form and the memory was built on the form.
  void TearDown() override {
    desktop.reset();
    playback.reset();
    memory.reset();
    WindowTest::TearDown();
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<WindowMemory> memory;
  std::unique_ptr<PlaybackPage> playback;
  std::unique_ptr<DesktopPage> desktop;
};

TEST_F(VolumePageTest, TheSliderSetsThePlayersVolumeAndFollowsTheWheel) {
  // Set before the page is shown, since the page asks for the volume on showing.
  Player()->setVolume(50);
  playback->show();
  auto* slider = Child<QSlider>(*playback, "volume");
  EXPECT_EQ(slider->value(), 50) << "the player's volume when the page shows";
  slider->setValue(30);
  EXPECT_EQ(Player()->volume(), 30);
  // The player changes at once, but the file may follow later, so only the file is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return FileText(path).contains("\nvolume=30\n"); }, 5000))
      << FileText(path).toStdString();

  // Two notches of the wheel over the window.
  QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // sendEvent delivers before it returns, so no wait is needed. A notch is 120 units, so 240 is
  // two of them, and the volume going from 30 to 40 makes each worth 5.
  QCoreApplication::sendEvent(form.get(), &wheel);
  EXPECT_EQ(Player()->volume(), 40);
  EXPECT_EQ(slider->value(), 40);
  // A volume set from the desktop (MPRIS) is saved the same way.
  Player()->setVolume(70);
  // Setting the player directly does not go through the memory, so the memory is told here, and it
  // passes the new volume on to the slider.
  memory->ScheduleSave();
  EXPECT_EQ(slider->value(), 70);
  EXPECT_EQ(Player()->volume(), 70) << "following it sets nothing back";
}

TEST_F(VolumePageTest, ResettingThePlaceForgetsItAndPutsTheWindowInTheMiddle) {
  // Puts the window at the saved place first, so the reset starts from a window that has one.
  memory->Restore();
  desktop->show();
  Child<QPushButton>(*desktop, "resetPlace")->click();
  EXPECT_FALSE(FileText(path).contains("window/pos")) << FileText(path).toStdString();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The screen's own corner is added because a primary screen need not start at 0,0. On a screen
  // 800 wide starting at 0, a window 300 wide lands at x = 250.
  EXPECT_EQ(form->pos(), QPoint(screen.x() + (screen.width() - form->width()) / 2,
                                screen.y() + (screen.height() - form->height()) / 2));
  EXPECT_TRUE(Child<QLabel>(*desktop, "placeNote")->isVisible());
}

// The autostart entry's place follows XDG_CONFIG_HOME, so each test points that variable into its
// temporary folder and never touches the autostart folder of whoever runs the tests.
class DesktopPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath("tunewisp.conf");
    // A variable that is not set reads as empty and is put back as empty, which the XDG rules
    // treat the same as not set.
    saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    page = std::make_unique<DesktopPage>(path);
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", saved); }

  QTemporaryDir dir;
  QString path;
  QByteArray saved;
  std::unique_ptr<DesktopPage> page;
};

TEST_F(DesktopPageTest, TheNotificationChoiceShowsTheSettingAndIsSavedAtOnceOnlyWhenChanged) {
  // The first two rows have no notify line: choosing the hidden already shown writes nothing,
  // while never is written. In the last row the unknown word loud is shown as hidden, yet choosing
  // hidden still writes, because the file's line says something else.
  const struct {
    const char* before;  // the settings file's notify line
    const char* shown;   // what the page shows
    const char* chosen;  // what the listener chooses
    const char* after;   // the line in the file after it, or none
  } cases[] = {
      {"", "hidden", "hidden", nullptr},
      {"", "hidden", "never", "notify=never"},
      {"notify=always\n", "always", "always", "notify=always"},
      {"notify=always\n", "always", "hidden", "notify=hidden"},
      {"notify=loud\n", "hidden", "hidden", "notify=hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.chosen);
    WriteFile(path, QByteArray("[General]\n") + c.before);
    // A new watcher for each case starts from that case's file and carries nothing over from the
    // case before.
    SettingsWatcher live(path);
    live.Start();
    // Showing a page that is already visible does nothing, so it is hidden first to make it read
    // the new file.
    page->hide();
    page->show();
    auto* notify = Child<QComboBox>(*page, "notify");
    EXPECT_EQ(notify->currentData().toString(), c.shown);
    Choose(notify, QString::fromLatin1(c.chosen));
    if (c.after) {
      EXPECT_TRUE(FileText(path).contains(QByteArray("\n") + c.after + "\n")) << FileText(path).toStdString();
      EXPECT_TRUE(QTest::qWaitFor([&] { return NotifySetting::Name(live.Notify()) == c.chosen; }, 5000))
          << "the notifier was not given it";
    } else {
      EXPECT_FALSE(FileText(path).contains("notify")) << FileText(path).toStdString();
    }
  }
}

TEST_F(DesktopPageTest, StartAtLoginWritesAndRemovesTheAutostartEntry) {
  // The path is spelled out rather than asked of the page, so the next line really checks where
  // the page puts the entry.
  const QString entry = dir.filePath("config/autostart/tunewisp.desktop");
  EXPECT_EQ(DesktopPage::AutostartPath(), entry);
  page->show();
  auto* box = Child<QCheckBox>(*page, "startAtLogin");
  EXPECT_FALSE(box->isChecked());
  box->click();
  // The box stays on only if the entry could be written; the test after this one covers the case
  // where it goes back.
  EXPECT_TRUE(box->isChecked());
  const QByteArray text = FileText(entry);
  EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nType=Application\n"));
  EXPECT_TRUE(text.contains("\nName=Tunewisp\n"));
  // The entry starts the program that is running, which here is the test program itself.
  EXPECT_TRUE(text.contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + "\n")) << text.toStdString();
  box->click();
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(QFile::exists(entry));

  // Made or removed by another tool meanwhile: the box shows the file.
  QString why;
  // Called without the page, whose box is still off from the click above. Only showing the page
  // again can bring the box in line with the file.
  ASSERT_TRUE(DesktopPage::SetStartAtLogin(true, &why)) << why.toStdString();
  page->hide();
  page->show();
  EXPECT_TRUE(box->isChecked());
}

TEST_F(DesktopPageTest, AnAutostartEntryThatCannotBeWrittenIsSaidUnderTheBox) {
  // A file where the autostart folder should be.
  ASSERT_TRUE(QDir().mkpath(dir.filePath("config")));
  // A plain file in the folder's place makes creating the folder fail for every user, where taking
  // away permissions would not stop root. The config folder is made first because WriteFile makes
  // none.
  WriteFile(dir.filePath("config/autostart"), "not a folder");
  page->show();
  auto* box = Child<QCheckBox>(*page, "startAtLogin");
  box->click();
  // The box shows what is on disk, so it falls back to off when the write fails instead of keeping
  // the click.
  EXPECT_FALSE(box->isChecked());
  auto* reason = Child<QLabel>(*page, "startAtLoginReason");
  EXPECT_TRUE(reason->isVisible());
  EXPECT_TRUE(reason->text().contains(DesktopPage::AutostartPath())) << reason->text().toStdString();
}

TEST(AutostartEntry, QuotesTheProgramAsDesktopLaunchersReadIt) {
  // A plain path stays bare and one with a space is quoted. A dollar sign needs a backslash inside
  // the quotes, and that backslash is itself doubled in the file, so the four in this source are
  // two in the entry. A percent sign is doubled because a single one starts a field code.
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/tunewisp", "Exec=/usr/bin/tunewisp"},
      {"/opt/my apps/tunewisp", "Exec=\"/opt/my apps/tunewisp\""},
      {"/opt/$HOME/100%/tunewisp", "Exec=\"/opt/\\\\$HOME/100%%/tunewisp\""},
  };
  for (const auto& c : cases) {
    const QByteArray entry = DesktopPage::AutostartEntry(QString::fromUtf8(c.program));
    EXPECT_TRUE(entry.contains(QByteArray("\n") + c.exec + "\n")) << entry.toStdString();
    // The path must not be able to bring in a second Exec line.
    EXPECT_EQ(entry.count("\nExec="), 1);
  }
}

// The bans page over a real song cycle and database, as the program wires them.
class BansPageTest : public ::testing::Test {
 protected:
  // The page and the cycle are joined only by signals: the page asks for bans, the cycle looks
  // them up and the page shows the answer, while lifting goes from the page to the cycle. The test
  // keeps a share of the script, so it can queue songs after the cycle has taken the source.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    database = dir.filePath("tunewisp.db").toStdString();
    script = std::make_shared<FakeSource::Script>();
    // The source's identity is half of a ban's key, with the song's id as the other half. The
    // checks on the database use this same text.
    script->identity = "folder:/srv/music";
    cycle = std::make_unique<SongCycle>(*player, std::make_unique<FakeSource>(script),
                                        [this] { return std::make_unique<SqliteStore>(database); });
    QObject::connect(&page, &BansPage::BansWanted, cycle.get(), &SongCycle::FindBanned);
    QObject::connect(&page, &BansPage::LiftRequested, cycle.get(), &SongCycle::LiftBan);
    QObject::connect(cycle.get(), &SongCycle::BannedFound, &page, &BansPage::Show);
  }
  // The cycle is taken down here, while the player it was given still exists.
  void TearDown() override {
    script->Release();
    cycle.reset();
  }
  // Runs the event loop until the change is over, since a song change does not finish inside the
  // call that starts it.
  void Settle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 10000)) << "the song change did not end";
  }
  // The song is queued before Next, which is what asks the source for one. Its artist is made from
  // the id, so song 1 is by "Artist 1", which the search below relies on.
  void Play(const char* id, const char* title) {
    script->Queue(FakeSource::Song(id, title, std::string("Artist ") + id));
    cycle->Next();
    Settle();
    Heard();
  }
  // The song of the change reached Playing: its play is recorded when it ends.
  void Heard() { player->SetPlayState(MediaPlayer::Playing); }
  QTableWidget* List() { return Child<QTableWidget>(page, "bans"); }
  // The rows' titles, once the list has `rows` rows.
  QStringList Titles(int rows) {
    // The answer arrives later through the cycle, so the row count is what tells it has come. A
    // count that is already right ends the wait at once, so two calls in a row should expect
    // different counts, as they do below: 2, 1, 0, 1, 0, 1, 0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return List()->rowCount() == rows; }, 5000)) << List()->rowCount();
    QStringList titles;
    for (int row = 0; row < List()->rowCount(); ++row) titles << List()->item(row, 0)->text();
    return titles;
  }

  QTemporaryDir dir;
  std::string database;
  std::unique_ptr<FakePlayer> player = std::make_unique<FakePlayer>();
  std::shared_ptr<FakeSource::Script> script;
  std::unique_ptr<SongCycle> cycle;
  BansPage page;
};

TEST_F(BansPageTest, ListsTheBannedSongsFindsThemAndLiftsABanSoTheSongComesAgain) {
  Play("1", "Low Tide");
  // Banning the playing song moves on to another, so the next one must be queued before SetBanned.
  // After both bans, songs 1 and 2 are banned and song 3 is the current one.
  script->Queue(FakeSource::Song("2", "Glass Harbor", "Artist 2"));
  cycle->SetBanned(true);
  Settle();
  Heard();
  script->Queue(FakeSource::Song("3", "Other", "Artist 3"));
  cycle->SetBanned(true);
  Settle();

  page.show();
  EXPECT_EQ(Titles(2), (QStringList{"Glass Harbor", "Low Tide"})) << "the song heard last first";
  EXPECT_EQ(List()->item(0, 1)->text(), "Artist 2");
  EXPECT_EQ(List()->item(0, 2)->text(), "/srv/music");

  Child<QLineEdit>(page, "banSearch")->setText("tide");
  EXPECT_EQ(Titles(1), QStringList{"Low Tide"});
  Child<QLineEdit>(page, "banSearch")->setText("nothing like it");
  EXPECT_EQ(Titles(0), QStringList{});
  EXPECT_TRUE(Child<QLabel>(page, "bansEmpty")->isVisible());
  // The search looks at artists as well as titles and ignores case: only Low Tide is by "Artist
  // 1".
  Child<QLineEdit>(page, "banSearch")->setText("artist 1");
  // Fatal, because the next step reaches into row 0.
  ASSERT_EQ(Titles(1), QStringList{"Low Tide"});

  // The last column holds a button rather than text, so it is reached as the cell's widget.
  qobject_cast<QPushButton*>(List()->cellWidget(0, 3))->click();
  EXPECT_EQ(Titles(0), QStringList{});
  Child<QLineEdit>(page, "banSearch")->clear();
  EXPECT_EQ(Titles(1), QStringList{"Glass Harbor"});
  {
    // A second store opened on the same file shows that the lift reached the database and not just
    // the list. Only song 1 is free; the ban on song 2 must remain.
    SqliteStore store(database);
    EXPECT_FALSE(store.IsBanned({"folder:/srv/music", "1"}));
    EXPECT_TRUE(store.IsBanned({"folder:/srv/music", "2"}));
  }
  // Delete on the list's row, as the button.
  QTest::keyClick(List(), Qt::Key_Delete);
  EXPECT_EQ(Titles(0), QStringList{});
  EXPECT_FALSE(SqliteStore(database).IsBanned({"folder:/srv/music", "2"}));
  // Offered again, the song plays.
  Play("1", "Low Tide");
  EXPECT_EQ(cycle->Current().id, "1");
  EXPECT_FALSE(cycle->Current().banned);
}

TEST_F(BansPageTest, LiftingTheBanOfASongReachedByGoingBackShowsItAtOnce) {
  Play("1", "Low Tide");
  script->Queue(FakeSource::Song("2", "Glass Harbor"));
  cycle->SetBanned(true);
  Settle();
  // Going back reaches song 1 although it was banned just before, which is the only way here to
  // have a banned song as the current one.
  cycle->Previous();
  Settle();
  ASSERT_TRUE(cycle->Current().banned);
  // Made after the ban and the way back, so it counts only what LiftBan emits.
  QSignalSpy choices(cycle.get(), &SongCycle::ChoicesChanged);
  cycle->LiftBan({"folder:/srv/music", "1"});
  // Checked without waiting: the current song and the signal must both change within the LiftBan
  // call.
  EXPECT_FALSE(cycle->Current().banned);
  ASSERT_EQ(choices.count(), 1);
  EXPECT_FALSE(choices[0][1].toBool());
}

// A folder is named by its path, a server by the user after the # and the host, and a web source
// by its host alone. The scheme, port and web path are dropped.
TEST(BansPageSource, NamesASongsSourceAsTheListenerKnowsIt) {
  EXPECT_EQ(BansPage::SourceInWords("folder:/srv/music"), "/srv/music");
  EXPECT_EQ(BansPage::SourceInWords("subsonic:https://nas.example:4533#ann"), "ann on nas.example");
  EXPECT_EQ(BansPage::SourceInWords("web:http://127.0.0.1:18517/random"), "127.0.0.1");
}

}  // namespace
