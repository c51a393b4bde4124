/*
 * Exercises FolderSource through its asking side: Next() is called on a folder whose contents are
 * known, and the songs, the reason for having none, the logged warnings or the Scans() counter are
 * compared with what that folder should yield. The songs come from the shared TestLibrary, played
 * in place or copied into a QTemporaryDir that a test can change between asks. Such changes only
 * mean something at the right moment, since a round keeps the songs of its scan and a fruitless
 * scan is not repeated at each ask. Tests of rounds therefore take exactly as many songs as a
 * round holds.
 */
#include "FolderSource.h"

#include "TestLibrary.h"
#include "TrackIntake.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <map>
#include <set>
#include <vector>

namespace {

// The warnings of the "tunewisp.source" category while it lives.
class SourceWarnings {
 public:
  // A Qt message handler is a plain function without an object, so the lines are static and
  // shared. Clearing them here keeps out warnings of an earlier instance. It also means that two
  // instances must not live at once: the second would empty the first one's lines.
  SourceWarnings() {
    lines_.clear();
    previous_ = qInstallMessageHandler(&SourceWarnings::Handle);
  }
  // Without this, messages of later tests would still end up in Handle, which passes nothing on.
  ~SourceWarnings() { qInstallMessageHandler(previous_); }
  const QStringList& Lines() const { return lines_; }

 private:
  // Anything but a matching warning is dropped instead of going to previous_, so other log output
  // is silent while an instance lives. The category is a C string; the QByteArray makes the
  // comparison go by its text, not its address.
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && QByteArray(context.category) == "tunewisp.source")
      lines_.append(text);
  }
  static inline QStringList lines_;
  QtMessageHandler previous_;
};

QString Media(const NextTrack& next) { return QString::fromStdString(next.track.media); }

// `count` songs from the source; fails the test on a song it does not find.
std::vector<QString> Take(FolderSource& source, std::size_t count) {
  // May come back shorter than `count`, as it stops at the first failed ask; callers that index
  // the result check its size first or use at(). The paths are canonical so that they compare
  // equal to LibrarySong::canonical however the folder was written. canonicalFilePath() gives an
  // empty string for a file that no longer exists, so files must not be removed before their songs
  // are taken.
  std::vector<QString> taken;
  for (std::size_t i = 0; i < count; ++i) {
    const NextTrack next = source.Next();
    EXPECT_TRUE(next.found) << next.reason.toStdString();
    if (!next.found) break;
    taken.push_back(QFileInfo(Media(next)).canonicalFilePath());
  }
  return taken;
}

// The exact wording of the two reasons, kept in one place: a change of the text in the source
// needs the same change here.
QString NoSongsIn(const QString& folder) { return "No music in " + folder; }
QString NoFolder(const QString& folder) { return "Folder " + folder + " not found"; }

}  // namespace

