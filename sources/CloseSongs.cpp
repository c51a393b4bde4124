/*
 * Rates how close a song is to a seed, and puts rated candidates in playing order. CloseTo() tries
 * its tests from the strongest down and stops at the first that holds, on texts folded by the
 * helpers here. CloseOrder() sees only the ratings, and returns positions while the candidates
 * stay where they are.
 */
#include "CloseSongs.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

QString Folded(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toCaseFolded();
}

bool SameText(std::string_view a, std::string_view b) {
  const QString left = Folded(a);
  // Two empty texts do not match, or all songs of unknown artist would count as one artist's.
  return !left.isEmpty() && left == Folded(b);
}

QStringList Genres(std::string_view genre) {
  static const QRegularExpression kSeparators(QStringLiteral("[;/]"));
  QStringList genres;
  // "Rock; ; Pop" gives "rock" and "pop"; a blank part kept would be a genre that unrelated songs
  // share.
  for (const QString& part : Folded(genre).split(kSeparators, Qt::SkipEmptyParts))
    if (const QString one = part.trimmed(); !one.isEmpty()) genres.append(one);
  return genres;
}

bool ShareAGenre(std::string_view a, std::string_view b) {
  const QStringList left = Genres(a);
  const QStringList right = Genres(b);
  return std::any_of(left.begin(), left.end(), [&right](const QString& g) { return right.contains(g); });
}

}  // namespace

SongTraits TraitsOfTrack(const Track& track) {
  SongTraits traits;
  traits.artist = track.artist;
  traits.album = track.album;
  traits.genre = track.genre;
  traits.year = track.year;
  return traits;
}

std::optional<Closeness> CloseTo(const SongTraits& seed, const SongTraits& song) {
  if (SameText(seed.artist, song.artist) || SameText(seed.album, song.album)) return Closeness::SameArtistOrAlbum;
  if (ShareAGenre(seed.genre, song.genre)) return Closeness::SameGenre;
  // 1990 and 1999 both give 199, 2000 gives 200; an unknown year matches nothing.
  if (seed.year > 0 && song.year > 0 && seed.year / 10 == song.year / 10) return Closeness::SameDecade;
  return std::nullopt;
}

std::vector<std::size_t> CloseOrder(const std::vector<CloseCandidate>& candidates, std::mt19937& random) {
  // A weighted draw without replacement as one sort: each song's key is an exponential draw
  // of rate `weight`, the smallest first.
  std::uniform_real_distribution<double> uniform(std::numeric_limits<double>::min(), 1.0);
  std::vector<double> keys(candidates.size());
  // Drawn once before the sort, since a comparison that drew anew would contradict itself. A draw
  // of 0.5 gives 0.69 at weight 1 and 2.77 at weight 1/4, so the lighter song tends to come later.
  // The lower bounds keep log() away from 0 and the division away from a zero weight.
  for (std::size_t i = 0; i < candidates.size(); ++i)
    keys[i] = -std::log(uniform(random)) / std::max(candidates[i].weight, 1e-9);
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const CloseCandidate& x = candidates[a];
    const CloseCandidate& y = candidates[b];
    if (x.closeness != y.closeness) return x.closeness < y.closeness;
    if (x.fresh != y.fresh) return x.fresh;
    return keys[a] < keys[b];
  });
  return order;
}

std::optional<std::pair<int, int>> DecadeOf(int year) {
  if (year <= 0) return std::nullopt;
  const int first = year / 10 * 10;
  return std::pair(first, first + 9);
}
