/*
 * Deals out a round of song indices in random order while keeping an artist's songs apart.
 * NewRound() fills the round and Pick() removes one song from it. Played() then records the song
 * and artist that later picks are spaced against, so without that call Pick() has nothing new to
 * avoid.
 */
#include "Shuffle.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace {
constexpr std::size_t kMostSpacing = 3;
}

// A song in both lists gets two places in the round.
void Shuffle::NewRound(const std::vector<std::uint32_t>& songs, const std::vector<std::uint32_t>& loved,
                       std::mt19937& random) {
  round_.clear();
  round_.reserve(songs.size() + loved.size());
  round_.insert(round_.end(), songs.begin(), songs.end());
  round_.insert(round_.end(), loved.begin(), loved.end());
  round_.shrink_to_fit();
  std::shuffle(round_.begin(), round_.end(), random);
}

// 0 is the artist heard last; one not among the recent counts as the oldest possible.
std::size_t Shuffle::Age(const std::string& artist) const {
  const auto it = std::find(recent_.begin(), recent_.end(), artist);
  return it == recent_.end() ? std::numeric_limits<std::size_t>::max()
                             : static_cast<std::size_t>(it - recent_.begin());
}

std::size_t Shuffle::Window(const std::vector<std::string>* roundArtists) const {
  std::size_t distinct = kMostSpacing + 1;
  if (distinct_) {
    distinct = *distinct_;
  } else if (roundArtists) {
    // A small round: its artists and the ones heard lately are all there is to space.
    std::set<std::string> artists(recent_.begin(), recent_.end());
    artists.insert(roundArtists->begin(), roundArtists->end());
    artists.erase(std::string());
    distinct = artists.size();
  }
  // One fewer than the artists there are, so that one can always fit: two artists give a window of
  // 1, a single artist gives 0.
  return distinct == 0 ? 0 : std::min(kMostSpacing, distinct - 1);
}

std::optional<std::uint32_t> Shuffle::Pick(const ArtistOf& artistOf) {
  if (round_.empty()) return std::nullopt;
  const bool whole = round_.size() <= kLookAhead;
  const std::size_t seen = std::min(round_.size(), kLookAhead);

  // A small round's artists are asked for once, for the spacing and for the choice alike.
  std::vector<std::string> artists(seen);
  std::map<std::string, std::size_t> left;  // songs left per artist, for a small round
  if (whole) {
    for (std::size_t i = 0; i < seen; ++i) {
      artists[i] = artistOf(round_[i]);
      ++left[artists[i]];
    }
  }
  const std::size_t window = Window(whole ? &artists : nullptr);
  auto fits = [&](std::size_t i) {
    const std::string& artist = artists[i];
    if (last_ && round_[i] == *last_ && round_.size() > 1) return false;
    // A window of 2 rules out ages 0 and 1. Songs without an artist are not spaced.
    return artist.empty() || Age(artist) >= window;
  };

  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < seen; ++i) {
    // In a large round artists are asked for one by one, and the first fit ends the search, which
    // spares lookups.
    if (!whole) artists[i] = artistOf(round_[i]);
    if (!fits(i)) continue;
    if (!whole) {
      chosen = i;
      break;
    }
    // The artist with most songs left goes first, or its songs would pile up at the end: three of
    // A and one of B give A B A A, not B A A A. A tie keeps the earlier place.
    if (!chosen || left[artists[i]] > left[artists[*chosen]]) chosen = i;
  }
  if (!chosen) {
    // Nothing fits: the artist heard longest ago, and not the same song twice running.
    for (std::size_t i = 0; i < seen; ++i) {
      const bool again = last_ && round_[i] == *last_ && round_.size() > 1;
      if (again) continue;
      if (!chosen || Age(artists[i]) > Age(artists[*chosen])) chosen = i;
    }
    // Reached when every place looked at holds the song just played, so a repeat is unavoidable.
    if (!chosen) chosen = 0;
  }
  const std::uint32_t song = round_[*chosen];
  round_.erase(round_.begin() + static_cast<std::ptrdiff_t>(*chosen));
  return song;
}

void Shuffle::Take(std::uint32_t song) {
  const auto it = std::find(round_.begin(), round_.end(), song);
  // Removes one place only; a loved song keeps its second.
  if (it != round_.end()) round_.erase(it);
}

void Shuffle::Played(std::uint32_t song, const std::string& artist) {
  last_ = song;
  // Newest first, which Age() relies on; the list is as long as the widest window.
  recent_.push_front(artist);
  if (recent_.size() > kMostSpacing) recent_.pop_back();
}