TEST(FolderSourceTest, OneRoundGivesEverySongOnceWithItsTagsAndCover) {
  const TestLibrary& library = TestLibrary::Get();
  FolderSource source(library.root);
  // Holds addresses of songs inside the library, which is enough to tell them apart. As many asks
  // as songs, without a repeat, can only end with this set as large as the library, so the size
  // check at the end proves that no song was left out.
  std::set<const LibrarySong*> seen;
  for (std::size_t i = 0; i < library.songs.size(); ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    const Track& track = next.track;
    const LibrarySong* song = library.ByFile(Media(next));
    // Has to be fatal, since `song` is dereferenced from here on.
    ASSERT_NE(song, nullptr) << track.media;
    SCOPED_TRACE(song->path.toStdString());
    EXPECT_TRUE(seen.insert(song).second) << "handed out twice in one round";

    EXPECT_EQ(track.name, song->title);
    EXPECT_EQ(track.artist, song->artist);
    EXPECT_EQ(track.album, song->album);
    EXPECT_EQ(track.genre, song->genre);
    EXPECT_EQ(track.year, song->year);
    EXPECT_TRUE(track.local);
    EXPECT_TRUE(QFileInfo(Media(next)).isAbsolute());
    EXPECT_TRUE(Media(next).startsWith(library.root + '/'));
    EXPECT_EQ(track.id, track.media);
    // Compared as QUrl so that equivalent spellings of the same address count as equal. The prefix
    // check that follows looks at the raw text, which must be an absolute file URL with an empty
    // host.
    EXPECT_EQ(QUrl(QString::fromStdString(track.publicUrl)), QUrl::fromLocalFile(Media(next)));
    EXPECT_TRUE(track.publicUrl.starts_with("file:///")) << track.publicUrl;
    // `colour` is set for the songs expected to bring a picture. Decoding the bytes and looking at
    // the centre shows that it is this song's own cover, not merely some picture.
    if (song->colour) {
      ASSERT_EQ(track.cover, Track::Cover::Picture);
      const auto colour = CentreColour(track.coverBytes);
      ASSERT_TRUE(colour.has_value()) << "the cover does not decode";
      EXPECT_TRUE(Near(*colour, *song->colour)) << colour->name().toStdString();
    } else {
      EXPECT_EQ(track.cover, Track::Cover::Placeholder);
      EXPECT_TRUE(track.coverBytes.isEmpty());
    }
  }
  EXPECT_EQ(seen.size(), library.songs.size());
}

TEST(FolderSourceTest, EachRoundPlaysEverySongOnceInANewOrder) {
  const TestLibrary& library = TestLibrary::Get();
  const std::size_t n = library.songs.size();
  std::set<QString> all;
  for (const auto& song : library.songs) all.insert(song.canonical);

  FolderSource source(library.root);
  constexpr int kRounds = 6;
  // Equal orders collapse into one entry, so a size above one means that at least two rounds
  // differed.
  std::set<std::vector<QString>> orders;
  // Null before the first round, so the check of the opening song passes there and starts to count
  // from the second round.
  QString last;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<QString> order = Take(source, n);
    // Fatal because front() and back() below are undefined on an empty vector.
    ASSERT_EQ(order.size(), n);
    EXPECT_EQ(std::set<QString>(order.begin(), order.end()), all) << "round " << round;
    EXPECT_NE(order.front(), last) << "round " << round << " opens with the song before it";
    last = order.back();
    orders.insert(order);
  }
  // Six equal shuffles of the library's dozen songs would be a chance of one in (n!)^5:
  // the rounds are shuffled anew.
  EXPECT_GT(orders.size(), 1u);
}

// With two songs a new round would open with the song that ended the last one half of the
// time, unless the shuffle sees to it.
TEST(FolderSourceTest, NoSongPlaysTwiceInARowAcrossRounds) {
  const TestLibrary& library = TestLibrary::Get();
  QTemporaryDir dir;
  ASSERT_TRUE(CopySong(library.songs[0], dir.path(), "a.mp3"));
  ASSERT_TRUE(CopySong(library.songs[1], dir.path(), "b.flac"));
  FolderSource source(dir.path());
  // Forty songs from a folder of two are twenty rounds with nineteen joins between them. A shuffle
  // that ignored the previous song would get through all of them by luck about once in 2^19, or
  // half a million, runs.
  const std::vector<QString> songs = Take(source, 40);
  ASSERT_EQ(songs.size(), 40u);
  for (std::size_t i = 1; i < songs.size(); ++i) EXPECT_NE(songs[i], songs[i - 1]) << i;
}

