/*
 * Checks SongFilter with two tables: one builds a filter from a genre setting and two years and
 * asks whether a song matches, the other compares the line shown when nothing does. A bound of 0
 * is no bound, and a song of year 0 has no known year, so it fails once a bound is set. Genres are
 * split at semicolons and compared whole.
 */
#include "SongFilter.h"

#include <gtest/gtest.h>

#include <string>

struct MatchCase {
  const char* label;
  const char* genres;  // as the setting has it
  int fromYear;
  int toYear;
  const char* songGenre;
  int songYear;
  bool matches;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a case, not the
// bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.label; }

class SongFilterMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(SongFilterMatch, MatchesByGenreAndYear) {
  const MatchCase& c = GetParam();
  const SongFilter filter = SongFilter::Of(QString::fromUtf8(c.genres), c.fromYear, c.toYear);
  EXPECT_EQ(filter.Matches(c.songGenre, c.songYear), c.matches);
}

// Both bounds are inclusive: with 1960 to 1969, the years 1960 and 1969 match while 1959 and 1970
// do not. The lambda turns each label into a test name, so labels must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SongFilterMatch,
    ::testing::Values(
        MatchCase{"NoFilterTakesEverything", "", 0, 0, "", 0, true},
        MatchCase{"GenreExactly", "Jazz", 0, 0, "Jazz", 1965, true},
        MatchCase{"GenreInAnyLetterCase", " jAZZ ", 0, 0, "Jazz", 0, true},
        MatchCase{"NonAsciiGenreInAnyCase", "électro", 0, 0, "Électro", 0, true},
        MatchCase{"OtherGenre", "Jazz", 0, 0, "Rock", 1965, false},
        MatchCase{"GenreIsNotASubstring", "Jazz", 0, 0, "Acid Jazz", 0, false},
        MatchCase{"NoGenreNeverMatchesAGenre", "Jazz", 0, 0, "", 1965, false},
        MatchCase{"OneOfSeveralGenres", "Rock; Jazz;", 0, 0, "Jazz", 0, true},
        MatchCase{"OneOfTheSongsGenres", "Bossa Nova", 0, 0, "Jazz; Bossa Nova", 0, true},
        MatchCase{"EmptyGenresOnlyIsNoFilter", " ; ;", 0, 0, "", 0, true},
        MatchCase{"YearWithinBothBounds", "", 1960, 1969, "", 1960, true},
        MatchCase{"YearOnTheUpperBound", "", 1960, 1969, "", 1969, true},
        MatchCase{"YearPastTheUpperBound", "", 1960, 1969, "", 1970, false},
        MatchCase{"YearBeforeTheLowerBound", "", 1960, 1969, "", 1959, false},
        MatchCase{"LowerBoundAlone", "", 1960, 0, "", 2020, true},
        MatchCase{"UpperBoundAlone", "", 0, 1969, "", 1930, true},
        MatchCase{"NoYearNeverMatchesABound", "", 0, 1969, "Jazz", 0, false},
        MatchCase{"GenreAndYearBothNeeded", "Jazz", 1960, 1969, "Jazz", 1971, false},
        MatchCase{"GenreAndYearBoth", "Jazz", 1960, 1969, "Jazz", 1963, true}),
    [](const auto& info) { return std::string(info.param.label); });

// A genre given twice is named once, in its first spelling: " Jazz ;Blues; jazz" reads "Jazz,
// Blues". The years follow the genres after a comma.
TEST(SongFilterTest, NothingMatchingSaysWhatTheFilterIs) {
  const struct {
    const char* genres;
    int fromYear;
    int toYear;
    const char* line;
  } cases[] = {
      {"Jazz", 1960, 1969, "No songs: nothing matches genre Jazz, 1960–1969"},
      {"Jazz", 0, 0, "No songs: nothing matches genre Jazz"},
      {"", 1960, 1969, "No songs: nothing matches 1960–1969"},
      {"", 1960, 0, "No songs: nothing matches from 1960"},
      {"", 0, 1969, "No songs: nothing matches to 1969"},
      {" Jazz ;Blues; jazz", 0, 1969, "No songs: nothing matches genre Jazz, Blues, to 1969"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SongFilter::Of(QString::fromUtf8(c.genres), c.fromYear, c.toYear).NothingMatches().toStdString(), c.line);
}
