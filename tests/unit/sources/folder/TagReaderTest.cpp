#include "TagReader.h"

#include "FolderSource.h"
#include "TestLibrary.h"

#include <gtest/gtest.h>

#include <QFile>

struct TagCase {
  const char* label;
  const char* path;  // in the test library
  bool tagged;       // the file carries a title, an artist, and what library.json says of its album
  bool embedded;     // its cover is inside the file
};

void PrintTo(const TagCase& c, std::ostream* os) { *os << c.path; }

class TagReaderTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagReaderTest, ReadsTitleArtistAlbumGenreYearAndTheEmbeddedFrontCover) {
  const TagCase& c = GetParam();
  const LibrarySong& song = TestLibrary::Get().Song(QString::fromUtf8(c.path));
  const SongTags tags =
      TagReader(FolderSource::kCoverLimit).Read(QFile::encodeName(song.path).toStdString());

  EXPECT_TRUE(tags.readable);
  EXPECT_EQ(tags.title, c.tagged ? song.title : "");
  EXPECT_EQ(tags.artist, c.tagged ? song.artist : "");
  EXPECT_EQ(tags.album, song.album);
  EXPECT_EQ(tags.genre, song.genre);
  EXPECT_EQ(tags.year, song.year);
  if (c.embedded) {
    ASSERT_TRUE(song.colour.has_value());
    const auto colour = CentreColour(tags.cover);
    ASSERT_TRUE(colour.has_value()) << "the cover does not decode";
    EXPECT_TRUE(Near(*colour, *song.colour)) << colour->name().toStdString();
  } else {
    EXPECT_TRUE(tags.cover.isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TagReaderTest,
    ::testing::Values(
        // A back cover stored before the front cover.
        TagCase{"Mp3Apic", "Albums/Red/01 晨曦.mp3", true, true},
        TagCase{"FlacPicture", "Albums/Green/green.flac", true, true},
        TagCase{"VorbisPicture", "Albums/Blue/海风.ogg", true, true},
        TagCase{"OpusPicture", "Albums/Yellow/sun.opus", true, true},
        TagCase{"Mp4Covr", "Albums/Cyan/sky.m4a", true, true},
        TagCase{"WavId3Apic", "Albums/Teal/teal.wav", true, true},
        TagCase{"FlacThroughLink", "Linked/extra.flac", true, true},
        TagCase{"WavWithoutTags", "Loose/Side Car/Ohne Titel – Ä.wav", false, false},
        TagCase{"Mp3WithoutCover", "Loose/LOUD.MP3", true, false},
        TagCase{"OgaWithoutCover", "Loose/Bare/plain.oga", true, false}),
    // Loose/Broken/broken.mp3 embeds bytes that are no picture: the reader hands them on
    // (the folder source checks them), so it is not in this table.
    [](const auto& info) { return std::string(info.param.label); });

TEST(TagReaderLimitTest, PicturesOverTheLimitAreLeftOutButTheTagsAreRead) {
  const LibrarySong& song = TestLibrary::Get().Song("Albums/Red/01 晨曦.mp3");
  const SongTags tags = TagReader(64).Read(QFile::encodeName(song.path).toStdString());
  EXPECT_EQ(tags.title, song.title);
  EXPECT_TRUE(tags.cover.isEmpty());
}
