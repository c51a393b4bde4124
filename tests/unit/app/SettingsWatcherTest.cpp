// The settings read while the program runs: at start and whenever the file is written.

#include "SettingsWatcher.h"

#include "Settings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSaveFile>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <memory>

namespace {

using Mode = AudioSettings::ReplayGain;

// Long enough for a loaded machine; the waits end as soon as the signal comes.
constexpr int kWaitMs = 10'000;

// As the program and editors write: a new file renamed over the old one.
void Replace(const QString& path, const QByteArray& text) {
  // The settings' folder does not exist before a test's first write, and QSaveFile makes no
  // folders itself.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
  // The text stays in a temporary file until commit() renames it to `path`, so a reader never
  // meets half a file. A failed ASSERT ends only this function, not the test that called it.
  ASSERT_TRUE(file.commit());
}

// Gives each test a temporary folder of its own and the path of a settings file that nothing has
// written yet, so a test chooses whether the file is there before the watcher starts.
class SettingsWatcherTest : public ::testing::Test {
 protected:
  // A watcher started on a file that holds `text`, and the problems it said. Each file of its
  // own size: a reader that knows a file by its size and modification time (QSettings does;
  // the clock ticks every few milliseconds) must still see each one.
  QStringList StartOn(const QByteArray& text, std::unique_ptr<SettingsWatcher>& watcher) {
    // Grows by one with each call in a test, so even two equal texts in a row differ in length:
    // the first is followed by ";", the second by ";;".
    padding_ += ';';
    Replace(path_, text + padding_ + '\n');
    // The caller owns the watcher, so it can still ask for the values read after this function has
    // returned.
    watcher = std::make_unique<SettingsWatcher>(path_);
    // Has to listen before Start(): the problems in the file are told during that call, and the
    // list is read right after it without running the event loop.
    QSignalSpy problems(watcher.get(), &SettingsWatcher::Problem);
    watcher->Start();
    QStringList lines;
    for (const QList<QVariant>& arguments : problems) lines << arguments.at(0).toString();
    return lines;
  }
  QByteArray padding_;
  QTemporaryDir dir_;
  // Built from dir_, so it must stay declared below it: members are initialised in the order of
  // their declaration.
  QString path_ = dir_.filePath(QStringLiteral("tunewisp/tunewisp.conf"));
};

// The replay gain carried by the newest AudioChanged. The spy must hold at least one signal, as
// last() may not be called on an empty list.
Mode LastMode(const QSignalSpy& spy) { return spy.last().at(0).value<AudioSettings>().replayGain; }

}  // namespace

TEST_F(SettingsWatcherTest, ReadsAtStartAndAfterEveryRewrite) {
  Replace(path_, "replaygain=off\nsource=/music\n");
  SettingsWatcher watcher(path_);
  QSignalSpy audio(&watcher, &SettingsWatcher::AudioChanged);
  QSignalSpy source(&watcher, &SettingsWatcher::SourceChanged);
  watcher.Start();
  // The audio settings are signalled once by Start() itself, so a listener needs no separate first
  // read.
  ASSERT_EQ(audio.count(), 1);
  EXPECT_EQ(LastMode(audio), Mode::Off);

  // Each rewrite replaces the file: the one after the first is seen as well.
  for (const Mode mode : {Mode::Album, Mode::Track, Mode::Off}) {
    const char* name = mode == Mode::Album ? "album" : mode == Mode::Track ? "track" : "off";
    Replace(path_, QByteArray("replaygain=") + name + "\nsource=/music\n");
    // wait() is true only for a signal that comes after it is called. This counts on the watcher
    // answering from the event loop that wait() runs, not from within Replace.
    ASSERT_TRUE(audio.wait(kWaitMs)) << name;
    EXPECT_EQ(LastMode(audio), mode);
  }
  // All four files so far named /music: neither the value found at start nor the same value
  // written again is signalled as a change.
  EXPECT_EQ(source.count(), 0) << "the source did not change";

  // Only the source differs from the loop's last file, which also had replaygain=off, so one
  // signal must come and the other must not.
  Replace(path_, "replaygain=off\nsource=/other music\n");
  ASSERT_TRUE(source.wait(kWaitMs));
  EXPECT_EQ(source.last().at(0).toString(), QStringLiteral("/other music"));
  // One signal at start and one for each of the three rewrites make 4; this last file adds none.
  EXPECT_EQ(audio.count(), 4) << "the loudness settings did not change";
}

TEST_F(SettingsWatcherTest, AFileMadeAfterStartIsRead) {
  SettingsWatcher watcher(path_);  // its folder does not exist yet
  QSignalSpy audio(&watcher, &SettingsWatcher::AudioChanged);
  watcher.Start();
  ASSERT_EQ(audio.count(), 1);
  // With no file to read, the defaults are still signalled, and the default here is Track. The
  // file written next says album, so its effect can't be taken for the default.
  EXPECT_EQ(LastMode(audio), Mode::Track);
  // Makes the folder and the file in one go, so the watcher has to notice a change that begins
  // above the settings' own folder.
  Replace(path_, "replaygain=album\n");
  ASSERT_TRUE(audio.wait(kWaitMs));
  EXPECT_EQ(LastMode(audio), Mode::Album);
}

