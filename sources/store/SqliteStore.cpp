#include "SqliteStore.h"

#include "DatabaseLog.h"

#include <QAbstractEventDispatcher>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // 3: what the stream learns from: each play's length and why it ended (0 for the plays
    // recorded before), the shuffle's count of rounds, and when the learning was forgotten.
    "ALTER TABLE plays ADD COLUMN length_ms INTEGER NOT NULL DEFAULT -1;"
    "ALTER TABLE plays ADD COLUMN ended INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX plays_by_source ON plays(source, id);"
    "CREATE TABLE round_counts(source BLOB PRIMARY KEY, rounds INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE learning_forgotten(at_ms INTEGER NOT NULL);",
    // 4: each cached song's genres and year, and whether its row holds the album, genres and
    // year at all (0 for the rows cached before, whose tags are read again when next needed).
    "ALTER TABLE scan_cache ADD COLUMN genre TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE scan_cache ADD COLUMN year INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE scan_cache ADD COLUMN full_tags INTEGER NOT NULL DEFAULT 0;",
    // 5: the songs kept for offline play (their tags and covers), and the plays made from
    // them that their server has not been told of yet.
    "CREATE TABLE offline_songs(source BLOB NOT NULL, song BLOB NOT NULL, title TEXT NOT NULL,"
    " artist TEXT NOT NULL, cover BLOB NOT NULL, length_ms INTEGER NOT NULL, loved INTEGER NOT NULL,"
    " played_ms INTEGER NOT NULL, PRIMARY KEY(source, song)) WITHOUT ROWID;"
    "CREATE TABLE offline_scrobbles(id INTEGER PRIMARY KEY, source BLOB NOT NULL, song BLOB NOT NULL,"
    " started_ms INTEGER NOT NULL);",
};

// A round that lost at most this many songs since it was saved is saved by deleting them;
// any other change rewrites it.
constexpr std::size_t kMostRemovals = 16;

// How long a write waits for another program's lock before it is left to a retry: the same
// thread finds the next song.
constexpr int kWriteWaitMs = 250;
// The last try, as the store closes, waits longer: what it cannot write then is lost.
constexpr int kLastWaitMs = 2000;
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 30000;
// A file found damaged again and again in one run (a failing disk) is not renewed for ever.
constexpr int kMostRenewals = 3;

// What is carried out of a damaged file, table by table, with the key it is read in order
// of. The scan cache is not carried: the next scan rebuilds it.
struct Carried {
  const char* table;
  const char* columns;
  std::vector<const char*> key;
  int Count() const { return static_cast<int>(std::count(columns, columns + std::strlen(columns), ',')) + 1; }
};
const Carried kLoves{"loves", "source, song", {"source", "song"}};
const Carried kBans{"bans", "source, song", {"source", "song"}};
const Carried kRounds{"rounds", "source, pos, song", {"source", "pos"}};
const Carried kPlays{"plays", "id, source, song, title, artist, album, started_ms, played_ms, reached_end", {"id"}};
// What the learning keeps beside the plays (a file of an older schema has none of it). The
// plays are carried without their lengths and reasons, which the same older file lacks.
const Carried kRoundCounts{"round_counts", "source, rounds", {"source"}};
const Carried kForgotten{"learning_forgotten", "at_ms", {"at_ms"}};
// Plays the server was not told of yet are the listener's; the kept songs' tags come again
// from the server.
const Carried kOfflineScrobbles{"offline_scrobbles", "id, source, song, started_ms", {"id"}};

// Hands `take` each row of a table that still reads: in key order up to a damaged page, then
// from the other end back to it (rows read twice are taken twice).
void Rescue(sqlite3* from, const Carried& what, const std::function<void(const SqliteStatement&)>& take) {
  for (const char* direction : {"", " DESC"}) {
    std::string order;
    for (const char* column : what.key) order += std::string(order.empty() ? "" : ", ") + column + direction;
    SqliteStatement rows(from, std::string("SELECT ") + what.columns + " FROM " + what.table + " ORDER BY " + order);
    int code;
    while ((code = rows.Step()) == SQLITE_ROW) take(rows);
    if (code == SQLITE_DONE) return;
  }
}