TEST(FolderSourceTest, ANewRoundScansTheFolderAgain) {
  const TestLibrary& library = TestLibrary::Get();
  QTemporaryDir dir;
  ASSERT_TRUE(CopySong(library.songs[0], dir.path(), "one.mp3"));
  ASSERT_TRUE(CopySong(library.songs[1], dir.path() + "/sub", "two.flac"));
  FolderSource source(dir.path());
  // The first ask makes the scan, which sees two files; one of them is then still to come in this
  // round.
  const auto first = Take(source, 1);

  ASSERT_TRUE(CopySong(library.songs[2], dir.path() + "/sub", "three.ogg"));
  // The round under way keeps the songs of its scan.
  const auto rest = Take(source, 1);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_NE(rest[0], first.at(0));
  EXPECT_NE(QFileInfo(rest[0]).fileName(), "three.ogg");

  // Both songs of the first round are used up, so these three asks need a new scan. Three
  // different paths mean that the added file joined the other two.
  const auto next = Take(source, 3);
  EXPECT_EQ(std::set<QString>(next.begin(), next.end()).size(), 3u);
  EXPECT_EQ(std::count_if(next.begin(), next.end(),
                          [](const QString& p) { return p.endsWith("/sub/three.ogg"); }),
            1);
}

struct EmptyCase {
  const char* label;
  // A plain function pointer: the lambdas given for it must not capture anything, and get the
  // folder as their argument.
  void (*prepare)(const QString& folder);
  bool folderMissing;  // no folder at that path: said apart from a folder without music
};

// GoogleTest finds this by the type's namespace and uses it in failure messages and test listings;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.label; }

class NothingToPlayTest : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(NothingToPlayTest, SaysThereAreNoSongsInTheFolder) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Music";
  GetParam().prepare(folder);
  // The trailing slash is deliberate: the expected reasons are built from `folder` without it, so
  // the source has to drop it from what it shows. The second ask must give the same reason as the
  // first, whether or not it scans again.
  FolderSource source(folder + "/");
  for (int attempt = 0; attempt < 2; ++attempt) {
    const NextTrack next = source.Next();
    EXPECT_FALSE(next.found);
    EXPECT_EQ(next.reason, GetParam().folderMissing ? NoFolder(folder) : NoSongsIn(folder));
  }
}

