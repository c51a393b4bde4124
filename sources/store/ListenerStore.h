#pragma once

#include "ScanCache.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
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

// Why a song stopped playing, as the listener's database keeps it: what tells a listener's
// skip from a song cut by a media error or a switch of source. Stored as its number: values
// are only ever added.
enum class PlayEnd : int {
  Unknown = 0,     // recorded before the reason was kept
  Ended = 1,       // it played to its end
  Left = 2,        // the listener moved on (a click, Next, the menu, the tray, MPRIS)
  Back = 3,        // the listener went back
  Banned = 4,      // the listener banned it
  MediaError = 5,  // the player could not go on with it
  Switched = 6,    // the listener switched to another source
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
  qint64 lengthMs = -1;  // the song's length, -1 where the player never knew it
  PlayEnd end = PlayEnd::Unknown;
};

// A banned song with what its last play kept of it (empty when none was kept).
struct BannedSong {
  SongKey song;
  std::string title;   // UTF-8
  std::string artist;  // UTF-8
  bool operator==(const BannedSong&) const = default;
};

// A song kept for offline play, as its server described it: what the stream shows and weighs
// while the server cannot be reached.
struct OfflineSong {
  std::string id;
  std::string title;   // UTF-8
  std::string artist;  // UTF-8
  std::string cover;   // the picture's encoded bytes, empty for none
  qint64 lengthMs = -1;
  bool loved = false;
  qint64 playedAtMs = 0;  // when it was last handed out to play
  bool operator==(const OfflineSong&) const = default;
};

// A play from the offline cache that its server has not been told of yet.
struct PendingScrobble {
  std::int64_t row = 0;  // the store's own number of it
  std::string id;
  qint64 playedAtMs = 0;  // when it started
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

  // The plays of one source recorded after the row `afterRow` (0: from the first), oldest
  // first, with each one's row number; those before ForgottenAt() included.
  virtual void VisitPlays(const std::string& source, std::int64_t afterRow,
                          const std::function<void(std::int64_t row, const PlayRecord&)>& visit) = 0;
  // Makes what the plays taught about skips forgotten from now on: the plays stay recorded
  // (the learning leaves out those that started before ForgottenAt()), the loves and bans
  // stay too.
  virtual void ForgetLearned(qint64 nowMs) = 0;
  // When the learned data was last forgotten (ms since the epoch), 0 when never.
  virtual qint64 ForgottenAt() = 0;
  // How many rounds of a source's shuffle have begun: what spreads a song of a low weight
  // over the rounds, kept over a restart.
  virtual std::int64_t Rounds(const std::string& source) = 0;
  virtual void SetRounds(const std::string& source, std::int64_t rounds) = 0;

  // The songs kept for offline play of one source: one per id, written anew each time.
  virtual void KeepOfflineSong(const std::string& source, const OfflineSong& song) = 0;
  virtual std::vector<OfflineSong> OfflineSongs(const std::string& source) = 0;
  // Forgets the songs of the source whose ids are not in `kept` (their files went).
  virtual void ForgetOfflineSongsBut(const std::string& source, const std::set<std::string>& kept) = 0;
  // Plays from the offline cache, kept until the server has taken them: oldest first.
  virtual void QueueScrobble(const std::string& source, const std::string& id, qint64 playedAtMs) = 0;
  virtual std::vector<PendingScrobble> PendingScrobbles(const std::string& source) = 0;
  virtual void ScrobbleSent(std::int64_t row) = 0;

  // The folder scan's cache, or nullptr when this store keeps none.
  virtual ScanCache* Cache() { return nullptr; }
};

// Makes the store a song finder uses; it is run on the finder's worker thread.
using StoreMaker = std::function<std::unique_ptr<ListenerStore>()>;