QString Shown(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

std::uint64_t HashOf(const std::string& id) { return std::hash<std::string>{}(id); }

bool Succeeded(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_OK || primary == SQLITE_DONE || primary == SQLITE_ROW;
}

bool Damaged(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

QString Reason(sqlite3* db, int code) {
  const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
  const QString name = QString::fromUtf8(sqlite3_errstr(code));
  return message.isEmpty() || message == name ? name : QStringLiteral("%1: %2").arg(name, message);
}

bool Taken(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 || errno != ENOENT;
}

// Renames without ever replacing what `to` names; errno says why it did not.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot refuse to replace: looked at first.
  if (Taken(to)) {
    errno = EEXIST;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::string FileUri(const std::string& path, const char* query) {
  return "file:" + QUrl::toPercentEncoding(QByteArray::fromStdString(path), "/").toStdString() + query;
}

}  // namespace

int SqliteStore::SchemaVersion() { return static_cast<int>(std::size(kMigrations)); }

SqliteStore::SqliteStore(std::string path) : path_(std::move(path)) {
  if (QAbstractEventDispatcher::instance()) {
    retry_ = std::make_unique<QTimer>();
    retry_->setSingleShot(true);
    QObject::connect(retry_.get(), &QTimer::timeout, retry_.get(), [this] { Write(Attempt::Now); });
  }
  Open();
}

SqliteStore::~SqliteStore() {
  if (!db_ || (migrated_ && unwritten_.Empty())) return;
  Write(Attempt::Last);
  if (!db_ || unwritten_.Empty()) return;
  qCWarning(lcDatabase).noquote()
      << QStringLiteral("the database %1 took no writes up to the end (%2): %3 loves and bans, %4 plays and %5 "
                        "shuffle rounds of this run are lost")
             .arg(Shown(path_), failing_)
             .arg(unwritten_.loves.size() + unwritten_.bans.size())
             .arg(unwritten_.plays.size())
             .arg(unwritten_.rounds.size());
}

void SqliteStore::Open() {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), error);
  sqlite3* raw = nullptr;
  const int code =
      sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(raw);
  if (code != SQLITE_OK) {
    const QString why = Reason(db_.get(), code);
    if (!OpenReadOnly(why)) FallBack(QStringLiteral("cannot open it: %1").arg(why));
    return;
  }
  sqlite3_busy_timeout(db_.get(), kWriteWaitMs);
  sqlite3_extended_result_codes(db_.get(), 1);
  // The first read of the file: a file that is not a database says so here.
  int step;
  std::int64_t found = 0;
  {
    SqliteStatement version(db_.get(), "PRAGMA user_version");
    step = version.Ok() ? version.Step() : version.PrepareCode();
    if (step == SQLITE_ROW) found = version.Int(0);
  }
  if (Damaged(step)) {
    Renew(Reason(db_.get(), step));
    return;
  }
  if (step != SQLITE_ROW) {
    // A WAL file on a read-only file system: its shared-memory file cannot be made. A file
    // another program holds is not read as if it never changed.
    const QString why = Reason(db_.get(), step);
    const int primary = step & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || !OpenReadOnly(why))
      FallBack(QStringLiteral("cannot read it: %1").arg(why));
    return;
  }
  if (found > SchemaVersion()) {
    Salvage(db_.get());
    FallBack(QStringLiteral("it was written by a newer version of the program (schema %1)").arg(found));
    return;
  }
  if (sqlite3_db_readonly(db_.get(), "main") == 1) {
    Salvage(db_.get());
    FallBack(QStringLiteral("it is read-only"));
    return;
  }
  // With WAL, NORMAL keeps the file sound through a crash and spares a sync per song.
  for (const char* setting : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
    const int set = sqlite3_exec(db_.get(), setting, nullptr, nullptr, nullptr);
    if (Damaged(set)) {
      Renew(Reason(db_.get(), set));
      return;
    }
    if (set != SQLITE_OK) {
      const QString why = QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(setting), Reason(db_.get(), set));
      Salvage(db_.get());
      FallBack(why);
      return;
    }
  }
  migrated_ = found == SchemaVersion();
  if (!migrated_) Migrate();
}

bool SqliteStore::OpenReadOnly(const QString& why) {
  db_.reset();
  // With its journal, where the journal's shared memory can be had; else as a file that
  // nothing changes (it is on a read-only file system).
  for (const char* query : {"?mode=ro", "?immutable=1"}) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(FileUri(path_, query).c_str(), &raw,
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle db(raw);
    if (code != SQLITE_OK) continue;
    SqliteStatement version(db.get(), "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) continue;
    version.Reset();
    Salvage(db.get());
    FallBack(QStringLiteral("it is read-only here (%1): read as it is").arg(why));
    return true;
  }
  return false;
}

bool SqliteStore::Migrate() {
  int failedStep = 0;
  QString why;
  // The version is read again inside the write transaction: another program may have
  // migrated the file in the meantime.
  const int code = Transaction(
      [this, &failedStep] {
        std::int64_t from = 0;
        {
          SqliteStatement version(db_.get(), "PRAGMA user_version");
          const int read = version.Step();
          if (read != SQLITE_ROW) return read;
          from = version.Int(0);
        }
        for (std::int64_t step = from; step < SchemaVersion(); ++step) {
          const std::string sql =
              std::string(kMigrations[step]) + "PRAGMA user_version=" + std::to_string(step + 1) + ";";
          const int done = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr);
          if (done != SQLITE_OK) {
            failedStep = static_cast<int>(step + 1);
            return done;
          }
        }
        return static_cast<int>(SQLITE_OK);
      },
      &why);
  if (code == SQLITE_OK) {
    migrated_ = true;
    return true;
  }
  if (failedStep != 0 && !Damaged(code) && (code & 0xff) != SQLITE_BUSY && (code & 0xff) != SQLITE_FULL) {
    Salvage(db_.get());
    FallBack(QStringLiteral("migrating it to schema %1 failed: %2").arg(failedStep).arg(why));
    return false;
  }
  Check(code, "bringing its schema up to date", why);
  return false;
}

int SqliteStore::Transaction(const std::function<int()>& body, QString* why) {
  int code = sqlite3_exec(db_.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (code == SQLITE_OK) {
    code = body();
    if (Succeeded(code)) code = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
  }
  if (code == SQLITE_OK) return code;
  // The reason before the rollback replaces it.
  if (why) *why = Reason(db_.get(), code);
  if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return code;
}

bool SqliteStore::Check(int code, const char* doing, const QString& reason) {
  if (Succeeded(code)) return true;
  if (!db_) return false;
  const QString why =
      QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(doing), reason.isEmpty() ? Reason(db_.get(), code) : reason);
  if (Damaged(code)) {
    Renew(why);
  } else {
    WriteLater(why);
  }
  return false;
}

