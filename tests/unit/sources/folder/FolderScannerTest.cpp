#include "FolderScanner.h"
#include "FolderWatch.h"

#include "TestLibrary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <set>
#include <string>

struct NameCase {
  const char* name;
  bool audio;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class AudioNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(AudioNameTest, ExtensionDecides) {
  EXPECT_EQ(FolderScanner::IsAudioName(GetParam().name), GetParam().audio) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Names, AudioNameTest,
    ::testing::Values(NameCase{"a.mp3", true}, NameCase{"B.MP3", true},
                      NameCase{"song.Flac", true}, NameCase{"x.ogg", true},
                      NameCase{"x.oga", true}, NameCase{"x.OPUS", true},
                      NameCase{"x.m4a", true}, NameCase{"x.wav", true},
                      NameCase{"x.aac", true}, NameCase{"two.dots.mp3", true},
                      NameCase{"mp3", false}, NameCase{".mp3", false},
                      NameCase{"x.mp3.txt", false}, NameCase{"x.mp", false},
                      NameCase{"x.mp33", false}, NameCase{"cover.jpg", false},
                      NameCase{"x.", false}));

namespace {

std::multiset<QString> CanonicalPaths(const QString& root, const PathList& list) {
  std::multiset<QString> paths;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    const std::string_view relative = list.At(i);
    paths.insert(QFileInfo(root + '/' + QString::fromUtf8(relative.data(), relative.size()))
                     .canonicalFilePath());
  }
  return paths;
}

}  // namespace

// The library hides a song in a hidden folder and a hidden file, reaches one folder only
// through a link, and has links back to the top and to a folder seen elsewhere.
TEST(FolderScannerTest, FindsEverySongOnceThroughLinksAndSkipsHiddenOnes) {
  const TestLibrary& library = TestLibrary::Get();
  std::atomic<bool> cancel{false};
  const PathList found = FolderScanner(cancel).Scan(library.root.toStdString());

  std::multiset<QString> expected;
  for (const auto& song : library.songs) expected.insert(song.canonical);
  EXPECT_EQ(CanonicalPaths(library.root, found), expected);
}

TEST(FolderScannerTest, NothingIsFoundWithoutAFolderOrOnceCancelled) {
  const TestLibrary& library = TestLibrary::Get();
  std::atomic<bool> cancel{false};
  EXPECT_TRUE(FolderScanner(cancel).Scan("/nonexistent/tunewisp-music").Empty());
  // A song's own path is not a folder to walk.
  EXPECT_TRUE(FolderScanner(cancel).Scan(library.songs.front().canonical.toStdString()).Empty());

  cancel = true;
  EXPECT_TRUE(FolderScanner(cancel).Scan(library.root.toStdString()).Empty());
}

// A scan with a watch: what changes afterwards anywhere below the folder is seen, a folder
// moved in included; what cannot be watched makes the watch incomplete, never "changed".
TEST(FolderWatchTest, SeesChangesBelowTheScannedFolderAndTellsWhatItCouldNotWatch) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath("a/b/c")));
  ASSERT_TRUE(QDir().mkpath(dir.filePath("elsewhere/d")));
  const struct {
    const char* what;
    std::function<bool()> change;
  } cases[] = {
      {"nothing", [] { return true; }},
      {"a file made deep down", [&] { return QFile(dir.filePath("a/b/c/x.txt")).open(QIODevice::WriteOnly); }},
      {"a folder made", [&] { return QDir().mkpath(dir.filePath("a/new")); }},
      {"a folder moved in", [&] { return QDir().rename(dir.filePath("elsewhere/d"), dir.filePath("a/b/d")); }},
      {"a file removed", [&] { return QFile::remove(dir.filePath("a/b/c/x.txt")); }},
  };
  std::atomic<bool> cancel{false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FolderWatch watch;
    FolderScanner(cancel).Scan(dir.filePath("a").toStdString(), &watch);
    EXPECT_FALSE(watch.Changed());
    ASSERT_TRUE(c.change());
    const bool changed = std::string(c.what) != "nothing";
    EXPECT_EQ(watch.Changed(), changed);
    EXPECT_EQ(watch.Changed(), changed) << "asked twice";
    EXPECT_TRUE(watch.Complete());
  }
  // More folders than it may watch: it watches the first ones (the scanned folder first)
  // and says it is incomplete, but a change is still only a change.
  FolderWatch bounded(2);
  FolderScanner(cancel).Scan(dir.filePath("a").toStdString(), &bounded);
  EXPECT_FALSE(bounded.Complete());
  EXPECT_FALSE(bounded.Changed());
  ASSERT_TRUE(QFile(dir.filePath("a/y.txt")).open(QIODevice::WriteOnly));
  EXPECT_TRUE(bounded.Changed());
  FolderWatch missing;
  missing.Add(dir.filePath("no such folder").toStdString());
  EXPECT_FALSE(missing.Complete());
  EXPECT_FALSE(missing.Changed());
}

TEST(PathListTest, KeepsEveryPathApartInOneBuffer) {
  PathList list;
  const std::string paths[] = {"a/b.mp3", "", "海风/晨曦.ogg", "x"};
  for (const auto& p : paths) list.Add(p);
  list.Shrink();
  ASSERT_EQ(list.Size(), std::size(paths));
  for (std::size_t i = 0; i < std::size(paths); ++i) EXPECT_EQ(list.At(i), paths[i]) << i;
}
