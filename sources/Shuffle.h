#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

// The order of a round of songs (indices into the caller's list): every song of the round
// once, loved songs twice, and artists spaced out. The next song's artist is none of the
// last min(3, distinct artists - 1) songs' artists whenever the songs left in the round allow
// it; when none does, the song whose artist was heard longest ago comes. A song without an
// artist never counts as a repeat.
//
// Artists are asked for lazily (the caller may have to read a file's tags): a large round
// looks ahead only until a song fits, a small one looks at all its songs and takes from the
// artist with the most songs left, so that the round does not end in a clump.
class Shuffle {
 public:
  using ArtistOf = std::function<std::string(std::uint32_t song)>;

  // Rounds of at most this many songs are looked at whole at each pick.
  static constexpr std::size_t kLookAhead = 64;

  // A new round of `songs`, with each of `loved` (a subset of it) twice, in random order.
  void NewRound(const std::vector<std::uint32_t>& songs, const std::vector<std::uint32_t>& loved,
                std::mt19937& random);
  // Carries on with a round saved earlier, in its order.
  void Resume(std::vector<std::uint32_t> remaining) { round_ = std::move(remaining); }

  bool Empty() const { return round_.empty(); }
  const std::vector<std::uint32_t>& Remaining() const { return round_; }

  // Takes the next song off the round; nothing when the round is over.
  std::optional<std::uint32_t> Pick(const ArtistOf& artistOf);

  // Takes one copy of `song` out of the round, if it is there: it played another way.
  void Take(std::uint32_t song);

  // The song that played (its artist counts for the spacing of the next picks).
  void Played(std::uint32_t song, const std::string& artist);

  // How many artists the library has, when the caller knows; otherwise more than three are
  // assumed once a round is too large to look at whole.
  void SetDistinctArtists(std::size_t count) { distinct_ = count; }

 private:
  // How many of the last artists the next song's must differ from; `roundArtists`: the
  // whole round's, when it is small enough to be looked at whole.
  std::size_t Window(const std::vector<std::string>* roundArtists) const;
  // How long ago `artist` played: 0 for the last song, the largest size_t for not lately.
  std::size_t Age(const std::string& artist) const;

  std::vector<std::uint32_t> round_;
  std::deque<std::string> recent_;  // the last artists heard, the latest first
  std::optional<std::uint32_t> last_;
  std::optional<std::size_t> distinct_;
};