void SqliteStore::WriteLater(const QString& why) {
  if (retryMs_ == 0)
    qCInfo(lcDatabase).noquote()
        << QStringLiteral("the database %1 cannot be written now (%2): what it is told is kept and tried again")
               .arg(Shown(path_), why);
  retryMs_ = retryMs_ == 0 ? kFirstRetryMs : std::min(retryMs_ * 2, kLongestRetryMs);
  retryAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs_);
  failing_ = why;
  if (retry_) retry_->start(retryMs_);
}

void SqliteStore::Write(Attempt attempt) {
  if (!db_) return;
  // The retry comes; a timer may fire a little early, so its own attempt is not held back.
  if (attempt == Attempt::WhenDue && retryMs_ != 0 && std::chrono::steady_clock::now() < retryAt_) return;
  if (migrated_ && unwritten_.Empty()) {
    retryMs_ = 0;
    return;
  }
  const bool last = attempt == Attempt::Last;
  if (last) sqlite3_busy_timeout(db_.get(), kLastWaitMs);
  QString why;
  // A migration that fails has said why, and is tried again with the writes.
  const bool ready = migrated_ || Migrate();
  const int code = ready ? Transaction([this] { return WriteUnwritten(); }, &why) : SQLITE_OK;
  if (db_) sqlite3_busy_timeout(db_.get(), kWriteWaitMs);
  if (!ready) return;
  if (code == SQLITE_OK) {
    unwritten_ = {};
    if (retryMs_ != 0)
      qCInfo(lcDatabase).noquote() << QStringLiteral("the database %1 is written again").arg(Shown(path_));
    retryMs_ = 0;
    if (retry_) retry_->stop();
    return;
  }
  saved_.clear();  // the file is as it was before the transaction
  Check(code, "saving the listener's choices", why);
}

int SqliteStore::WriteUnwritten() {
  for (const auto& [table, marks] : {std::pair{"loves", &unwritten_.loves}, std::pair{"bans", &unwritten_.bans}}) {
    SqliteStatement add(db_.get(), std::string("INSERT OR IGNORE INTO ") + table + "(source, song) VALUES(?1, ?2)");
    SqliteStatement remove(db_.get(), std::string("DELETE FROM ") + table + " WHERE source=?1 AND song=?2");
    for (const auto& [song, on] : *marks) {
      SqliteStatement& statement = on ? add : remove;
      statement.BindBytes(1, song.source).BindBytes(2, song.id);
      const int code = statement.Run();
      statement.Reset();
      if (code != SQLITE_DONE) return code;
    }
  }
  if (!unwritten_.plays.empty()) {
    SqliteStatement insert(db_.get(),
                           "INSERT INTO plays(source, song, title, artist, album, started_ms, played_ms, reached_end,"
                           " length_ms, ended) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (const PlayRecord& play : unwritten_.plays) {
      insert.BindBytes(1, play.song.source).BindBytes(2, play.song.id);
      insert.BindText(3, play.title).BindText(4, play.artist).BindText(5, play.album);
      insert.Bind(6, play.startedAtMs).Bind(7, play.playedMs).Bind(8, play.reachedEnd ? 1 : 0);
      insert.Bind(9, play.lengthMs).Bind(10, static_cast<std::int64_t>(play.end));
      const int code = insert.Run();
      insert.Reset();
      if (code != SQLITE_DONE) return code;
    }
  }
  for (const auto& [source, remaining] : unwritten_.rounds) {
    const int code = WriteRound(source, remaining);
    if (!Succeeded(code)) return code;
  }
  if (!unwritten_.roundCounts.empty()) {
    SqliteStatement insert(db_.get(), "INSERT OR REPLACE INTO round_counts(source, rounds) VALUES(?1, ?2)");
    for (const auto& [source, rounds] : unwritten_.roundCounts) {
      insert.BindBytes(1, source).Bind(2, rounds);
      const int code = insert.Run();
      insert.Reset();
      if (code != SQLITE_DONE) return code;
    }
  }
  if (unwritten_.forgottenAt) {
    // One row: the latest forgetting.
    SqliteStatement clear(db_.get(), "DELETE FROM learning_forgotten");
    int code = clear.Run();
    if (code != SQLITE_DONE) return code;
    SqliteStatement insert(db_.get(), "INSERT INTO learning_forgotten(at_ms) VALUES(?1)");
    insert.Bind(1, *unwritten_.forgottenAt);
    code = insert.Run();
    if (code != SQLITE_DONE) return code;
  }
  return SQLITE_OK;
}

void SqliteStore::FallBack(const QString& why) {
  db_.reset();
  saved_.clear();
  // What waited for the file is this run's newest word.
  KeepInMemory(std::exchange(unwritten_, {}));
  retryMs_ = 0;
  if (retry_) retry_->stop();
  qCWarning(lcDatabase).noquote()
      << QStringLiteral("the database %1 cannot be used (%2): this run remembers nothing after it ends")
             .arg(Shown(path_), why);
}