// Under the home folder the reason writes it the way people do.
TEST(FolderSourceTest, TheReasonWritesTheHomeFolderAsATilde) {
  QTemporaryDir home;
  const QByteArray saved = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  // The variable belongs to the whole process, so it is put back even if the test leaves early.
  // The guard is declared after `home` and `saved` and thus runs before either is destroyed.
  const auto restore = qScopeGuard([&] { qputenv("HOME", saved); });
  EXPECT_EQ(FolderSource(home.path() + "/Music").Next().reason, NoFolder("~/Music"));
  QDir().mkpath(home.path() + "/Music");
  EXPECT_EQ(FolderSource(home.path() + "/Music").Next().reason, NoSongsIn("~/Music"));
  EXPECT_EQ(FolderSource(home.path() + "/Musicals").Next().reason, NoFolder("~/Musicals"));
  // This path begins with the same characters as the home folder but lies beside it. Shortening by
  // bare text prefix would give "~-other/Music"; the match has to end at a path separator.
  EXPECT_EQ(FolderSource(home.path() + "-other/Music").Next().reason, NoFolder(home.path() + "-other/Music"));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, NothingToPlayTest,
    ::testing::Values(
        EmptyCase{"Missing", [](const QString&) {}, true},
        EmptyCase{"Empty", [](const QString& f) { QDir().mkpath(f); }, false},
        EmptyCase{"OnlyHiddenAndOtherFiles",
                  [](const QString& f) {
                    // Four things that must not count as music: a song in a hidden folder, a
                    // hidden song, a song with a foreign last extension, and a link with a good
                    // extension whose target does not exist.
                    const auto& songs = TestLibrary::Get().songs;
                    CopySong(songs[0], f + "/.hidden", "song.mp3");
                    CopySong(songs[1], f, ".song.flac");
                    CopySong(songs[2], f, "song.ogg.bak");
                    QFile::link(f + "/gone.mp3", f + "/dangling.mp3");
                  },
                  false},
        EmptyCase{"AFileNotAFolder",
                  [](const QString& f) {
                    // For a folder "<dir>/Music" this puts a song file named "Music" into "<dir>",
                    // so the path exists but is no folder. The expected reason is that of a
                    // missing one.
                    CopySong(TestLibrary::Get().songs[0], QFileInfo(f).path(), "Music");
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.label); });

// The same source object goes through missing, empty and filled, so an earlier failure must not
// stick. The path is compared as it is handed out, without making it canonical: it has to start
// with the folder as given.
TEST(FolderSourceTest, AFolderThatAppearsLaterIsFound) {
  const TestLibrary& library = TestLibrary::Get();
  QTemporaryDir dir;
  const QString folder = dir.path() + "/mount/Music";
  FolderSource source(folder);
  EXPECT_FALSE(source.Next().found);
  QDir().mkpath(folder);
  EXPECT_FALSE(source.Next().found);

  ASSERT_TRUE(CopySong(library.songs[0], folder + "/Album", "song.mp3"));
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(Media(next), folder + "/Album/song.mp3");
  EXPECT_EQ(next.track.name, library.songs[0].title);
}

TEST(FolderSourceTest, AFolderWithoutSongsIsScannedAgainOnlyOnceSomethingChangesThere) {
  const TestLibrary& library = TestLibrary::Get();
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Music";
  ASSERT_TRUE(QDir().mkpath(folder + "/a/b/c"));
  ASSERT_TRUE(WriteFile(QFile::encodeName(folder + "/a/notes.txt"), "no music"));
  FolderSource source(folder);
  // Five asks but two scans: the third to fifth are answered from what the watch reports.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(source.Next().found);
  // The second scan watches the folders; nothing changed after it.
  EXPECT_EQ(source.Scans(), 2u);

  // Any change makes the next ask scan, even one that brings no music. The ask after that finds
  // nothing new, and the counter stays at 3.
  ASSERT_TRUE(WriteFile(QFile::encodeName(folder + "/a/b/more notes.txt"), "still none"));
  EXPECT_FALSE(source.Next().found);
  EXPECT_EQ(source.Scans(), 3u);
  EXPECT_FALSE(source.Next().found);
  EXPECT_EQ(source.Scans(), 3u);

  // The change is in the deepest folder, so the watch must reach below the top level.
  ASSERT_TRUE(CopySong(library.songs[0], folder + "/a/b/c", "song.mp3"));
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(Media(next), folder + "/a/b/c/song.mp3");
  EXPECT_EQ(source.Scans(), 4u);
}

// More folders than are watched: the watch keeps what it could take, and the rest is walked
// again rarely, the wait doubling up to minutes, not at every ask (every second while
// nothing plays). A change in a watched folder is still seen at the next ask.
TEST(FolderSourceTest, AFolderWithoutSongsAndTooManyFoldersToWatchIsWalkedAgainRarely) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Music";
  // The leaves alone exceed the limit, and their parents add to it. They are grouped by hundreds:
  // number 250 becomes "2/250".
  for (int i = 0; i < FolderWatch::kMostFolders + 100; ++i)
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/%1/%2").arg(i / 100).arg(i)));
  auto now = std::chrono::steady_clock::now();
  FolderSource source(folder);
  // The source reads `now` through the reference, so advancing the variable in the loop moves its
  // time without real waiting. `now` is declared before the source and so outlives it.
  source.UseClock([&now] { return now; });
  // Ten minutes of asks, one a second; the times of the walks.
  std::vector<int> walks;
  for (int second = 0; second < 600; ++second, now += std::chrono::seconds(1)) {
    const std::size_t before = source.Scans();
    EXPECT_FALSE(source.Next().found);
    if (source.Scans() > before) walks.push_back(second);
    // Ends the test early if walks pile up, instead of going through the large tree up to 600
    // times.
    ASSERT_LE(walks.size(), 20u) << "walked again at second " << second;
  }
  // With fewer than four walks the loop below would compare nothing and pass.
  ASSERT_GE(walks.size(), 4u);
  // Starts at 3 so that the gap between the first two walks is left out. Each wait must be at
  // least twice the one before, or have reached 120 seconds, and may not exceed 300. Walks at 10,
  // 20 and 40 would pass with waits of 10 and 20; walks at 10, 20 and 39 would not.
  for (std::size_t i = 3; i < walks.size(); ++i) {
    const int wait = walks[i] - walks[i - 1];
    const int before = walks[i - 1] - walks[i - 2];
    EXPECT_TRUE(wait >= 2 * before || wait >= 120) << "walks at " << walks[i - 1] << " and " << walks[i];
    EXPECT_LE(wait, 300) << "walks at " << walks[i - 1] << " and " << walks[i];
  }
  // The folder itself is watched: what is made there is seen at once.
  ASSERT_TRUE(CopySong(TestLibrary::Get().songs[0], folder, "song.mp3"));
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  // `walks` has one entry for each ask that scanned, so this equality also fails if a single ask
  // scanned more than once.
  EXPECT_EQ(source.Scans(), walks.size() + 1);
}

