#pragma once

#include "ListenerStore.h"
#include "MemoryStore.h"
#include "ScanCache.h"
#include "SqliteStatement.h"

#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The listener's database: one SQLite file in WAL mode, its schema versioned by
// PRAGMA user_version and brought up to date by numbered migrations. Nothing in it is
// deleted but what the listener takes back (a love, a ban) and what the program itself
// replaces (the shuffle's round, the scan cache).
//
// The music never stops for it, and nothing the listener chose is dropped while it can be
// kept. A write that fails for a while (another program holding the file, a full disk) is
// kept in memory, counts at once, and is tried again until the file takes it; only what is
// still unwritten when the store closes, after a last try, is lost, and that is said. A file
// that cannot be written at all (made by a newer version, read-only: then read as it is)
// makes the store keep the run's changes in memory, after saying so once. A damaged file,
// whenever the damage is found, is moved aside under a dated name that replaces nothing, and
// what still reads of it is carried into a new one; nothing else is ever removed or
// overwritten.
//
// Made and used on one thread (the song finder's worker), never on the GUI thread; retries
// run on that thread's event loop.
class SqliteStore : public ListenerStore, public ScanCache {
 public:
  // `path`: the database file as the file system spells it; its folder is made if missing.
  explicit SqliteStore(std::string path);
  // Writes what is still unwritten, with a last wait for the file.
  ~SqliteStore() override;
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  // Whether what the store is told lands in the file, now or at a retry (false once it fell
  // back to memory).
  bool Persistent() const { return db_ != nullptr; }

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
  void VisitRound(const std::string& source, const std::function<void(const std::string&)>& visit) override;
  void TakeFromRound(const std::string& source, const std::string& id) override;
  std::optional<std::string> FirstOfRound(const std::string& source) override;
  void VisitPlays(const std::string& source, std::int64_t afterRow,
                  const std::function<void(std::int64_t row, const PlayRecord&)>& visit) override;
  void ForgetLearned(qint64 nowMs) override;
  qint64 ForgottenAt() override;
  std::int64_t Rounds(const std::string& source) override;
  void SetRounds(const std::string& source, std::int64_t rounds) override;
  // Written at once; while the file does not take them, kept in memory for the run.
  void KeepOfflineSong(const std::string& source, const OfflineSong& song) override;
  std::vector<OfflineSong> OfflineSongs(const std::string& source) override;
  void ForgetOfflineSongsBut(const std::string& source, const std::set<std::string>& kept) override;
  void QueueScrobble(const std::string& source, const std::string& id, qint64 playedAtMs) override;
  std::vector<PendingScrobble> PendingScrobbles(const std::string& source) override;
  void ScrobbleSent(std::int64_t row) override;
  ScanCache* Cache() override { return this; }

  std::optional<CachedSong> Find(const std::string& root, const std::string& path) override;
  void Put(const std::string& root, const std::string& path, const CachedSong& song) override;

  // The schema this program writes; older files are migrated up to it.
  static int SchemaVersion();

 private:
  // A round as it is in the file: a hash of each id still to play with its row's place.
  using SavedRound = std::vector<std::pair<std::uint64_t, std::int64_t>>;
  // What the file has not taken yet, newest state of each: read before the file.
  struct Unwritten {
    std::map<SongKey, bool> loves, bans;
    std::vector<PlayRecord> plays;
    std::map<std::string, std::vector<std::string>> rounds;
    std::map<std::string, std::int64_t> roundCounts;
    std::optional<qint64> forgottenAt;
    bool Empty() const {
      return loves.empty() && bans.empty() && plays.empty() && rounds.empty() && roundCounts.empty() && !forgottenAt;
    }
  };

  void Open();
  // Opens the file read-only as it is (a read-only file system); false when even that fails.
  bool OpenReadOnly(const QString& why);
  bool Migrate();
  // Whether `code` is a success. A damaged file is renewed; any other failure is left to
  // the retry.
  bool Check(int code, const char* doing, const QString& reason = {});
  void FallBack(const QString& why);
  void KeepInMemory(const Unwritten& what);
  // Copies what `from` still gives of loves, bans and rounds into memory, or into what is
  // to be written.
  void Salvage(sqlite3* from, bool intoUnwritten = false);
  // The damaged file moved aside, a new one started with what still reads of the old one.
  void Renew(const QString& why);
  std::optional<std::string> MoveAside();
  // Copies what still reads of the damaged file into the new one: the rows carried.
  std::int64_t Carry(sqlite3* from);
  // When a write is tried: once the retry is due, now (the retry), or now and waiting longer
  // for the file (as the store closes).
  enum class Attempt { WhenDue, Now, Last };
  // Writes what is unwritten.
  void Write(Attempt attempt = Attempt::WhenDue);
  void WriteLater(const QString& why);
  int WriteUnwritten();
  // Runs `body` inside a write transaction: its code, or the transaction's, with `why`
  // the reason of a failure.
  int Transaction(const std::function<int()>& body, QString* why);
  std::optional<bool> Has(const char* table, const SongKey& song);
  std::optional<std::set<std::string>> Ids(const char* table, const std::string& source);
  std::optional<std::vector<std::string>> FileRound(const std::string& source);
  // Reads the saved round into `visit`, and its copy in saved_.
  int ReadRound(const std::string& source, const std::function<void(const std::string&)>& visit);
  // Inside a transaction.
  int WriteRound(const std::string& source, const std::vector<std::string>& remaining);

  std::string path_;
  SqliteHandle db_;
  bool migrated_ = false;
  int renewals_ = 0;
  MemoryStore memory_;  // everything, once the file cannot be used
  Unwritten unwritten_;
  std::map<std::string, SavedRound> saved_;
  std::unique_ptr<QTimer> retry_;  // none on a thread without an event loop
  int retryMs_ = 0;  // the wait before the next try; 0 while writes go through
  std::chrono::steady_clock::time_point retryAt_;
  QString failing_;  // why the last write failed
};

// The listener's database at $XDG_DATA_HOME/tunewisp/tunewisp.db (~/.local/share when the
// variable is unset or not absolute).
std::string ListenerDatabasePath();
// The store the program uses: the database at ListenerDatabasePath(). For a song finder's
// StoreMaker: run it on the worker thread.
std::unique_ptr<ListenerStore> OpenListenerStore();