void SqliteStore::KeepInMemory(const Unwritten& what) {
  for (const auto& [song, on] : what.loves) memory_.SetLoved(song, on);
  for (const auto& [song, on] : what.bans) memory_.SetBanned(song, on);
  for (const PlayRecord& play : what.plays) memory_.RecordPlay(play);
  for (const auto& [source, ids] : what.rounds) memory_.SaveRound(source, ids);
  for (const auto& [source, rounds] : what.roundCounts) memory_.SetRounds(source, rounds);
  if (what.forgottenAt) memory_.ForgetLearned(*what.forgottenAt);
}

void SqliteStore::Salvage(sqlite3* from, bool intoUnwritten) {
  if (!from) return;
  // Whatever still reads: a ban must hold for the rest of the run even when the file fails.
  // Into what is to be written, what the run said since stays.
  for (const bool loves : {true, false}) {
    Rescue(from, loves ? kLoves : kBans, [&](const SqliteStatement& row) {
      const SongKey key{row.Bytes(0), row.Bytes(1)};
      if (intoUnwritten) {
        (loves ? unwritten_.loves : unwritten_.bans).try_emplace(key, true);
      } else if (loves) {
        memory_.SetLoved(key, true);
      } else {
        memory_.SetBanned(key, true);
      }
    });
  }
  std::map<std::string, std::map<std::int64_t, std::string>> found;
  Rescue(from, kRounds, [&found](const SqliteStatement& row) { found[row.Bytes(0)][row.Int(1)] = row.Bytes(2); });
  for (const auto& [source, rows] : found) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const auto& [pos, id] : rows) ids.push_back(id);
    if (intoUnwritten) {
      unwritten_.rounds.try_emplace(source, std::move(ids));
    } else {
      memory_.SaveRound(source, ids);
    }
  }
}

void SqliteStore::Renew(const QString& why) {
  saved_.clear();
  migrated_ = false;
  if (++renewals_ > kMostRenewals) {
    Salvage(db_.get());
    FallBack(QStringLiteral("it is damaged again (%1)").arg(why));
    return;
  }
  // Closed as it is: a checkpoint would write into the damaged file.
  sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  db_.reset();
  const std::optional<std::string> aside = MoveAside();
  if (!aside) {
    const QString cause = QString::fromLocal8Bit(std::strerror(errno));
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteHandle damaged(raw);
    Salvage(damaged.get());
    FallBack(QStringLiteral("it is damaged (%1) and cannot be moved aside: %2").arg(why, cause));
    return;
  }
  // What the run said since stays the newest word, in memory too if no new file can be had.
  Unwritten newest = std::exchange(unwritten_, {});
  Open();
  sqlite3* raw = nullptr;
  sqlite3_open_v2(aside->c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteHandle damaged(raw);
  if (!db_) {
    Salvage(damaged.get());
    KeepInMemory(newest);
    return;
  }
  unwritten_ = std::move(newest);
  const std::int64_t carried = Carry(damaged.get());
  qCWarning(lcDatabase).noquote()
      << QStringLiteral("the database %1 is damaged (%2): kept as %3, a new one started with the %4 rows that still read")
             .arg(Shown(path_), why, Shown(*aside))
             .arg(carried);
  Write();
}

std::optional<std::string> SqliteStore::MoveAside() {
  const std::string stamp =
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss")).toStdString();
  for (int n = 1; n <= 100; ++n) {
    const std::string aside = path_ + ".damaged-" + stamp + (n > 1 ? "-" + std::to_string(n) : "");
    // The journal files go with it: a new database must not pick up the old one's log.
    if (Taken(aside) || Taken(aside + "-wal") || Taken(aside + "-shm")) continue;
    if (!MoveWithoutReplacing(path_, aside)) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
      if (Taken(path_ + suffix)) MoveWithoutReplacing(path_ + suffix, aside + suffix);
    }
    return aside;
  }
  errno = EEXIST;
  return std::nullopt;
}

std::int64_t SqliteStore::Carry(sqlite3* from) {
  std::int64_t carried = 0;
  QString why;
  const int code = Transaction(
      [this, from, &carried] {
        for (const Carried* what : {&kLoves, &kBans, &kRounds, &kPlays, &kRoundCounts, &kForgotten, &kOfflineScrobbles}) {
          std::string values;
          for (int i = 1; i <= what->Count(); ++i) values += (i > 1 ? ", ?" : "?") + std::to_string(i);
          SqliteStatement insert(db_.get(), std::string("INSERT OR IGNORE INTO ") + what->table + "(" +
                                                what->columns + ") VALUES(" + values + ")");
          int failed = SQLITE_DONE;
          Rescue(from, *what, [&](const SqliteStatement& row) {
            if (failed != SQLITE_DONE) return;
            for (int i = 0; i < what->Count(); ++i) insert.BindColumn(i + 1, row, i);
            failed = insert.Run();
            insert.Reset();
            carried += sqlite3_changes(db_.get());
          });
          if (failed != SQLITE_DONE) return failed;
        }
        return static_cast<int>(SQLITE_OK);
      },
      &why);
  if (code == SQLITE_OK) return carried;
  // The choices wait to be written with the rest; the plays are left in the damaged file.
  Salvage(from, true);
  Check(code, "carrying what still reads into the new file", why);
  return 0;
}

