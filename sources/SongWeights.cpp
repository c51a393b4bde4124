#include "SongWeights.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kEarlyMs = 30'000;
// The most either penalty reaches: the floor's, 2^-3.
constexpr double kMostPenalty = 3;

}  // namespace

std::optional<Verdict> VerdictOf(const PlayRecord& play) {
  switch (play.end) {
    case PlayEnd::MediaError:
    case PlayEnd::Switched:
    case PlayEnd::Banned:
      return std::nullopt;
    case PlayEnd::Unknown:
      // Recorded before the reason was kept: a skip cannot be told from a media error.
      return play.reachedEnd ? std::optional(Verdict::Listen) : std::nullopt;
    case PlayEnd::Ended:
      return Verdict::Listen;
    case PlayEnd::Left:
    case PlayEnd::Back:
      break;
  }
  const bool known = play.lengthMs > 0;
  if (play.reachedEnd || (known && play.playedMs * 5 >= play.lengthMs * 4)) return Verdict::Listen;
  if (play.end == PlayEnd::Back) return std::nullopt;
  if (play.playedMs < kEarlyMs && (!known || play.playedMs * 2 < play.lengthMs)) return Verdict::Skip;
  return std::nullopt;
}

double SongWeights::Penalty::At(qint64 nowMs) const {
  if (value <= 0) return 0;
  const double age = static_cast<double>(std::max<qint64>(0, nowMs - atMs));
  return value * std::exp2(-age / static_cast<double>(kHalfLifeMs));
}

void SongWeights::Penalty::Change(double by, qint64 nowMs) {
  value = std::clamp(At(nowMs) + by, 0.0, kMostPenalty);
  atMs = std::max(atMs, nowMs);
}

void SongWeights::Add(const PlayRecord& play) {
  const std::optional<Verdict> verdict = VerdictOf(play);
  if (!verdict) return;
  const qint64 at = play.startedAtMs + std::max<qint64>(0, play.playedMs);
  if (*verdict == Verdict::Skip) {
    songs_[play.song.id].Change(+1, at);
    if (play.artist.empty()) return;
    Artist& artist = artists_[play.artist];
    artist.skipped.insert(play.song.id);
    if (artist.skipped.size() >= kSkippedSongsForArtist) artist.penalty.Change(+1, at);
    return;
  }
  // A listen: only what was learned already is lifted, so nothing is kept for a song or an
  // artist never skipped.
  if (const auto it = songs_.find(play.song.id); it != songs_.end()) it->second.Change(-1, at);
  if (const auto it = artists_.find(play.artist); it != artists_.end()) {
    it->second.skipped.clear();
    it->second.penalty.Change(-1, at);
  }
}

void SongWeights::CatchUp(ListenerStore& store, const std::string& source) {
  const qint64 forgotten = store.ForgottenAt();
  if (forgotten != forgottenAt_) {
    forgottenAt_ = forgotten;
    Clear();
    playsRead_ = 0;
  }
  store.VisitPlays(source, playsRead_, [this](std::int64_t row, const PlayRecord& play) {
    playsRead_ = row;
    if (play.startedAtMs >= forgottenAt_) Add(play);
  });
}

std::vector<std::size_t> WeightedSample(const std::vector<double>& weights, std::size_t count, std::mt19937& random) {
  // Each position's key is u^(1/w) for a uniform u; the largest keys are a sample in
  // proportion to the weights (Efraimidis and Spirakis), taken in the order of their keys.
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::pair<double, std::size_t>> keyed;
  keyed.reserve(weights.size());
  for (std::size_t i = 0; i < weights.size(); ++i)
    if (weights[i] > 0) keyed.emplace_back(std::log(uniform(random)) / weights[i], i);
  const std::size_t taken = std::min(count, keyed.size());
  std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(taken), keyed.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> sample;
  sample.reserve(taken);
  for (std::size_t i = 0; i < taken; ++i) sample.push_back(keyed[i].second);
  return sample;
}

double SongWeights::Weight(std::string_view id, std::string_view artist, qint64 nowMs) const {
  double penalty = 0;
  // Heterogeneous lookup needs C++20's transparent hashing; a copy of the key is cheap beside
  // reading a song's tags.
  if (!songs_.empty())
    if (const auto it = songs_.find(std::string(id)); it != songs_.end()) penalty += it->second.At(nowMs);
  if (!artist.empty() && !artists_.empty())
    if (const auto it = artists_.find(std::string(artist)); it != artists_.end())
      penalty += it->second.penalty.At(nowMs);
  return std::max(kLowestWeight, std::exp2(-penalty));
}

void SongWeights::Clear() {
  songs_.clear();
  artists_.clear();
}

double WeightFrom(const std::vector<PlayRecord>& plays, std::string_view id, std::string_view artist, qint64 nowMs) {
  SongWeights weights;
  for (const PlayRecord& play : plays) weights.Add(play);
  return weights.Weight(id, artist, nowMs);
}

int RoundPeriod(double share) {
  if (share >= 1) return 1;
  // The nearest power of two, on a log scale: 0.75 is 1, 0.6 is 1/2.
  const int k = std::clamp(static_cast<int>(std::lround(-std::log2(std::max(share, 1e-9)))), 0, 3);
  return 1 << k;
}

bool ComesInRound(std::int64_t round, std::uint64_t songHash, double share) {
  const auto period = static_cast<std::uint64_t>(RoundPeriod(share));
  return (static_cast<std::uint64_t>(round) + songHash) % period == 0;
}

std::uint64_t StableHash(std::string_view id) {
  // FNV-1a, 64 bits.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : id) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}
