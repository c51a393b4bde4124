// The settings read while the program runs: at start and whenever the file is written.

#include "SettingsWatcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSaveFile>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

using Mode = AudioSettings::ReplayGain;

// Long enough for a loaded machine; the waits end as soon as the signal comes.
constexpr int kWaitMs = 10'000;

// As the program and editors write: a new file renamed over the old one.
void Replace(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  ASSERT_TRUE(file.commit());
}

class SettingsWatcherTest : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  QString path_ = dir_.filePath(QStringLiteral("tunewisp/tunewisp.conf"));
};

Mode LastMode(const QSignalSpy& spy) { return spy.last().at(0).value<AudioSettings>().replayGain; }

}  // namespace

TEST_F(SettingsWatcherTest, ReadsAtStartAndAfterEveryRewrite) {
  Replace(path_, "replaygain=off\nsource=/music\n");
  SettingsWatcher watcher(path_);
  QSignalSpy audio(&watcher, &SettingsWatcher::audioChanged);
  QSignalSpy source(&watcher, &SettingsWatcher::sourceChanged);
  watcher.start();
  ASSERT_EQ(audio.count(), 1);
  EXPECT_EQ(LastMode(audio), Mode::Off);

  // Each rewrite replaces the file: the one after the first is seen as well.
  for (const Mode mode : {Mode::Album, Mode::Track, Mode::Off}) {
    const char* name = mode == Mode::Album ? "album" : mode == Mode::Track ? "track" : "off";
    Replace(path_, QByteArray("replaygain=") + name + "\nsource=/music\n");
    ASSERT_TRUE(audio.wait(kWaitMs)) << name;
    EXPECT_EQ(LastMode(audio), mode);
  }
  EXPECT_EQ(source.count(), 0) << "the source did not change";

  Replace(path_, "replaygain=off\nsource=/other music\n");
  ASSERT_TRUE(source.wait(kWaitMs));
  EXPECT_EQ(source.last().at(0).toString(), QStringLiteral("/other music"));
  EXPECT_EQ(audio.count(), 4) << "the loudness settings did not change";
}

TEST_F(SettingsWatcherTest, AFileMadeAfterStartIsRead) {
  SettingsWatcher watcher(path_);  // its folder does not exist yet
  QSignalSpy audio(&watcher, &SettingsWatcher::audioChanged);
  watcher.start();
  ASSERT_EQ(audio.count(), 1);
  EXPECT_EQ(LastMode(audio), Mode::Track);
  Replace(path_, "replaygain=album\n");
  ASSERT_TRUE(audio.wait(kWaitMs));
  EXPECT_EQ(LastMode(audio), Mode::Album);
}

TEST_F(SettingsWatcherTest, AValueNotUnderstoodIsNamedOnce) {
  Replace(path_, "replaygain=loud\n");
  SettingsWatcher watcher(path_);
  QSignalSpy audio(&watcher, &SettingsWatcher::audioChanged);
  QSignalSpy problems(&watcher, &SettingsWatcher::problem);
  watcher.start();
  EXPECT_EQ(LastMode(audio), Mode::Track);
  ASSERT_EQ(problems.count(), 1);
  EXPECT_TRUE(problems.last().at(0).toString().startsWith(QStringLiteral("replaygain=loud ")));

  // Written again with the same fault and a change beside it: the change is read, the
  // fault not named again.
  Replace(path_, "replaygain=loud\nreplaygain-preamp=-2\n");
  ASSERT_TRUE(audio.wait(kWaitMs));
  EXPECT_EQ(audio.last().at(0).value<AudioSettings>().preampDb, -2.0);
  Replace(path_, "replaygain=loud\nreplaygain-preamp=lots\n");
  ASSERT_TRUE(problems.wait(kWaitMs));
  EXPECT_EQ(problems.count(), 2);
  EXPECT_TRUE(problems.last().at(0).toString().startsWith(QStringLiteral("replaygain-preamp=lots ")));
}

TEST_F(SettingsWatcherTest, WhenToNotifyIsReadAtStartAndAgainWhenItChanges) {
  using When = NotifySetting::When;
  const struct {
    const char* text;
    When when;
    bool problem;
  } cases[] = {{"", When::Hidden, false},
               {"notify=hidden\n", When::Hidden, false},
               {"notify=always\n", When::Always, false},
               {"notify= Never \n", When::Never, false},
               {"notify=loud\n", When::Hidden, true},
               {"notify=\n", When::Hidden, true}};
  // Each file of its own size: a reader that knows a file by its size and modification time
  // (QSettings does; the clock ticks every few milliseconds) must still see each one.
  QByteArray padding;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    padding += ';';
    Replace(path_, QByteArray(c.text) + padding + '\n');
    SettingsWatcher watcher(path_);
    QSignalSpy problems(&watcher, &SettingsWatcher::problem);
    watcher.start();
    EXPECT_EQ(watcher.notify(), c.when);
    ASSERT_EQ(problems.count(), c.problem ? 1 : 0);
    if (c.problem) {
      EXPECT_TRUE(problems.last().at(0).toString().endsWith(QStringLiteral("; using hidden")));
    }
  }

  Replace(path_, "notify=never\n");
  SettingsWatcher watcher(path_);
  QSignalSpy notify(&watcher, &SettingsWatcher::notifyChanged);
  watcher.start();
  EXPECT_EQ(notify.count(), 0);
  Replace(path_, "notify=always\n");
  ASSERT_TRUE(notify.wait(kWaitMs));
  EXPECT_EQ(notify.last().at(0).value<NotifySetting::When>(), When::Always);
  // Taken out of the file: the default again.
  Replace(path_, "volume=20\n");
  ASSERT_TRUE(notify.wait(kWaitMs));
  EXPECT_EQ(notify.last().at(0).value<NotifySetting::When>(), When::Hidden);
}