TEST(FolderSourceTest, AMissingFolderIsScannedAgainOnceItIsThere) {
  const TestLibrary& library = TestLibrary::Get();
  QTemporaryDir dir;
  const QString folder = dir.path() + "/mount/Music";
  FolderSource source(folder);
  // Not even the parent "mount" exists, yet repeated asks must settle at two scans here too.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(source.Next().found);
  EXPECT_EQ(source.Scans(), 2u);
  // Nothing under it was watched: the folder's coming is what counts.
  ASSERT_TRUE(CopySong(library.songs[0], folder, "song.mp3"));
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(source.Scans(), 3u);
}

TEST(FolderSourceTest, AFileThatVanishedAfterTheScanIsSkipped) {
  const TestLibrary& library = TestLibrary::Get();
  QTemporaryDir dir;
  const QStringList names = {"a.mp3", "b.flac", "c.ogg"};
  for (int i = 0; i < names.size(); ++i)
    ASSERT_TRUE(CopySong(library.songs[i], dir.path(), names[i]));
  FolderSource source(dir.path());
  // at() throws if Take() came back empty, where an index would read past the end.
  const QString first = Take(source, 1).at(0);

  // Of the two songs left in this round, one goes away.
  QString gone, kept;
  // Skips the song already played; the first of the other two goes to `gone`, the second to
  // `kept`.
  for (const QString& name : names) {
    const QString path = dir.path() + '/' + name;
    if (path == first) continue;
    (gone.isEmpty() ? gone : kept) = path;
  }
  ASSERT_TRUE(QFile::remove(gone));
  // Which of the two was next in the shuffle is unknown. If it was the removed one, the same ask
  // must move on to `kept` instead of reporting that nothing was found.
  EXPECT_EQ(Take(source, 1), std::vector<QString>{kept});

  // With every file gone, the new round finds nothing.
  ASSERT_TRUE(QFile::remove(first) && QFile::remove(kept));
  const NextTrack next = source.Next();
  EXPECT_FALSE(next.found);
  EXPECT_EQ(next.reason, NoSongsIn(dir.path()));
}