TEST_F(SettingsWatcherTest, ABusyFolderAboveDoesNotHoldAChangeBack) {
  // The settings' folder lies in a folder that changes all the time (/tmp, the home folder):
  // a change of the settings is still read within the settling time, not once it calms down.
  Replace(path_, "replaygain=track\n");
  SettingsWatcher watcher(path_);
  QSignalSpy audio(&watcher, &SettingsWatcher::AudioChanged);
  watcher.Start();
  // The one real change, made before the noise begins. The loop below never touches the settings
  // again, so a second signal can come only from this write.
  Replace(path_, "replaygain=album\n");
  QElapsedTimer busy;
  busy.start();
  // Ends as soon as the second signal is there. Otherwise 200 rounds of 40 ms keep the folder busy
  // for about 8 seconds, and the clock stops a slow machine at kWaitMs.
  for (int i = 0; i < 200 && audio.count() < 2 && busy.elapsed() < kWaitMs; ++i) {
    // A new name each round, beside the settings' folder, so the listing of the folder above
    // changes every time. A settling time begun anew by each of these would not run out while they
    // keep coming.
    Replace(dir_.filePath(QStringLiteral("neighbour-%1").arg(i)), "x");
    QTest::qWait(40);
  }
  // Exactly 2, one at start and one for album: the neighbours' files cause no signal of their own.
  ASSERT_EQ(audio.count(), 2) << "not read while the folder above kept changing";
  EXPECT_EQ(LastMode(audio), Mode::Album);
}

TEST_F(SettingsWatcherTest, AValueNotUnderstoodIsNamedOnce) {
  Replace(path_, "replaygain=loud\n");
  SettingsWatcher watcher(path_);
  QSignalSpy audio(&watcher, &SettingsWatcher::AudioChanged);
  QSignalSpy problems(&watcher, &SettingsWatcher::Problem);
  watcher.Start();
  // A value that can't be read does not hold the signal back; the default, Track, is used in its
  // place.
  EXPECT_EQ(LastMode(audio), Mode::Track);
  ASSERT_EQ(problems.count(), 1);
  // The space at the end of the prefix shows that the value is quoted whole and that an
  // explanation follows it.
  EXPECT_TRUE(problems.last().at(0).toString().startsWith(QStringLiteral("replaygain=loud ")));

  // Written again with the same fault and a change beside it: the change is read, the
  // fault not named again.
  Replace(path_, "replaygain=loud\nreplaygain-preamp=-2\n");
  ASSERT_TRUE(audio.wait(kWaitMs));
  EXPECT_EQ(audio.last().at(0).value<AudioSettings>().preampDb, -2.0);
  Replace(path_, "replaygain=loud\nreplaygain-preamp=lots\n");
  ASSERT_TRUE(problems.wait(kWaitMs));
  // Two in all: replaygain=loud from the start and the preamp now. The loud line stood in both
  // rewrites and added nothing.
  EXPECT_EQ(problems.count(), 2);
  EXPECT_TRUE(problems.last().at(0).toString().startsWith(QStringLiteral("replaygain-preamp=lots ")));
}

