#pragma once

#include "ListenerStore.h"
#include "MemoryStore.h"
#include "ScanCache.h"
#include "SqliteStatement.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The listener's database: one SQLite file in WAL mode, its schema versioned by
// PRAGMA user_version and brought up to date by numbered migrations. Nothing in it is
// deleted but what the listener takes back (a love, a ban) and what the program itself
// replaces (the shuffle's round, the scan cache).
//
// The music never stops for it: a file that is corrupt, locked, read-only, made by a newer
// version or on a full disk makes the store keep everything in memory for the rest of the
// run, after saying so once. A file that is not a database, or a damaged one, is moved aside
// under a dated name and a new one started; nothing else is ever removed or overwritten.
// Writes run in transactions with a busy timeout, so two programs may share the file.
//
// Made and used on one thread (the song finder's worker), never on the GUI thread.
class SqliteStore : public ListenerStore, public ScanCache {
 public:
  // `path`: the database file as the file system spells it; its folder is made if missing.
  explicit SqliteStore(std::string path);

  // Whether what the store is told lands in the file (false once it fell back to memory).
  bool Persistent() const { return db_ != nullptr; }

  bool IsLoved(const SongKey& song) override;
  void SetLoved(const SongKey& song, bool loved) override;
  bool IsBanned(const SongKey& song) override;
  void SetBanned(const SongKey& song, bool banned) override;
  std::set<std::string> BannedIds(const std::string& source) override;
  std::set<std::string> LovedIds(const std::string& source) override;
  void RecordPlay(const PlayRecord& play) override;
  std::vector<std::string> LoadRound(const std::string& source) override;
  void SaveRound(const std::string& source, const std::vector<std::string>& remaining) override;
  void VisitRound(const std::string& source, const std::function<void(const std::string&)>& visit) override;
  void TakeFromRound(const std::string& source, const std::string& id) override;
  std::optional<std::string> FirstOfRound(const std::string& source) override;
  ScanCache* Cache() override { return this; }

  std::optional<CachedSong> Find(const std::string& root, const std::string& path) override;
  void Put(const std::string& root, const std::string& path, const CachedSong& song) override;

  // The schema this program writes; older files are migrated up to it.
  static int SchemaVersion();

 private:
  // A round as it is in the file: a hash of each id still to play with its row's place.
  using SavedRound = std::vector<std::pair<std::uint64_t, std::int64_t>>;

  void Open();
  bool Migrate();
  // Whether `code` is a success; otherwise the store falls back to memory.
  bool Fine(int code, const char* doing);
  void FallBack(const QString& why);
  // Copies what the file still gives of loves, bans and rounds into memory.
  void Salvage();
  bool MoveAside(const QString& why);
  bool Mark(const char* table, const SongKey& song, bool on);
  std::optional<bool> Has(const char* table, const SongKey& song);
  std::optional<std::set<std::string>> Ids(const char* table, const std::string& source);
  bool WriteRound(const std::string& source, const std::vector<std::string>& remaining);
  bool Exec(const char* sql);

  std::string path_;
  SqliteHandle db_;
  MemoryStore memory_;  // everything, once the file cannot be used
  std::map<std::string, SavedRound> saved_;
};

// The listener's database at $XDG_DATA_HOME/tunewisp/tunewisp.db (~/.local/share when the
// variable is unset or not absolute).
std::string ListenerDatabasePath();
// The store the program uses: the database at ListenerDatabasePath(). For a song finder's
// StoreMaker: run it on the worker thread.
std::unique_ptr<ListenerStore> OpenListenerStore();
