/*
 * Turns the listener's genre text and year bounds into a filter and tests songs against it. A song
 * must pass both the year and the genre test, and a test with nothing set passes every song.
 */
#include "SongFilter.h"

#include <QCoreApplication>

SongFilter SongFilter::Of(const QString& genres, int fromYear, int toYear) {
  SongFilter filter;
  for (const QString& genre : genres.split(u';')) {
    const QString trimmed = genre.trimmed();
    // Repeats are dropped whatever their letter case, the first spelling kept: "Jazz; jazz;;Rock"
    // gives Jazz and Rock.
    if (!trimmed.isEmpty() && !filter.genres.contains(trimmed, Qt::CaseInsensitive)) filter.genres.append(trimmed);
  }
  filter.fromYear = fromYear;
  filter.toYear = toYear;
  return filter;
}

bool SongFilter::MatchesYear(int year) const {
  if (fromYear == 0 && toYear == 0) return true;
  // Without this, an unknown year of 0 would pass a lone upper bound such as 1969.
  if (year <= 0) return false;
  return (fromYear == 0 || year >= fromYear) && (toYear == 0 || year <= toYear);
}

bool SongFilter::MatchesGenre(const QString& genre) const {
  if (genres.isEmpty()) return true;
  for (const QString& part : genre.split(u';')) {
    const QString trimmed = part.trimmed();
    // Whole names are compared: "Acid Jazz" does not match a filter of "Jazz".
    if (!trimmed.isEmpty() && genres.contains(trimmed, Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool SongFilter::Matches(const std::string& genre, int year) const {
  return MatchesYear(year) && MatchesGenre(QString::fromStdString(genre));
}

QString SongFilter::NothingMatches() const {
  QStringList parts;
  if (!genres.isEmpty())
    parts << QCoreApplication::translate("SongSource", "genre %1").arg(genres.join(QStringLiteral(", ")));
  if (fromYear != 0 && toYear != 0)
    parts << QStringLiteral("%1–%2").arg(fromYear).arg(toYear);
  else if (fromYear != 0)
    parts << QCoreApplication::translate("SongSource", "from %1").arg(fromYear);
  else if (toYear != 0)
    parts << QCoreApplication::translate("SongSource", "to %1").arg(toYear);
  return QCoreApplication::translate("SongSource", "No songs: nothing matches %1").arg(parts.join(QStringLiteral(", ")));
}
