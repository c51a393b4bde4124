#include "SqliteStore.h"

#include "DatabaseLog.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace {

// Each step brings the schema from version i to i + 1. Steps are only ever added.
constexpr std::string_view kMigrations[] = {
    // 1: plays, loves, bans and the folder shuffle's round.
    "CREATE TABLE plays(id INTEGER PRIMARY KEY, source BLOB NOT NULL, song BLOB NOT NULL,"
    " title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL, started_ms INTEGER NOT NULL,"
    " played_ms INTEGER NOT NULL, reached_end INTEGER NOT NULL);"
    "CREATE TABLE loves(source BLOB NOT NULL, song BLOB NOT NULL, PRIMARY KEY(source, song)) WITHOUT ROWID;"
    "CREATE TABLE bans(source BLOB NOT NULL, song BLOB NOT NULL, PRIMARY KEY(source, song)) WITHOUT ROWID;"
    "CREATE TABLE rounds(source BLOB NOT NULL, pos INTEGER NOT NULL, song BLOB NOT NULL,"
    " PRIMARY KEY(source, pos)) WITHOUT ROWID;",
    // 2: the folder scan's cache.
    "CREATE TABLE scan_cache(root BLOB NOT NULL, path BLOB NOT NULL, size INTEGER NOT NULL,"
    " mtime_ns INTEGER NOT NULL, title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL,"
    " length_ms INTEGER NOT NULL, cover INTEGER NOT NULL, cover_path BLOB NOT NULL,"
    " PRIMARY KEY(root, path)) WITHOUT ROWID;"
    "CREATE INDEX rounds_by_song ON rounds(source, song);",
};

// A round that lost at most this many songs since it was saved is saved by deleting them;
// any other change rewrites it.
constexpr std::size_t kMostRemovals = 16;

QString Shown(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::uint64_t HashOf(const std::string& id) { return std::hash<std::string>{}(id); }

bool Damaged(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

QString Reason(sqlite3* db, int code) {
  const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
  const QString name = QString::fromUtf8(sqlite3_errstr(code));
  return message.isEmpty() || message == name ? name : QStringLiteral("%1: %2").arg(name, message);
}

}  // namespace

int SqliteStore::SchemaVersion() { return static_cast<int>(std::size(kMigrations)); }

SqliteStore::SqliteStore(std::string path) : path_(std::move(path)) { Open(); }

void SqliteStore::Open() {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
  for (int attempt = 0; attempt < 2; ++attempt) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path_.c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(raw);
    if (code != SQLITE_OK) {
      FallBack(QStringLiteral("cannot open it: %1").arg(Reason(db_.get(), code)));
      return;
    }
    // Another program writing the file is waited for, not failed.
    sqlite3_busy_timeout(db_.get(), 5000);
    sqlite3_extended_result_codes(db_.get(), 1);
    // The first read of the file: a file that is not a database says so here.
    SqliteStatement version(db_.get(), "PRAGMA user_version");
    int step = version.Step();
    if (Damaged(step) || Damaged(version.PrepareCode())) {
      const QString why = Reason(db_.get(), version.Ok() ? step : version.PrepareCode());
      if (attempt == 0) {
        if (!MoveAside(why)) return;
        continue;
      }
    }
    if (step != SQLITE_ROW) {
      FallBack(QStringLiteral("cannot read it: %1").arg(Reason(db_.get(), step)));
      return;
    }
    const std::int64_t found = version.Int(0);
    version.Reset();
    if (found > SchemaVersion()) {
      Salvage();
      FallBack(QStringLiteral("it was written by a newer version of the program (schema %1)").arg(found));
      return;
    }
    if (sqlite3_db_readonly(db_.get(), "main") == 1) {
      Salvage();
      FallBack(QStringLiteral("it is read-only"));
      return;
    }
    if (!Fine(sqlite3_exec(db_.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), "turning WAL on"))
      return;
    // With WAL, NORMAL keeps the file sound through a crash and spares a sync per song.
    if (!Fine(sqlite3_exec(db_.get(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr), "setting synchronous"))
      return;
    Migrate();
    return;
  }
}

bool SqliteStore::Migrate() {
  // The version is read again inside the write transaction: another program may have
  // migrated the file in the meantime.
  if (!Exec("BEGIN IMMEDIATE")) return false;
  SqliteStatement version(db_.get(), "PRAGMA user_version");
  const int read = version.Step();
  if (read != SQLITE_ROW) {
    sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return Fine(read, "reading the schema version");
  }
  const std::int64_t from = version.Int(0);
  version.Reset();
  for (std::int64_t step = from; step < SchemaVersion(); ++step) {
    const std::string sql = std::string(kMigrations[step]) + "PRAGMA user_version=" + std::to_string(step + 1) + ";";
    const int code = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) {
      const QString why = Reason(db_.get(), code);
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      Salvage();
      FallBack(QStringLiteral("migrating it to schema %1 failed: %2").arg(step + 1).arg(why));
      return false;
    }
  }
  return Exec("COMMIT");
}

