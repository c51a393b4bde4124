/*
 * Answers a listener's loves, bans, plays, rounds and offline data from containers that last as
 * long as the object. The bans live in two places that SetBanned updates together: banned_ answers
 * lookups, banOrder_ keeps their order. BannedSongs walks that order and joins it with the
 * recorded plays for titles.
 */
#include "MemoryStore.h"

#include <algorithm>

namespace {

std::set<std::string> IdsOf(const std::set<SongKey>& keys, const std::string& source) {
  std::set<std::string> ids;
  // Keys sort by source, then id, and the empty id sorts first: lower_bound lands on the source's
  // first key, and its keys follow without a gap.
  for (auto it = keys.lower_bound(SongKey{source, {}}); it != keys.end() && it->source == source; ++it) {
    ids.insert(it->id);
  }
  return ids;
}

void Mark(std::set<SongKey>& keys, const SongKey& song, bool on) {
  if (on) {
    keys.insert(song);
  } else {
    keys.erase(song);
  }
}

}  // namespace

bool MemoryStore::IsLoved(const SongKey& song) { return loved_.count(song) != 0; }
void MemoryStore::SetLoved(const SongKey& song, bool loved) { Mark(loved_, song, loved); }
bool MemoryStore::IsBanned(const SongKey& song) { return banned_.count(song) != 0; }
void MemoryStore::SetBanned(const SongKey& song, bool banned) {
  // Erasing first keeps one entry per song: banning A, B, then A again leaves B, A, so BannedSongs
  // lists A first.
  std::erase(banOrder_, song);
  if (banned) banOrder_.push_back(song);
  Mark(banned_, song, banned);
}

std::vector<BannedSong> MemoryStore::BannedSongs() {
  std::vector<BannedSong> songs;
  for (auto ban = banOrder_.rbegin(); ban != banOrder_.rend(); ++ban) {
    BannedSong song{*ban, {}, {}};
    // Searched from the newest play back, so the tags are those recorded last; a banned song
    // without a play keeps both empty.
    const auto play = std::find_if(plays_.rbegin(), plays_.rend(), [&](const PlayRecord& p) { return p.song == *ban; });
    if (play != plays_.rend()) {
      song.title = play->title;
      song.artist = play->artist;
    }
    songs.push_back(std::move(song));
  }
  return songs;
}
std::set<std::string> MemoryStore::BannedIds(const std::string& source) { return IdsOf(banned_, source); }
std::set<std::string> MemoryStore::LovedIds(const std::string& source) { return IdsOf(loved_, source); }
void MemoryStore::RecordPlay(const PlayRecord& play) { plays_.push_back(play); }

std::vector<std::string> MemoryStore::LoadRound(const std::string& source) {
  const auto it = rounds_.find(source);
  return it == rounds_.end() ? std::vector<std::string>{} : it->second;
}

void MemoryStore::SaveRound(const std::string& source, const std::vector<std::string>& remaining) {
  rounds_[source] = remaining;
}

void MemoryStore::VisitPlays(const std::string& source, std::int64_t afterRow,
                             const std::function<void(std::int64_t row, const PlayRecord&)>& visit) {
  // Row numbers count from 1, as SQLite's do.
  for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(afterRow, 0)); i < plays_.size(); ++i) {
    const PlayRecord& play = plays_[i];
    // Rows count over every source, so one source's rows may have gaps. With afterRow 2 the loop
    // starts at plays_[2], which is row 3.
    if (play.song.source == source) visit(static_cast<std::int64_t>(i + 1), play);
  }
}

std::int64_t MemoryStore::Rounds(const std::string& source) {
  const auto it = roundCounts_.find(source);
  return it == roundCounts_.end() ? 0 : it->second;
}

std::vector<OfflineSong> MemoryStore::OfflineSongs(const std::string& source) {
  std::vector<OfflineSong> songs;
  if (const auto it = offline_.find(source); it != offline_.end())
    for (const auto& [id, song] : it->second) songs.push_back(song);
  return songs;
}

void MemoryStore::QueueScrobble(const std::string& source, const std::string& id, qint64 playedAtMs) {
  // Counting starts at 1: SqliteStore marks a row held in memory by negating it, which a row 0
  // would defeat.
  const std::int64_t row = ++lastScrobble_;
  scrobbles_[row] = {source, PendingScrobble{row, id, playedAtMs}};
}

std::vector<PendingScrobble> MemoryStore::PendingScrobbles(const std::string& source) {
  std::vector<PendingScrobble> pending;
  for (const auto& [row, queued] : scrobbles_)
    if (queued.first == source) pending.push_back(queued.second);
  return pending;
}
