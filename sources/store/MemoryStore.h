/*
 * Keeps its state in standard containers, without locks, so calls on one object must not overlap.
 * VisitRound, FirstOfRound and TakeFromRound are the base class's, built on LoadRound and
 * SaveRound, and so copy the whole round. A source never seen reads as empty or 0.
 */
#pragma once

#include "ListenerStore.h"

#include <map>

// A store that keeps everything in memory for one run: the fallback when the database
// cannot be used, and the store of tests.
class MemoryStore : public ListenerStore {
 public:
  bool IsLoved(const SongKey& song) override;
  void SetLoved(const SongKey& song, bool loved) override;
  bool IsBanned(const SongKey& song) override;
  void SetBanned(const SongKey& song, bool banned) override;
  std::set<std::string> BannedIds(const std::string& source) override;
  std::set<std::string> LovedIds(const std::string& source) override;
  std::vector<BannedSong> BannedSongs() override;
  void RecordPlay(const PlayRecord& play) override;
  std::vector<std::string> LoadRound(const std::string& source) override;
  void SaveRound(const std::string& source, const std::vector<std::string>& remaining) override;

  void VisitPlays(const std::string& source, std::int64_t afterRow,
                  const std::function<void(std::int64_t row, const PlayRecord&)>& visit) override;
  void ForgetLearned(qint64 nowMs) override { forgottenAt_ = nowMs; }
  qint64 ForgottenAt() override { return forgottenAt_; }
  std::int64_t Rounds(const std::string& source) override;
  void SetRounds(const std::string& source, std::int64_t rounds) override { roundCounts_[source] = rounds; }

  void KeepOfflineSong(const std::string& source, const OfflineSong& song) override { offline_[source][song.id] = song; }
  std::vector<OfflineSong> OfflineSongs(const std::string& source) override;
  void ForgetOfflineSongsBut(const std::string& source, const std::set<std::string>& kept) override {
    // An empty `kept` drops every song of the source. For an unknown source operator[] adds an
    // empty map, which OfflineSongs reads as no songs.
    std::erase_if(offline_[source], [&kept](const auto& entry) { return kept.count(entry.first) == 0; });
  }
  void QueueScrobble(const std::string& source, const std::string& id, qint64 playedAtMs) override;
  std::vector<PendingScrobble> PendingScrobbles(const std::string& source) override;
  void ScrobbleSent(std::int64_t row) override { scrobbles_.erase(row); }

  const std::vector<PlayRecord>& Plays() const { return plays_; }

 private:
  std::set<SongKey> loved_;
  std::set<SongKey> banned_;
  std::vector<SongKey> banOrder_;  // oldest first
  // Only appended to: a play's index plus 1 is the row VisitPlays reports, so removing or
  // reordering plays would shift the rows callers remember.
  std::vector<PlayRecord> plays_;
  std::map<std::string, std::vector<std::string>> rounds_;
  std::map<std::string, std::int64_t> roundCounts_;
  qint64 forgottenAt_ = 0;
  std::map<std::string, std::map<std::string, OfflineSong>> offline_;
  std::map<std::int64_t, std::pair<std::string, PendingScrobble>> scrobbles_;  // by row: in order
  // The last row given out. Counting here, not by the map's size, keeps a sent play's row from
  // being given to another.
  std::int64_t lastScrobble_ = 0;
};