// TagLib takes some of these for audio and not others, and does not know raw AAC: either
// way the song is named after its file and shown with the placeholder.
TEST(FolderSourceTest, FilesWithoutReadableTagsAreNamedAfterThemselves) {
  QTemporaryDir dir;
  std::set<std::string> expected;
  for (const char* name : {"noise.mp3", "static.flac", "empty.ogg", "Some.Name.m4a", "raw.aac"}) {
    QFile file(dir.path() + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    if (QByteArray(name) != "empty.ogg") file.write(QByteArray(4096, '\x5a'));
    // completeBaseName() cuts only the last extension, so "Some.Name.m4a" is expected as
    // "Some.Name".
    expected.insert(QFileInfo(name).completeBaseName().toStdString());
  }
  FolderSource source(dir.path());
  SourceWarnings warnings;
  std::set<std::string> names;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found);
    EXPECT_EQ(next.track.artist, "");
    EXPECT_EQ(next.track.cover, Track::Cover::Placeholder);
    names.insert(next.track.name);
  }
  // There were as many asks as files, so equal sets mean that each file came exactly once.
  EXPECT_EQ(names, expected);
  // A file TagLib does not know (raw AAC) has no tags to miss; one it knows has failed.
  EXPECT_TRUE(warnings.Lines().filter("raw.aac").isEmpty())
      << warnings.Lines().join('\n').toStdString();
  // The whole filtered list is compared, so a second warning about the same file would fail as
  // well.
  EXPECT_EQ(warnings.Lines().filter("static.flac"),
            QStringList{"no tags could be read from " + dir.path() + "/static.flac"});
}

TEST(FolderSourceTest, EachFailureIsLoggedOnceWithItsReason) {
  const TestLibrary& library = TestLibrary::Get();
  QTemporaryDir dir;
  const QString folder = dir.path() + "/Music";
  FolderSource source(folder);
  SourceWarnings warnings;
  // Three failed asks for the same cause may leave only one line.
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_FALSE(source.Next().found);
  EXPECT_EQ(warnings.Lines(), QStringList{"no songs in " + folder + " (not a folder)"});

  ASSERT_TRUE(CopySong(library.songs[0], folder, "a.mp3"));
  ASSERT_TRUE(CopySong(library.songs[1], folder, "b.flac"));
  const QString first = Take(source, 1).at(0);
  const QString other = first.endsWith("a.mp3") ? folder + "/b.flac" : folder + "/a.mp3";
  ASSERT_TRUE(QFile::remove(other));
  // The round still holds only the removed file, so this ask skips it, scans again and finds
  // `first` alone. With no other song left, playing it twice in a row is right.
  EXPECT_EQ(Take(source, 1), std::vector<QString>{first});  // the next round
  // Fatal because the next line indexes the second entry. The count also shows that skipping the
  // file is the only thing logged since the missing folder.
  ASSERT_EQ(warnings.Lines().size(), 2);
  EXPECT_EQ(warnings.Lines()[1], "skipping " + other + ": No such file or directory");
}

TEST(FolderSourceTest, ACancelledSourceGivesNoSong) {
  FolderSource source(TestLibrary::Get().root);
  source.Cancel();
  // The library is full of songs, so the empty answer can only come from Cancel(). The wording of
  // the reason is left open; it just may not be empty.
  const NextTrack next = source.Next();
  EXPECT_FALSE(next.found);
  EXPECT_FALSE(next.reason.isEmpty());
}

// A side-car cover that cannot be used is the placeholder once the song is taken in, never
// a picture drawn over the previous one.
TEST(FolderSourceTest, ASideCarCoverThatCannotBeUsedBecomesThePlaceholder) {
  // A well-formed picture, unlike the other two bodies, so merely being decodable must not be
  // enough for a cover.
  QImage wide(5700, 4, QImage::Format_RGB32);
  wide.fill(Qt::red);
  QByteArray widePng;
  QBuffer buffer(&widePng);
  buffer.open(QIODevice::WriteOnly);
  wide.save(&buffer, "PNG");
  struct Case {
    const char* what;
    QByteArray body;
  } const cases[] = {
      {"5700 px wide", widePng},
      {"HTML", QByteArray("<html><body>Not a picture</body></html>")},
      {"garbage", QByteArray(1500, '\x07')},
  };
  const LibrarySong& plain = TestLibrary::Get().Song(QStringLiteral("Loose/Bare/plain.oga"));
  for (const auto& c : cases) {
    QTemporaryDir dir;
    ASSERT_TRUE(CopySong(plain, dir.path(), QStringLiteral("plain.oga")));
    QFile cover(dir.path() + QStringLiteral("/cover.jpg"));
    ASSERT_TRUE(cover.open(QIODevice::WriteOnly));
    cover.write(c.body);
    // Closing writes out what QFile still buffers, so the source sees the whole body.
    cover.close();
    FolderSource source(dir.path());
    NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    // TakeIn() changes the track in place, which is why `next` is not const. Only the state after
    // it is checked; what Next() put in the cover fields is left open.
    TakeIn(next.track, QSize(120, 120));
    EXPECT_EQ(next.track.cover, Track::Cover::Placeholder) << c.what;
    EXPECT_TRUE(next.track.coverImage.isNull()) << c.what;
  }
}