bool SqliteStore::Exec(const char* sql) {
  return Fine(db_ ? sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE, sql);
}

bool SqliteStore::Fine(int code, const char* doing) {
  const int primary = code & 0xff;
  if (primary == SQLITE_OK || primary == SQLITE_DONE || primary == SQLITE_ROW) return true;
  if (!db_) return false;
  const QString why = QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(doing), Reason(db_.get(), code));
  Salvage();
  FallBack(why);
  return false;
}

void SqliteStore::FallBack(const QString& why) {
  db_.reset();
  saved_.clear();
  qCWarning(lcDatabase).noquote()
      << QStringLiteral("the database %1 cannot be used (%2): this run remembers nothing after it ends")
             .arg(Shown(path_), why);
}

void SqliteStore::Salvage() {
  if (!db_) return;
  // Whatever still reads: a ban must hold for the rest of the run even when the file fails.
  for (const char* table : {"loves", "bans"}) {
    SqliteStatement rows(db_.get(), std::string("SELECT source, song FROM ") + table);
    while (rows.Step() == SQLITE_ROW) {
      const SongKey key{rows.Bytes(0), rows.Bytes(1)};
      if (table[0] == 'l') {
        memory_.SetLoved(key, true);
      } else {
        memory_.SetBanned(key, true);
      }
    }
  }
  SqliteStatement rounds(db_.get(), "SELECT source, song FROM rounds ORDER BY source, pos");
  std::map<std::string, std::vector<std::string>> found;
  while (rounds.Step() == SQLITE_ROW) found[rounds.Bytes(0)].push_back(rounds.Bytes(1));
  for (const auto& [source, ids] : found) memory_.SaveRound(source, ids);
}

bool SqliteStore::MoveAside(const QString& why) {
  db_.reset();
  const std::string stamp =
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
  const std::string aside = path_ + ".damaged-" + stamp;
  // The journal files go with it: a new database must not pick up the old one's log.
  if (std::rename(path_.c_str(), aside.c_str()) != 0) {
    FallBack(QStringLiteral("it is damaged (%1) and cannot be moved aside").arg(why));
    return false;
  }
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string from = path_ + suffix;
    const std::string to = aside + suffix;
    std::rename(from.c_str(), to.c_str());
  }
  qCWarning(lcDatabase).noquote()
      << QStringLiteral("the database %1 is damaged (%2): kept as %3, starting a new one")
             .arg(Shown(path_), why, Shown(aside));
  return true;
}

std::optional<bool> SqliteStore::Has(const char* table, const SongKey& song) {
  if (!db_) return std::nullopt;
  SqliteStatement query(db_.get(), std::string("SELECT 1 FROM ") + table + " WHERE source=?1 AND song=?2");
  query.BindBytes(1, song.source).BindBytes(2, song.id);
  const int code = query.Step();
  if (!Fine(code, "reading the listener's choices")) return std::nullopt;
  return code == SQLITE_ROW;
}

bool SqliteStore::Mark(const char* table, const SongKey& song, bool on) {
  if (!db_) return false;
  const std::string sql = on ? std::string("INSERT OR IGNORE INTO ") + table + "(source, song) VALUES(?1, ?2)"
                             : std::string("DELETE FROM ") + table + " WHERE source=?1 AND song=?2";
  SqliteStatement statement(db_.get(), sql);
  statement.BindBytes(1, song.source).BindBytes(2, song.id);
  return Fine(statement.Run(), "saving the listener's choice");
}

std::optional<std::set<std::string>> SqliteStore::Ids(const char* table, const std::string& source) {
  if (!db_) return std::nullopt;
  SqliteStatement query(db_.get(), std::string("SELECT song FROM ") + table + " WHERE source=?1");
  query.BindBytes(1, source);
  std::set<std::string> ids;
  int code;
  while ((code = query.Step()) == SQLITE_ROW) ids.insert(query.Bytes(0));
  if (!Fine(code, "reading the listener's choices")) return std::nullopt;
  return ids;
}

