#pragma once

#include <QString>
#include <QStringList>

#include <string>

// The genres and years the listener keeps the stream to (the settings' genre, from-year and
// to-year). A song matches when one of its genres is one of the filter's (letter case and
// surrounding spaces aside) and its year lies within the bounds given; a song without a
// genre never matches a genre, nor one without a year a bound.
struct SongFilter {
  QStringList genres;  // trimmed, none empty
  int fromYear = 0;    // 0: no lower bound
  int toYear = 0;      // 0: no upper bound

  // From the settings' texts: genres separated by ';'. `fromYear`/`toYear` are already read.
  static SongFilter Of(const QString& genres, int fromYear, int toYear);

  bool Active() const { return !genres.isEmpty() || fromYear != 0 || toYear != 0; }
  // `genre`: UTF-8, several genres joined by ';'; `year`: 0 when unknown.
  bool Matches(const std::string& genre, int year) const;
  bool MatchesYear(int year) const;
  bool MatchesGenre(const QString& genre) const;

  // The title's line when no song matches, translated: "No songs: nothing matches genre
  // Jazz, 1960–1969" (a lone bound: "from 1960", "to 1969").
  QString NothingMatches() const;

  bool operator==(const SongFilter&) const = default;
};
