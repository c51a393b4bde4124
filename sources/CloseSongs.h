#pragma once

#include "Track.h"

#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// What tells how close two songs are: their artist, album, genre and year, as their tags or
// the server give them (empty or 0 when unknown).
struct SongTraits {
  std::string artist;
  // The album as the source tells albums apart: a folder adds the song's folder, so that two
  // artists' "Greatest Hits" are not one album.
  std::string album;
  std::string genre;  // one genre, or several separated by ';' or '/'
  int year = 0;
};

// A song's traits as its source handed it out.
SongTraits TraitsOfTrack(const Track& track);

// How close `song` is to `seed`, best first: the same artist or album, the same genre, the
// same decade; nothing when it shares none of them. Texts compare without letter case and
// the spaces around them.
enum class Closeness { SameArtistOrAlbum = 0, SameGenre = 1, SameDecade = 2, SimilarByServer = 3 };
std::optional<Closeness> CloseTo(const SongTraits& seed, const SongTraits& song);

// One song that may follow in a run of songs close to a seed.
struct CloseCandidate {
  Closeness closeness = Closeness::SameArtistOrAlbum;
  double weight = 1;     // what the plays taught (SongWeights), twice for a loved song
  bool fresh = true;     // not heard yet in the shuffle's round
};

// The order in which the candidates follow (their positions): the closest first; among the
// equally close, those the round has not given yet first, then a draw by their weights (a
// song of weight 1/4 tends to come after three of weight 1), so that the run does not replay
// what was just heard, and what the listener skips still comes seldom.
std::vector<std::size_t> CloseOrder(const std::vector<CloseCandidate>& candidates, std::mt19937& random);

// The decade's first and last year around `year` (1994: 1990 to 1999); nothing for 0.
std::optional<std::pair<int, int>> DecadeOf(int year);
