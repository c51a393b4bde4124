// Which songs of a library follow a seed in a run of "More like this", and in what order.

#include "CloseSongs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct LibrarySong {
  const char* id;
  SongTraits traits;
};

// A seed: Miles, Kind of Blue, Jazz, 1959.
const SongTraits kSeed{"Miles", "Kind of Blue", "Jazz", 1959};

const std::vector<LibrarySong> kLibrary = {
    {"other-album-same-artist", {" miles ", "Sketches", "Fusion", 1970}},
    {"same-album-other-artist", {"Coltrane", "KIND OF BLUE", "", 0}},
    {"jazz-of-another-decade", {"Monk", "Brilliant", "Jazz", 1987}},
    {"one-of-its-genres", {"Weather", "Heavy", "Fusion; jazz", 0}},
    {"genre-with-a-slash", {"Getz", "Bossa", "Latin/Jazz", 2001}},
    {"same-decade-other-genre", {"Elvis", "Hits", "Rock", 1957}},
    {"nothing-shared", {"Abba", "Gold", "Pop", 1976}},
    {"no-tags", {"", "", "", 0}},
    {"a-genre-that-holds-the-word", {"X", "Y", "Jazzcore", 1999}},
};

TEST(CloseSongs, EachSongIsAsCloseAsWhatItSharesWithTheSeed) {
  const std::map<std::string, std::optional<Closeness>> expected = {
      {"other-album-same-artist", Closeness::SameArtistOrAlbum},
      {"same-album-other-artist", Closeness::SameArtistOrAlbum},
      {"jazz-of-another-decade", Closeness::SameGenre},
      {"one-of-its-genres", Closeness::SameGenre},
      {"genre-with-a-slash", Closeness::SameGenre},
      {"same-decade-other-genre", Closeness::SameDecade},
      {"nothing-shared", std::nullopt},
      {"no-tags", std::nullopt},
      {"a-genre-that-holds-the-word", std::nullopt},
  };
  for (const LibrarySong& song : kLibrary) EXPECT_EQ(CloseTo(kSeed, song.traits), expected.at(song.id)) << song.id;
  // A seed without tags is close to nothing, not to every song without them.
  for (const LibrarySong& song : kLibrary) EXPECT_EQ(CloseTo(SongTraits{}, song.traits), std::nullopt) << song.id;
}

TEST(CloseSongs, TheClosestComeFirstThenWhatTheRoundHasNotGivenThenByWeight) {
  // The library's close songs, each with what the round and the plays say of it.
  struct Row {
    const char* id;
    Closeness closeness;
    bool fresh;
    double weight;
  };
  const std::vector<Row> rows = {
      {"decade", Closeness::SameDecade, true, 1},
      {"genre-heard", Closeness::SameGenre, false, 1},
      {"artist-heard", Closeness::SameArtistOrAlbum, false, 1},
      {"genre-fresh", Closeness::SameGenre, true, 1},
      {"artist-fresh", Closeness::SameArtistOrAlbum, true, 1},
      {"server-similar", Closeness::SimilarByServer, true, 1},
      {"artist-fresh-skipped", Closeness::SameArtistOrAlbum, true, 1.0 / 8},
  };
  std::vector<CloseCandidate> candidates;
  for (const Row& row : rows) candidates.push_back({row.closeness, row.weight, row.fresh});
  std::mt19937 random(7);
  int skippedFirst = 0;
  constexpr int kDraws = 4000;
  for (int draw = 0; draw < kDraws; ++draw) {
    std::vector<std::string> order;
    for (const std::size_t i : CloseOrder(candidates, random)) order.push_back(rows[i].id);
    ASSERT_EQ(order.size(), rows.size());
    // The two fresh songs of the artist in either order, the rest fixed.
    const bool skippedCameFirst = order[0] == std::string("artist-fresh-skipped");
    skippedFirst += skippedCameFirst;
    const std::vector<std::string> rest(order.begin() + 2, order.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"artist-heard", "genre-fresh", "genre-heard", "decade", "server-similar"}));
    EXPECT_EQ(order[skippedCameFirst ? 1 : 0], "artist-fresh");
  }
  // Of weight 1/8 against 1: first in about one draw of nine.
  const double share = double(skippedFirst) / kDraws;
  EXPECT_GT(share, 0.07);
  EXPECT_LT(share, 0.16);
}

TEST(CloseSongs, ADecadeAsAServerIsAskedForIt) {
  EXPECT_EQ(DecadeOf(1994), (std::pair(1990, 1999)));
  EXPECT_EQ(DecadeOf(2000), (std::pair(2000, 2009)));
  EXPECT_EQ(DecadeOf(0), std::nullopt);
}

}  // namespace