bool SqliteStore::IsLoved(const SongKey& song) {
  if (const auto found = Has("loves", song)) return *found;
  return memory_.IsLoved(song);
}

void SqliteStore::SetLoved(const SongKey& song, bool loved) {
  if (!Mark("loves", song, loved)) memory_.SetLoved(song, loved);
}

bool SqliteStore::IsBanned(const SongKey& song) {
  if (const auto found = Has("bans", song)) return *found;
  return memory_.IsBanned(song);
}

void SqliteStore::SetBanned(const SongKey& song, bool banned) {
  if (!Mark("bans", song, banned)) memory_.SetBanned(song, banned);
}

std::set<std::string> SqliteStore::BannedIds(const std::string& source) {
  if (auto ids = Ids("bans", source)) return std::move(*ids);
  return memory_.BannedIds(source);
}

std::set<std::string> SqliteStore::LovedIds(const std::string& source) {
  if (auto ids = Ids("loves", source)) return std::move(*ids);
  return memory_.LovedIds(source);
}

void SqliteStore::RecordPlay(const PlayRecord& play) {
  if (db_) {
    SqliteStatement insert(db_.get(),
                           "INSERT INTO plays(source, song, title, artist, album, started_ms, played_ms, reached_end)"
                           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.BindBytes(1, play.song.source).BindBytes(2, play.song.id);
    insert.BindText(3, play.title).BindText(4, play.artist).BindText(5, play.album);
    insert.Bind(6, play.startedAtMs).Bind(7, play.playedMs).Bind(8, play.reachedEnd ? 1 : 0);
    if (Fine(insert.Run(), "recording a play")) return;
  }
  memory_.RecordPlay(play);
}

std::vector<std::string> SqliteStore::LoadRound(const std::string& source) {
  std::vector<std::string> ids;
  VisitRound(source, [&ids](const std::string& id) { ids.push_back(id); });
  return ids;
}

void SqliteStore::VisitRound(const std::string& source, const std::function<void(const std::string&)>& visit) {
  if (db_) {
    SqliteStatement query(db_.get(), "SELECT pos, song FROM rounds WHERE source=?1 ORDER BY pos");
    query.BindBytes(1, source);
    SavedRound saved;
    int code;
    std::string id;
    while ((code = query.Step()) == SQLITE_ROW) {
      id = query.Bytes(1);
      saved.emplace_back(HashOf(id), query.Int(0));
      visit(id);
    }
    if (Fine(code, "reading the shuffle's round")) {
      saved.shrink_to_fit();
      saved_[source] = std::move(saved);
      return;
    }
  }
  for (const std::string& id : memory_.LoadRound(source)) visit(id);
}

void SqliteStore::SaveRound(const std::string& source, const std::vector<std::string>& remaining) {
  if (!WriteRound(source, remaining)) memory_.SaveRound(source, remaining);
}

bool SqliteStore::WriteRound(const std::string& source, const std::vector<std::string>& remaining) {
  if (!db_) return false;
  // Most saves take one song off the round: only its row is deleted, not the whole round
  // of a large library rewritten.
  std::vector<std::int64_t> removed;
  const auto known = saved_.find(source);
  bool small = known != saved_.end() && known->second.size() >= remaining.size() &&
               known->second.size() - remaining.size() <= kMostRemovals;
  if (small) {
    const SavedRound& saved = known->second;
    std::size_t j = 0;
    for (const std::string& id : remaining) {
      const std::uint64_t hash = HashOf(id);
      while (j < saved.size() && saved[j].first != hash && removed.size() <= kMostRemovals)
        removed.push_back(saved[j++].second);
      if (j == saved.size() || removed.size() > kMostRemovals) {
        small = false;
        break;
      }
      ++j;
    }
    for (; small && j < saved.size(); ++j) removed.push_back(saved[j].second);
  }
  if (!Exec("BEGIN IMMEDIATE")) return false;
  bool ok = true;
  if (small) {
    SqliteStatement erase(db_.get(), "DELETE FROM rounds WHERE source=?1 AND pos=?2");
    for (std::int64_t pos : removed) {
      erase.BindBytes(1, source).Bind(2, pos);
      ok = ok && Fine(erase.Run(), "saving the shuffle's round");
      if (!ok) break;
      erase.Reset();
    }
  } else {
    SqliteStatement clear(db_.get(), "DELETE FROM rounds WHERE source=?1");
    clear.BindBytes(1, source);
    ok = Fine(clear.Run(), "saving the shuffle's round");
    SqliteStatement insert(db_.get(), "INSERT INTO rounds(source, pos, song) VALUES(?1, ?2, ?3)");
    for (std::size_t i = 0; ok && i < remaining.size(); ++i) {
      insert.BindBytes(1, source).Bind(2, static_cast<std::int64_t>(i)).BindBytes(3, remaining[i]);
      ok = Fine(insert.Run(), "saving the shuffle's round");
      insert.Reset();
    }
  }
  if (!ok || !Exec("COMMIT")) {
    if (db_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  if (small) {
    SavedRound& saved = saved_[source];
    std::erase_if(saved, [&removed](const auto& entry) {
      return std::find(removed.begin(), removed.end(), entry.second) != removed.end();
    });
  } else {
    SavedRound saved;
    saved.reserve(remaining.size());
    for (std::size_t i = 0; i < remaining.size(); ++i)
      saved.emplace_back(HashOf(remaining[i]), static_cast<std::int64_t>(i));
    saved_[source] = std::move(saved);
  }
  return true;
}

std::optional<std::string> SqliteStore::FirstOfRound(const std::string& source) {
  if (db_) {
    SqliteStatement query(db_.get(), "SELECT song FROM rounds WHERE source=?1 ORDER BY pos LIMIT 1");
    query.BindBytes(1, source);
    const int code = query.Step();
    if (code == SQLITE_ROW) return query.Bytes(0);
    if (Fine(code, "reading the shuffle's round")) return std::nullopt;
  }
  return memory_.FirstOfRound(source);
}

void SqliteStore::TakeFromRound(const std::string& source, const std::string& id) {
  if (db_) {
    SqliteStatement erase(db_.get(),
                          "DELETE FROM rounds WHERE source=?1 AND pos="
                          "(SELECT min(pos) FROM rounds WHERE source=?1 AND song=?2)");
    erase.BindBytes(1, source).BindBytes(2, id);
    // The saved round's copy is rebuilt from the file when next needed.
    saved_.erase(source);
    if (Fine(erase.Run(), "saving the shuffle's round")) return;
  }
  memory_.TakeFromRound(source, id);
}

std::optional<CachedSong> SqliteStore::Find(const std::string& root, const std::string& path) {
  if (!db_) return std::nullopt;
  SqliteStatement query(db_.get(),
                        "SELECT size, mtime_ns, title, artist, album, length_ms, cover, cover_path"
                        " FROM scan_cache WHERE root=?1 AND path=?2");
  query.BindBytes(1, root).BindBytes(2, path);
  const int code = query.Step();
  if (code != SQLITE_ROW) {
    Fine(code, "reading the scan cache");
    return std::nullopt;
  }
  CachedSong song;
  song.size = query.Int(0);
  song.mtimeNs = query.Int(1);
  song.title = query.Bytes(2);
  song.artist = query.Bytes(3);
  song.album = query.Bytes(4);
  song.lengthMs = query.Int(5);
  const std::int64_t cover = query.Int(6);
  song.cover = cover == 1 ? CachedSong::Cover::Embedded : cover == 2 ? CachedSong::Cover::File : CachedSong::Cover::None;
  song.coverPath = query.Bytes(7);
  return song;
}

void SqliteStore::Put(const std::string& root, const std::string& path, const CachedSong& song) {
  // The cache is not kept in memory after a failure: it would grow with the library.
  if (!db_) return;
  SqliteStatement insert(db_.get(),
                         "INSERT OR REPLACE INTO scan_cache(root, path, size, mtime_ns, title, artist, album,"
                         " length_ms, cover, cover_path) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  insert.BindBytes(1, root).BindBytes(2, path).Bind(3, song.size).Bind(4, song.mtimeNs);
  insert.BindText(5, song.title).BindText(6, song.artist).BindText(7, song.album);
  insert.Bind(8, song.lengthMs).Bind(9, static_cast<std::int64_t>(song.cover)).BindBytes(10, song.coverPath);
  Fine(insert.Run(), "saving the scan cache");
}

std::string ListenerDatabasePath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string folder;
  if (data && data[0] == '/') {
    folder = data;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::string(home ? home : "") + "/.local/share";
  }
  return folder + "/tunewisp/tunewisp.db";
}

std::unique_ptr<ListenerStore> OpenListenerStore() {
  return std::make_unique<SqliteStore>(ListenerDatabasePath());
}