std::optional<bool> SqliteStore::Has(const char* table, const SongKey& song) {
  // A file found damaged is renewed, and the new one read.
  for (int tries = 0, renewed = renewals_; db_ && tries < 2; ++tries) {
    int code;
    {
      SqliteStatement query(db_.get(), std::string("SELECT 1 FROM ") + table + " WHERE source=?1 AND song=?2");
      query.BindBytes(1, song.source).BindBytes(2, song.id);
      code = query.Step();
    }
    if (Check(code, "reading the listener's choices")) return code == SQLITE_ROW;
    if (renewals_ == renewed) break;
  }
  return std::nullopt;
}

std::optional<std::set<std::string>> SqliteStore::Ids(const char* table, const std::string& source) {
  for (int tries = 0, renewed = renewals_; db_ && tries < 2; ++tries) {
    std::set<std::string> ids;
    int code;
    {
      SqliteStatement query(db_.get(), std::string("SELECT song FROM ") + table + " WHERE source=?1");
      query.BindBytes(1, source);
      while ((code = query.Step()) == SQLITE_ROW) ids.insert(query.Bytes(0));
    }
    if (Check(code, "reading the listener's choices")) return ids;
    if (renewals_ == renewed) break;
  }
  return std::nullopt;
}

namespace {

// `ids` of one source as the marks still to be written change them.
std::set<std::string> Overlaid(std::set<std::string> ids, const std::map<SongKey, bool>& marks,
                               const std::string& source) {
  for (auto it = marks.lower_bound(SongKey{source, {}}); it != marks.end() && it->first.source == source; ++it) {
    if (it->second) {
      ids.insert(it->first.id);
    } else {
      ids.erase(it->first.id);
    }
  }
  return ids;
}

}  // namespace

bool SqliteStore::IsLoved(const SongKey& song) {
  if (const auto kept = unwritten_.loves.find(song); kept != unwritten_.loves.end()) return kept->second;
  if (const auto found = Has("loves", song)) return *found;
  return memory_.IsLoved(song);
}

void SqliteStore::SetLoved(const SongKey& song, bool loved) {
  if (!db_) return memory_.SetLoved(song, loved);
  unwritten_.loves[song] = loved;
  Write();
}

bool SqliteStore::IsBanned(const SongKey& song) {
  if (const auto kept = unwritten_.bans.find(song); kept != unwritten_.bans.end()) return kept->second;
  if (const auto found = Has("bans", song)) return *found;
  return memory_.IsBanned(song);
}

void SqliteStore::SetBanned(const SongKey& song, bool banned) {
  if (!db_) return memory_.SetBanned(song, banned);
  unwritten_.bans[song] = banned;
  Write();
}

std::set<std::string> SqliteStore::BannedIds(const std::string& source) {
  auto ids = Ids("bans", source);
  return Overlaid(ids ? std::move(*ids) : memory_.BannedIds(source), unwritten_.bans, source);
}

std::set<std::string> SqliteStore::LovedIds(const std::string& source) {
  auto ids = Ids("loves", source);
  return Overlaid(ids ? std::move(*ids) : memory_.LovedIds(source), unwritten_.loves, source);
}

std::vector<BannedSong> SqliteStore::BannedSongs() {
  std::optional<std::vector<BannedSong>> read;
  if (db_) {
    // The bans keep no time of their own: the song heard last, which is most often the one
    // banned last, comes first.
    SqliteStatement query(db_.get(),
                          "SELECT b.source, b.song, p.title, p.artist FROM bans b LEFT JOIN plays p ON p.id ="
                          " (SELECT MAX(id) FROM plays WHERE source=b.source AND song=b.song)"
                          " ORDER BY p.id IS NULL, p.id DESC");
    std::vector<BannedSong> songs;
    int code;
    while ((code = query.Step()) == SQLITE_ROW)
      songs.push_back({{query.Bytes(0), query.Bytes(1)}, query.Bytes(2), query.Bytes(3)});
    if (Check(code, "reading the banned songs")) read = std::move(songs);
  }
  std::vector<BannedSong> songs = read ? std::move(*read) : memory_.BannedSongs();
  // What the file has not taken yet: bans lifted since go, bans made since come first.
  std::erase_if(songs, [this](const BannedSong& song) {
    const auto kept = unwritten_.bans.find(song.song);
    return kept != unwritten_.bans.end() && !kept->second;
  });
  for (const auto& [banned, on] : unwritten_.bans) {
    // A named reference: clang does not capture a structured binding.
    const auto& key = banned;
    if (!on || std::any_of(songs.begin(), songs.end(), [&key](const BannedSong& song) { return song.song == key; }))
      continue;
    songs.insert(songs.begin(), BannedSong{key, {}, {}});
  }
  for (BannedSong& song : songs) {
    if (!song.title.empty()) continue;
    const auto play = std::find_if(unwritten_.plays.rbegin(), unwritten_.plays.rend(),
                                   [&song](const PlayRecord& p) { return p.song == song.song; });
    if (play == unwritten_.plays.rend()) continue;
    song.title = play->title;
    song.artist = play->artist;
  }
  return songs;
}

void SqliteStore::RecordPlay(const PlayRecord& play) {
  if (!db_) return memory_.RecordPlay(play);
  unwritten_.plays.push_back(play);
  Write();
}

