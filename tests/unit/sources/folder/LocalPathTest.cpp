// File names that are not UTF-8: kept as their bytes from the command line to the scan,
// the cover beside the song and the address published for it.
#include "FolderSource.h"
#include "LocalPath.h"
#include "SourceSpec.h"

#include "TestLibrary.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

struct BytesCase {
  const char* label;
  QByteArray bytes;
};

void PrintTo(const BytesCase& c, std::ostream* os) { *os << c.label; }

class PathBytesTest : public ::testing::TestWithParam<BytesCase> {};

}  // namespace

TEST_P(PathBytesTest, TextGivesBackTheSameBytes) {
  const QByteArray& bytes = GetParam().bytes;
  const QString path = PathFromBytes(bytes);
  EXPECT_EQ(PathToBytes(path), bytes);
  // What is UTF-8 reads as UTF-8; what is not never reads as U+FFFD, which would be lost.
  if (QByteArrayView(bytes).isValidUtf8())
    EXPECT_EQ(path, QString::fromUtf8(bytes));
  else
    EXPECT_FALSE(path.contains(QChar::ReplacementCharacter));
}

INSTANTIATE_TEST_SUITE_P(
    Names, PathBytesTest,
    ::testing::Values(
        BytesCase{"Ascii", "/home/me/Music"},
        BytesCase{"Utf8", "/Musik/Café/晨曦 🎵.mp3"},
        BytesCase{"Latin1", "/Musik/Caf\xe9/S\xfc\xdf.mp3"},
        BytesCase{"CutSequence", "/a\xe6\x99/b\xe6"},
        BytesCase{"Overlong", "/a\xc0\xaf" "b"},
        BytesCase{"EncodedSurrogate", "/a\xed\xb3\xa9" "b"},
        BytesCase{"ValidBesideInvalid", "/\xf0\x9f\x8e\xb5\xff\xe9\x80\x80"},
        // Text that looks like an escape only as bytes stays those bytes.
        BytesCase{"LoneContinuationBytes", "/\x80\xbf"}),
    [](const auto& info) { return std::string(info.param.label); });

namespace {

struct FolderNames {
  const char* label;
  const char* music;  // the music folder's name
  const char* album;  // the name of the folder inside it that holds the song
  const char* url;    // the song's address below the temporary folder
};

void PrintTo(const FolderNames& c, std::ostream* os) { *os << c.label; }

class NonUtf8PathTest : public ::testing::TestWithParam<FolderNames> {};

}  // namespace

// Names in Latin-1, as an old disk has them.
TEST_P(NonUtf8PathTest, TheFolderPlaysWithTheCoverBesideTheSongAndItsAddressNamesTheFile) {
  const FolderNames& names = GetParam();
  QTemporaryDir dir;
  const QByteArray root = QFile::encodeName(dir.path()) + '/' + names.music;
  const QByteArray album = root + '/' + names.album;
  ASSERT_EQ(mkdir(root.constData(), 0700), 0);
  ASSERT_EQ(mkdir(album.constData(), 0700), 0);
  const QByteArray song = album + "/song.oga";
  QFile from(TestLibrary::Get().Song("Loose/Bare/plain.oga").canonical);
  ASSERT_TRUE(from.open(QIODevice::ReadOnly));
  ASSERT_TRUE(WriteFile(song, from.readAll()));
  ASSERT_TRUE(WriteFile(album + "/cover.png", SolidPng(8, 8, Qt::red)));

  // As the command line hands the folder on.
  const std::optional<SourceSpec> spec = ParseSource(PathFromBytes(root));
  ASSERT_TRUE(spec.has_value());
  ASSERT_EQ(spec->kind, SourceSpec::Kind::Folder);
  FolderSource source(spec->path);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(QByteArray::fromStdString(next.track.media), song);
  EXPECT_EQ(next.track.name, "Plain Tone");
  ASSERT_EQ(next.track.cover, Track::Cover::Picture);
  EXPECT_EQ(CentreColour(next.track.coverBytes), QColor(Qt::red));
  EXPECT_EQ(QByteArray::fromStdString(next.track.publicUrl),
            "file://" + QFile::encodeName(dir.path()).toPercentEncoding("/") + names.url);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NonUtf8PathTest,
    ::testing::Values(FolderNames{"MusicFolder", "M\xfcsik", "Caf\xe9", "/M%FCsik/Caf%E9/song.oga"},
                      FolderNames{"AlbumFolder", "Musik", "Caf\xe9", "/Musik/Caf%E9/song.oga"}),
    [](const auto& info) { return std::string(info.param.label); });
