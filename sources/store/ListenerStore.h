#pragma once

#include "ScanCache.h"

#include <QtGlobal>

#include <algorithm>
#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A song as the listener's database knows it: the source it came from (the source's
// Identity()) and the source's own id of it (Track::id).
struct SongKey {
  std::string source;
  std::string id;
  auto operator<=>(const SongKey&) const = default;
};

// One play of a song, as the song cycle reports it when the song is over.
struct PlayRecord {
  SongKey song;
  std::string title;   // UTF-8
  std::string artist;  // UTF-8
  std::string album;   // UTF-8
  qint64 startedAtMs = 0;  // wall clock, ms since the epoch
  qint64 playedMs = 0;
  bool reachedEnd = false;
};

// A banned song with what its last play kept of it (empty when none was kept).
struct BannedSong {
  SongKey song;
  std::string title;   // UTF-8
  std::string artist;  // UTF-8
  bool operator==(const BannedSong&) const = default;
};

// What the program remembers of its listener: plays, loves, bans and the folder shuffle's
// round. Used on the song source's worker thread only, never on the GUI thread. A store
// that cannot write (a locked, read-only or damaged file, a full disk) keeps what it is told
// in memory, and writes it when it can: callers never see a failure.
class ListenerStore {
 public:
  virtual ~ListenerStore() = default;

  virtual bool IsLoved(const SongKey& song) = 0;
  virtual void SetLoved(const SongKey& song, bool loved) = 0;
  virtual bool IsBanned(const SongKey& song) = 0;
  virtual void SetBanned(const SongKey& song, bool banned) = 0;
  // Every banned or loved song id of one source.
  virtual std::set<std::string> BannedIds(const std::string& source) = 0;
  virtual std::set<std::string> LovedIds(const std::string& source) = 0;
  // Every banned song of every source, the one heard (or banned) last first.
  virtual std::vector<BannedSong> BannedSongs() = 0;

  virtual void RecordPlay(const PlayRecord& play) = 0;

  // The folder shuffle's round: the ids still to play, in their order, so that a restart
  // carries on where the last run stopped. Empty when no round was saved.
  virtual std::vector<std::string> LoadRound(const std::string& source) = 0;
  virtual void SaveRound(const std::string& source, const std::vector<std::string>& remaining) = 0;
  // Calls `visit` with each id of the saved round, in order, without holding them all: the
  // round of a large library is long.
  virtual void VisitRound(const std::string& source, const std::function<void(const std::string&)>& visit) {
    for (const std::string& id : LoadRound(source)) visit(id);
  }
  // The saved round's next id, without reading the rest of it; none when no round was saved.
  virtual std::optional<std::string> FirstOfRound(const std::string& source) {
    std::optional<std::string> first;
    VisitRound(source, [&first](const std::string& id) {
      if (!first) first = id;
    });
    return first;
  }
  // Takes the first `id` off the saved round: what a pick saves, without writing the round
  // of a large library again.
  virtual void TakeFromRound(const std::string& source, const std::string& id) {
    std::vector<std::string> round = LoadRound(source);
    const auto it = std::find(round.begin(), round.end(), id);
    if (it == round.end()) return;
    round.erase(it);
    SaveRound(source, round);
  }

  // The folder scan's cache, or nullptr when this store keeps none.
  virtual ScanCache* Cache() { return nullptr; }
};

// Makes the store a song finder uses; it is run on the finder's worker thread.
using StoreMaker = std::function<std::unique_ptr<ListenerStore>()>;