void SqliteStore::VisitPlays(const std::string& source, std::int64_t afterRow,
                             const std::function<void(std::int64_t row, const PlayRecord&)>& visit) {
  // Plays still waiting to be written have no row yet: they are read once the file has them.
  if (!db_) return memory_.VisitPlays(source, afterRow, visit);
  int code;
  {
    SqliteStatement query(db_.get(),
                          "SELECT id, song, artist, started_ms, played_ms, reached_end, length_ms, ended FROM plays"
                          " WHERE source=?1 AND id>?2 ORDER BY id");
    query.BindBytes(1, source).Bind(2, afterRow);
    PlayRecord play;
    play.song.source = source;
    while ((code = query.Step()) == SQLITE_ROW) {
      play.song.id = query.Bytes(1);
      play.artist = query.Bytes(2);
      play.startedAtMs = query.Int(3);
      play.playedMs = query.Int(4);
      play.reachedEnd = query.Int(5) != 0;
      play.lengthMs = query.Int(6);
      play.end = static_cast<PlayEnd>(query.Int(7));
      visit(query.Int(0), play);
    }
  }
  Check(code, "reading the plays");
}

void SqliteStore::ForgetLearned(qint64 nowMs) {
  if (!db_) return memory_.ForgetLearned(nowMs);
  unwritten_.forgottenAt = nowMs;
  Write();
}

qint64 SqliteStore::ForgottenAt() {
  if (unwritten_.forgottenAt) return *unwritten_.forgottenAt;
  if (!db_) return memory_.ForgottenAt();
  int code;
  qint64 at = 0;
  {
    SqliteStatement query(db_.get(), "SELECT max(at_ms) FROM learning_forgotten");
    code = query.Step();
    if (code == SQLITE_ROW) at = query.Int(0);
  }
  Check(code, "reading when the learning was forgotten");
  return at;
}

std::int64_t SqliteStore::Rounds(const std::string& source) {
  if (const auto kept = unwritten_.roundCounts.find(source); kept != unwritten_.roundCounts.end()) return kept->second;
  if (!db_) return memory_.Rounds(source);
  int code;
  std::int64_t rounds = 0;
  {
    SqliteStatement query(db_.get(), "SELECT rounds FROM round_counts WHERE source=?1");
    query.BindBytes(1, source);
    code = query.Step();
    if (code == SQLITE_ROW) rounds = query.Int(0);
  }
  Check(code, "reading the shuffle's rounds");
  return rounds;
}

void SqliteStore::SetRounds(const std::string& source, std::int64_t rounds) {
  if (!db_) return memory_.SetRounds(source, rounds);
  unwritten_.roundCounts[source] = rounds;
  Write();
}

std::vector<std::string> SqliteStore::LoadRound(const std::string& source) {
  std::vector<std::string> ids;
  VisitRound(source, [&ids](const std::string& id) { ids.push_back(id); });
  return ids;
}

int SqliteStore::ReadRound(const std::string& source, const std::function<void(const std::string&)>& visit) {
  SavedRound saved;
  int code;
  {
    SqliteStatement query(db_.get(), "SELECT pos, song FROM rounds WHERE source=?1 ORDER BY pos");
    query.BindBytes(1, source);
    std::string id;
    while ((code = query.Step()) == SQLITE_ROW) {
      id = query.Bytes(1);
      saved.emplace_back(HashOf(id), query.Int(0));
      visit(id);
    }
  }
  if (code == SQLITE_DONE) {
    saved.shrink_to_fit();
    saved_[source] = std::move(saved);
  }
  return code;
}

void SqliteStore::VisitRound(const std::string& source, const std::function<void(const std::string&)>& visit) {
  if (const auto kept = unwritten_.rounds.find(source); kept != unwritten_.rounds.end()) {
    for (const std::string& id : kept->second) visit(id);
    return;
  }
  bool visited = false;
  for (int tries = 0, renewed = renewals_; db_ && tries < 2 && !visited; ++tries) {
    const int code = ReadRound(source, [&](const std::string& id) {
      visited = true;
      visit(id);
    });
    if (Check(code, "reading the shuffle's round") || renewals_ == renewed) return;
  }
  if (!db_ && !visited) {
    for (const std::string& id : memory_.LoadRound(source)) visit(id);
  }
}

std::optional<std::vector<std::string>> SqliteStore::FileRound(const std::string& source) {
  std::vector<std::string> ids;
  if (!Check(ReadRound(source, [&ids](const std::string& id) { ids.push_back(id); }), "reading the shuffle's round"))
    return std::nullopt;
  return ids;
}

void SqliteStore::SaveRound(const std::string& source, const std::vector<std::string>& remaining) {
  if (!db_) return memory_.SaveRound(source, remaining);
  // Straight to the file while nothing waits: the round of a large library is not copied.
  if (migrated_ && unwritten_.Empty() && retryMs_ == 0) {
    QString why;
    const int code = Transaction([&] { return WriteRound(source, remaining); }, &why);
    if (code == SQLITE_OK) return;
    saved_.clear();
    Check(code, "saving the shuffle's round", why);
    if (!db_) return memory_.SaveRound(source, remaining);
  }
  unwritten_.rounds[source] = remaining;
  Write();
}

