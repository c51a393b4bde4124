#pragma once

#include "ListenerStore.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What a play tells of the listener's liking: an early skip (left by the listener within the
// first 30 s and before half of it played), a listen (played to its end, or 80 % of it), or
// nothing (a ban, going back, a media error, a switch of source, anything between).
enum class Verdict { Skip, Listen };
std::optional<Verdict> VerdictOf(const PlayRecord& play);

// How much a song is played from what its plays and its artist's taught: 1 for a song with
// no early skips, less for one skipped, never below kLowestWeight. Skips and listens are
// taken in the order they came, and what they taught fades with age (kHalfLifeMs), so recent
// behaviour counts more than old:
// - a song: each early skip adds one to its penalty, each listen takes one off; its weight is
//   2^-penalty. One skip halves it (at most one round out), three reach the floor.
// - an artist: once three or more of their songs were skipped early with no listen to any of
//   them since, each early skip of theirs adds one to the artist's penalty, which weighs
//   every song of theirs down, songs never played too; a listen to any takes one off and
//   starts the count of songs again.
// Both penalties stop at the floor's (3), so that a listen lifts the weight at once.
class SongWeights {
 public:
  static constexpr double kLowestWeight = 1.0 / 8;
  static constexpr qint64 kHalfLifeMs = 30LL * 24 * 3600 * 1000;
  static constexpr int kSkippedSongsForArtist = 3;

  // Takes one play in; plays come oldest first.
  void Add(const PlayRecord& play);
  // Takes in the plays of `source` that the store recorded since the last call (all of them
  // again after a forgetting: those before it left out).
  void CatchUp(ListenerStore& store, const std::string& source);
  // The weight of the song `id` by `artist` at `nowMs`. 1 for a song the plays never taught
  // anything of.
  double Weight(std::string_view id, std::string_view artist, qint64 nowMs) const;
  // Whether any play taught something: without, every weight is 1.
  bool Empty() const { return songs_.empty() && artists_.empty(); }
  void Clear();

 private:
  struct Penalty {
    double value = 0;
    qint64 atMs = 0;  // when value was last changed
    double At(qint64 nowMs) const;
    void Change(double by, qint64 nowMs);
  };
  struct Artist {
    Penalty penalty;
    std::unordered_set<std::string> skipped;  // songs skipped early since the last listen
  };
  std::unordered_map<std::string, Penalty> songs_;
  std::unordered_map<std::string, Artist> artists_;
  std::int64_t playsRead_ = 0;  // the store's row of the last play taken in
  qint64 forgottenAt_ = 0;
};

// A few of `weights`' positions, taken at random in proportion to their weights without
// taking one twice: at most `count`, in the order taken.
std::vector<std::size_t> WeightedSample(const std::vector<double>& weights, std::size_t count, std::mt19937& random);

// A song's history in, its weight out: the plays (any order of songs, oldest first) of which
// those of `id` and of `artist` count. What SongWeights computes, for one song.
double WeightFrom(const std::vector<PlayRecord>& plays, std::string_view id, std::string_view artist, qint64 nowMs);

// Whether a song of `weight` comes in the shuffle's round number `round`. The weight is taken
// to the nearest of 1, 1/2, 1/4, 1/8, and a song of weight 2^-k comes in one round of each
// 2^k, which of them told by `songHash`: every song comes at least once in any 8 rounds in a
// row, whatever its weight did meanwhile, and a song of weight 1/2 misses no two rounds in a
// row. `share` above 1 (a loved song's copies) always comes.
bool ComesInRound(std::int64_t round, std::uint64_t songHash, double share);
// In one round of how many a song of `share` comes: 1, 2, 4 or 8.
int RoundPeriod(double share);

// A hash of a song's id that stays the same from run to run (the round's choice of songs
// must hold over a restart).
std::uint64_t StableHash(std::string_view id);