TEST_F(SettingsWatcherTest, LearningIsReadAtStartAndAgainWhenItChanges) {
  // An empty text means the default, on. " OFF " shows that spaces and case do not matter, and
  // "maybe" falls back to on with a problem told.
  const struct {
    const char* text;
    bool on;
    bool problem;
  } cases[] = {{"", true, false},      {"learn=on\n", true, false}, {"learn= OFF \n", false, false},
               {"learn=off\n", false, false}, {"learn=maybe\n", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<SettingsWatcher> watcher;
    const QStringList problems = StartOn(c.text, watcher);
    EXPECT_EQ(watcher->Learning(), c.on);
    // Settings keeps its own list of keys it does not know. A key the watcher reads but that list
    // still holds would be called unknown.
    EXPECT_FALSE(Settings(path_).UnknownKeys().contains(QStringLiteral("learn")));
    ASSERT_EQ(problems.count(), c.problem ? 1 : 0);
    if (c.problem) {
      EXPECT_TRUE(problems.last().endsWith(QStringLiteral("; using on")));
    }
  }
  Replace(path_, "learn=off\n");
  SettingsWatcher watcher(path_);
  QSignalSpy learning(&watcher, &SettingsWatcher::LearningChanged);
  watcher.Start();
  // Unlike the audio settings, the value at start is not signalled: it is asked for with
  // Learning(), and the signal tells only later changes.
  EXPECT_EQ(learning.count(), 0);
  Replace(path_, "learn=on\n");
  ASSERT_TRUE(learning.wait(kWaitMs));
  EXPECT_TRUE(learning.last().at(0).toBool());
}

TEST_F(SettingsWatcherTest, TheGenresAndYearsToKeepToAreReadAtStartAndAgainWhenTheyChange) {
  // Spaces around a genre and a last ';' make no difference to the filter. 0 stands for no limit,
  // so from-year=0 is refused as a year, and a bad to-year leaves the genre beside it in force.
  const struct {
    const char* text;
    SongFilter filter;
    const char* problem;
  } cases[] = {
      {"", SongFilter{}, nullptr},
      {"genre=Jazz; Bossa Nova, Latin ;\n", SongFilter::Of(QStringLiteral("Jazz;Bossa Nova, Latin"), 0, 0), nullptr},
      {"from-year= 1960 \nto-year=1969\n", SongFilter::Of(QString(), 1960, 1969), nullptr},
      {"genre=Rock\nto-year=the sixties\n", SongFilter::Of(QStringLiteral("Rock"), 0, 0),
       "to-year=the sixties is not a year; left out"},
      {"from-year=0\n", SongFilter{}, "from-year=0 is not a year; left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<SettingsWatcher> watcher;
    const QStringList problems = StartOn(c.text, watcher);
    EXPECT_EQ(watcher->Filter(), c.filter);
    EXPECT_TRUE(Settings(path_).UnknownKeys().isEmpty()) << Settings(path_).UnknownKeys().join(',').toStdString();
    // Compares the whole list, so a problem too many fails as well as a wrong text.
    EXPECT_EQ(problems, c.problem ? QStringList{QString::fromUtf8(c.problem)} : QStringList{});
  }
  Replace(path_, "genre=Jazz\n");
  SettingsWatcher watcher(path_);
  QSignalSpy changed(&watcher, &SettingsWatcher::FilterChanged);
  watcher.Start();
  EXPECT_EQ(changed.count(), 0);
  Replace(path_, "genre=Jazz\nfrom-year=1960\n");
  ASSERT_TRUE(changed.wait(kWaitMs));
  // The signal carries the whole filter, with the genre that stayed the same, not just the year
  // that was added.
  EXPECT_EQ(changed.last().at(0).value<SongFilter>(), SongFilter::Of(QStringLiteral("Jazz"), 1960, 0));
}

TEST_F(SettingsWatcherTest, TheOfflineCacheIsReadAtStartAndAgainWhenItChanges) {
  // 0 is a value of its own and not the same as a missing key, which gives 1024. A negative size
  // is refused and gives the default too, rather than being raised to 0.
  const struct {
    const char* text;
    qint64 mb;
    bool problem;
  } cases[] = {{"", 1024, false}, {"offline-cache=0\n", 0, false}, {"offline-cache= 300 \n", 300, false},
               {"offline-cache=-5\n", 1024, true}, {"offline-cache=big\n", 1024, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<SettingsWatcher> watcher;
    const QStringList problems = StartOn(c.text, watcher);
    EXPECT_EQ(watcher->OfflineCacheMb(), c.mb);
    EXPECT_FALSE(Settings(path_).UnknownKeys().contains(QStringLiteral("offline-cache")));
    ASSERT_EQ(problems.count(), c.problem ? 1 : 0);
  }
  Replace(path_, "offline-cache=10\n");
  SettingsWatcher watcher(path_);
  QSignalSpy changed(&watcher, &SettingsWatcher::OfflineCacheChanged);
  watcher.Start();
  EXPECT_EQ(changed.count(), 0);
  Replace(path_, "offline-cache=20\n");
  ASSERT_TRUE(changed.wait(kWaitMs));
  EXPECT_EQ(changed.last().at(0).toLongLong(), 20);
}

TEST_F(SettingsWatcherTest, WhenToNotifyIsReadAtStartAndAgainWhenItChanges) {
  using When = NotifySetting::When;
  // A missing key gives the default in silence, while "notify=" with nothing after it is a value
  // not understood and is told as a problem.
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::unique_ptr<SettingsWatcher> watcher;
    const QStringList problems = StartOn(c.text, watcher);
    EXPECT_EQ(watcher->Notify(), c.when);
    ASSERT_EQ(problems.count(), c.problem ? 1 : 0);
    if (c.problem) {
      EXPECT_TRUE(problems.last().endsWith(QStringLiteral("; using hidden")));
    }
  }

  Replace(path_, "notify=never\n");
  SettingsWatcher watcher(path_);
  QSignalSpy notify(&watcher, &SettingsWatcher::NotifyChanged);
  watcher.Start();
  EXPECT_EQ(notify.count(), 0);
  Replace(path_, "notify=always\n");
  ASSERT_TRUE(notify.wait(kWaitMs));
  EXPECT_EQ(notify.last().at(0).value<NotifySetting::When>(), When::Always);
  // Taken out of the file: the default again.
  Replace(path_, "volume=20\n");
  ASSERT_TRUE(notify.wait(kWaitMs));
  EXPECT_EQ(notify.last().at(0).value<NotifySetting::When>(), When::Hidden);
}