// With a filter, two rounds give exactly the songs whose tags match, each once a round.
TEST(FolderSourceTest, AFilterPlaysOnlyTheSongsWhoseTagsMatch) {
  const TestLibrary& library = TestLibrary::Get();
  // A year of 0 leaves that end open, and 0 for both means no limit by year. The genres are
  // written in mixed case and, for two of them, with a semicolon between.
  const struct {
    const char* label;
    SongFilter filter;
  } cases[] = {
      {"one genre", SongFilter::Of(QStringLiteral("jazz"), 0, 0)},
      {"two genres", SongFilter::Of(QStringLiteral("Folk; ROCK"), 0, 0)},
      {"years", SongFilter::Of(QString(), 1970, 1979)},
      {"genre and a lone bound", SongFilter::Of(QStringLiteral("Jazz"), 1964, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Built with the filter's own Matches(), so this shows that the source applies the filter, not
    // that the matching itself is right.
    std::multiset<QString> expected;
    for (const LibrarySong& song : library.songs)
      if (c.filter.Matches(song.genre, song.year)) expected.insert(song.canonical);
    ASSERT_GE(expected.size(), 2u);
    // If every song matched, a source that ignored its filter would pass too.
    ASSERT_LT(expected.size(), library.songs.size());
    FolderSource source(library.root);
    source.SetFilter(c.filter);
    // Taking exactly the number of matches makes each call cover one whole round. In a multiset a
    // repeated song stays visible, where a set would hide it.
    const std::vector<QString> first = Take(source, expected.size());
    const std::vector<QString> second = Take(source, expected.size());
    EXPECT_EQ(std::multiset<QString>(first.begin(), first.end()), expected);
    EXPECT_EQ(std::multiset<QString>(second.begin(), second.end()), expected);
  }
}

// A filter that nothing matches says so, is not walked through again at every ask, and a
// new filter is tried at once.
TEST(FolderSourceTest, AFilterThatNothingMatchesSaysSoUntilItChanges) {
  const TestLibrary& library = TestLibrary::Get();
  FolderSource source(library.root);
  source.SetFilter(SongFilter::Of(QStringLiteral("Polka"), 1960, 1969));
  NextTrack next = source.Next();
  EXPECT_FALSE(next.found);
  EXPECT_EQ(next.reason, QStringLiteral("No songs: nothing matches genre Polka, 1960–1969"));
  // Taken after the first fruitless ask, so the comparison below counts only what the second ask
  // does.
  const std::size_t scans = source.Scans();
  next = source.Next();
  EXPECT_FALSE(next.found);
  EXPECT_EQ(next.reason, QStringLiteral("No songs: nothing matches genre Polka, 1960–1969"));
  EXPECT_EQ(source.Scans(), scans);
  // Nothing changed on disk, so the remembered "nothing matches" must be dropped because of the
  // new filter alone.
  source.SetFilter(SongFilter::Of(QStringLiteral("Rock"), 0, 0));
  next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(next.track.genre, "Rock");
}