int SqliteStore::WriteRound(const std::string& source, const std::vector<std::string>& remaining) {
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
  if (small) {
    SqliteStatement erase(db_.get(), "DELETE FROM rounds WHERE source=?1 AND pos=?2");
    for (std::int64_t pos : removed) {
      erase.BindBytes(1, source).Bind(2, pos);
      const int code = erase.Run();
      if (code != SQLITE_DONE) return code;
      erase.Reset();
    }
  } else {
    SqliteStatement clear(db_.get(), "DELETE FROM rounds WHERE source=?1");
    clear.BindBytes(1, source);
    if (const int code = clear.Run(); code != SQLITE_DONE) return code;
    SqliteStatement insert(db_.get(), "INSERT INTO rounds(source, pos, song) VALUES(?1, ?2, ?3)");
    for (std::size_t i = 0; i < remaining.size(); ++i) {
      insert.BindBytes(1, source).Bind(2, static_cast<std::int64_t>(i)).BindBytes(3, remaining[i]);
      const int code = insert.Run();
      if (code != SQLITE_DONE) return code;
      insert.Reset();
    }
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
  return SQLITE_OK;
}


std::optional<std::string> SqliteStore::FirstOfRound(const std::string& source) {
  if (const auto kept = unwritten_.rounds.find(source); kept != unwritten_.rounds.end())
    return kept->second.empty() ? std::nullopt : std::optional<std::string>(kept->second.front());
  for (int tries = 0, renewed = renewals_; db_ && tries < 2; ++tries) {
    int code;
    std::optional<std::string> first;
    {
      SqliteStatement query(db_.get(), "SELECT song FROM rounds WHERE source=?1 ORDER BY pos LIMIT 1");
      query.BindBytes(1, source);
      code = query.Step();
      if (code == SQLITE_ROW) first = query.Bytes(0);
    }
    if (Check(code, "reading the shuffle's round")) return first;
    if (renewals_ == renewed) break;
  }
  return db_ ? std::nullopt : memory_.FirstOfRound(source);
}

void SqliteStore::TakeFromRound(const std::string& source, const std::string& id) {
  if (!db_) return memory_.TakeFromRound(source, id);
  if (migrated_ && unwritten_.Empty() && retryMs_ == 0) {
    int code;
    {
      SqliteStatement erase(db_.get(),
                            "DELETE FROM rounds WHERE source=?1 AND pos="
                            "(SELECT min(pos) FROM rounds WHERE source=?1 AND song=?2)");
      erase.BindBytes(1, source).BindBytes(2, id);
      // The saved round's copy is rebuilt from the file when next needed.
      saved_.erase(source);
      code = erase.Run();
    }
    if (Check(code, "saving the shuffle's round")) return;
    if (!db_) return memory_.TakeFromRound(source, id);
  }
  auto kept = unwritten_.rounds.find(source);
  if (kept == unwritten_.rounds.end()) {
    // The round as the file has it, kept with the pick until the file takes it. A file that
    // cannot be read either loses the pick: the song may come again in a later run's round.
    auto round = FileRound(source);
    if (!round) return;
    kept = unwritten_.rounds.emplace(source, std::move(*round)).first;
  }
  const auto it = std::find(kept->second.begin(), kept->second.end(), id);
  if (it != kept->second.end()) kept->second.erase(it);
  Write();
}

std::optional<CachedSong> SqliteStore::Find(const std::string& root, const std::string& path) {
  if (!db_) return std::nullopt;
  CachedSong song;
  int code;
  {
    SqliteStatement query(db_.get(),
                          "SELECT size, mtime_ns, title, artist, album, length_ms, cover, cover_path, genre, year, full_tags"
                          " FROM scan_cache WHERE root=?1 AND path=?2");
    query.BindBytes(1, root).BindBytes(2, path);
    code = query.Step();
    if (code == SQLITE_ROW) {
      song.size = query.Int(0);
      song.mtimeNs = query.Int(1);
      song.title = query.Bytes(2);
      song.artist = query.Bytes(3);
      song.album = query.Bytes(4);
      song.lengthMs = query.Int(5);
      const std::int64_t cover = query.Int(6);
      song.cover = cover == 1   ? CachedSong::Cover::Embedded
                   : cover == 2 ? CachedSong::Cover::File
                                : CachedSong::Cover::None;
      song.coverPath = query.Bytes(7);
      song.genre = query.Bytes(8);
      song.year = static_cast<int>(query.Int(9));
      song.fullTags = query.Int(10) != 0;
    }
  }
  if (code == SQLITE_ROW) return song;
  Check(code, "reading the scan cache");
  return std::nullopt;
}

void SqliteStore::Put(const std::string& root, const std::string& path, const CachedSong& song) {
  // The cache is neither kept in memory nor waited for: it would grow with the library, and
  // the next scan fills it again.
  if (!db_ || retryMs_ != 0) return;
  int code;
  {
    SqliteStatement insert(db_.get(),
                           "INSERT OR REPLACE INTO scan_cache(root, path, size, mtime_ns, title, artist, album,"
                           " length_ms, cover, cover_path, genre, year, full_tags)"
                           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    insert.BindBytes(1, root).BindBytes(2, path).Bind(3, song.size).Bind(4, song.mtimeNs);
    insert.BindText(5, song.title).BindText(6, song.artist).BindText(7, song.album);
    insert.Bind(8, song.lengthMs).Bind(9, static_cast<std::int64_t>(song.cover)).BindBytes(10, song.coverPath);
    insert.BindText(11, song.genre).Bind(12, std::int64_t{song.year}).Bind(13, std::int64_t{song.fullTags ? 1 : 0});
    code = insert.Run();
  }
  Check(code, "saving the scan cache");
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

void SqliteStore::KeepOfflineSong(const std::string& source, const OfflineSong& song) {
  if (db_) {
    SqliteStatement upsert(db_.get(),
                           "INSERT OR REPLACE INTO offline_songs(source, song, title, artist, cover, length_ms, loved,"
                           " played_ms) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    upsert.BindBytes(1, source).BindBytes(2, song.id).BindText(3, song.title).BindText(4, song.artist);
    upsert.BindBytes(5, song.cover).Bind(6, song.lengthMs).Bind(7, song.loved ? 1 : 0).Bind(8, song.playedAtMs);
    const int code = upsert.Ok() ? upsert.Run() : upsert.PrepareCode();
    if (Check(code, "keeping an offline song's tags")) return;
  }
  memory_.KeepOfflineSong(source, song);
}

std::vector<OfflineSong> SqliteStore::OfflineSongs(const std::string& source) {
  std::vector<OfflineSong> songs = memory_.OfflineSongs(source);
  if (!db_) return songs;
  std::set<std::string> inMemory;
  for (const OfflineSong& song : songs) inMemory.insert(song.id);
  int code;
  {
    SqliteStatement query(db_.get(),
                          "SELECT song, title, artist, cover, length_ms, loved, played_ms FROM offline_songs WHERE source=?1");
    query.BindBytes(1, source);
    while ((code = query.Step()) == SQLITE_ROW) {
      OfflineSong song{query.Bytes(0), query.Bytes(1), query.Bytes(2), query.Bytes(3), query.Int(4), query.Int(5) != 0, query.Int(6)};
      if (!inMemory.count(song.id)) songs.push_back(std::move(song));
    }
  }
  Check(code, "reading the offline songs' tags");
  return songs;
}

void SqliteStore::QueueScrobble(const std::string& source, const std::string& id, qint64 playedAtMs) {
  if (db_) {
    SqliteStatement insert(db_.get(), "INSERT INTO offline_scrobbles(source, song, started_ms) VALUES(?1, ?2, ?3)");
    insert.BindBytes(1, source).BindBytes(2, id).Bind(3, playedAtMs);
    const int code = insert.Ok() ? insert.Run() : insert.PrepareCode();
    if (Check(code, "keeping an offline play for its server")) return;
    qCWarning(lcDatabase).noquote() << "an offline play of" << QString::fromStdString(id)
                                    << "is kept for this run only: the database did not take it";
  }
  memory_.QueueScrobble(source, id, playedAtMs);
}

std::vector<PendingScrobble> SqliteStore::PendingScrobbles(const std::string& source) {
  std::vector<PendingScrobble> pending;
  if (db_) {
    int code;
    {
      SqliteStatement query(db_.get(), "SELECT id, song, started_ms FROM offline_scrobbles WHERE source=?1 ORDER BY started_ms, id");
      query.BindBytes(1, source);
      while ((code = query.Step()) == SQLITE_ROW) pending.push_back({query.Int(0), query.Bytes(1), query.Int(2)});
    }
    Check(code, "reading the offline plays");
  }
  // Those only in memory carry negative rows, apart from the file's.
  for (PendingScrobble play : memory_.PendingScrobbles(source)) {
    play.row = -play.row;
    pending.push_back(std::move(play));
  }
  std::stable_sort(pending.begin(), pending.end(),
                   [](const PendingScrobble& a, const PendingScrobble& b) { return a.playedAtMs < b.playedAtMs; });
  return pending;
}

void SqliteStore::ScrobbleSent(std::int64_t row) {
  if (row < 0) return memory_.ScrobbleSent(-row);
  if (!db_) return;
  SqliteStatement remove(db_.get(), "DELETE FROM offline_scrobbles WHERE id=?1");
  remove.Bind(1, row);
  Check(remove.Ok() ? remove.Run() : remove.PrepareCode(), "forgetting an offline play its server took");
}

void SqliteStore::ForgetOfflineSongsBut(const std::string& source, const std::set<std::string>& kept) {
  memory_.ForgetOfflineSongsBut(source, kept);
  if (!db_) return;
  std::vector<std::string> gone;
  int code;
  {
    SqliteStatement query(db_.get(), "SELECT song FROM offline_songs WHERE source=?1");
    query.BindBytes(1, source);
    while ((code = query.Step()) == SQLITE_ROW) {
      std::string id = query.Bytes(0);
      if (!kept.count(id)) gone.push_back(std::move(id));
    }
  }
  if (!Check(code, "reading the offline songs' tags") || gone.empty()) return;
  QString why;
  const int done = Transaction(
      [&] {
        SqliteStatement remove(db_.get(), "DELETE FROM offline_songs WHERE source=?1 AND song=?2");
        for (const std::string& id : gone) {
          remove.BindBytes(1, source).BindBytes(2, id);
          const int step = remove.Run();
          if (step != SQLITE_DONE) return step;
          remove.Reset();
        }
        return static_cast<int>(SQLITE_OK);
      },
      &why);
  Check(done, "forgetting the tags of songs no longer kept", why);
}
