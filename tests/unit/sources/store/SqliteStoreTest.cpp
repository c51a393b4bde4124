#include "SqliteStore.h"

#include "DatabaseWarnings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A path whose bytes are not UTF-8, as a file system may well hold.
const std::string kOddPath = std::string("/music/caf\xe9/song.mp3");
const std::string kFolder = "folder:/music";

struct TempDatabase {
  QTemporaryDir dir;
  std::string path = QFile::encodeName(dir.filePath(QStringLiteral("data/tunewisp.db"))).toStdString();
};

QByteArray Contents(const std::string& path) {
  QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Write(const std::string& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).path());
  QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs SQL on the file with a connection of its own, as another program would.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  SqliteHandle db(raw);
  char* error = nullptr;
  const int code = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(code, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
}

std::int64_t Pragma(const std::string& path, const std::string& name) {
  sqlite3* raw = nullptr;
  sqlite3_open(path.c_str(), &raw);
  SqliteHandle db(raw);
  SqliteStatement query(db.get(), "PRAGMA " + name);
  return query.Step() == SQLITE_ROW ? query.Int(0) : -1;
}

// Makes a file read-only even for root (which ignores permission bits): the immutable flag.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
    if (geteuid() != 0) {
      made_ = chmod(path_.c_str(), 0444) == 0;
      return;
    }
    made_ = SetImmutable(true);
  }
  ~ReadOnlyFile() {
    if (geteuid() == 0) {
      SetImmutable(false);
    } else {
      chmod(path_.c_str(), 0644);
    }
  }
  bool Made() const { return made_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
  }
  std::string path_;
  bool made_ = false;
};

}  // namespace

TEST(SqliteStoreTest, KeepsEverythingAcrossRunsInAWalFile) {
  TempDatabase temp;
  const SongKey odd{kFolder, kOddPath};
  const SongKey other{"subsonic:http://127.0.0.1:1#ann", "42"};
  CachedSong cached;
  cached.size = 1234;
  cached.mtimeNs = 5678;
  cached.title = "Tïtle";
  cached.artist = "Ärtist";
  cached.cover = CachedSong::Cover::File;
  cached.coverPath = "/music/caf\xe9/cover.jpg";
  {
    SqliteStore store(temp.path);
    ASSERT_TRUE(store.Persistent());
    store.SetLoved(odd, true);
    store.SetBanned(other, true);
    store.SetBanned(odd, true);
    store.SetBanned(odd, false);
    store.SaveRound(kFolder, {"b", kOddPath, ""});
    store.RecordPlay(PlayRecord{odd, "Tïtle", "Ärtist", "", 1000, 2000, true});
    store.Cache()->Put(kFolder, kOddPath, cached);
  }
  SqliteStore store(temp.path);
  ASSERT_TRUE(store.Persistent());
  EXPECT_TRUE(store.IsLoved(odd));
  EXPECT_FALSE(store.IsBanned(odd));
  EXPECT_TRUE(store.IsBanned(other));
  EXPECT_EQ(store.BannedIds(other.source), std::set<std::string>{"42"});
  EXPECT_EQ(store.LovedIds(kFolder), std::set<std::string>{kOddPath});
  EXPECT_TRUE(store.BannedIds(kFolder).empty());
  EXPECT_EQ(store.LoadRound(kFolder), (std::vector<std::string>{"b", kOddPath, ""}));
  EXPECT_TRUE(store.LoadRound("folder:/elsewhere").empty());
  const auto found = store.Cache()->Find(kFolder, kOddPath);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->size, 1234);
  EXPECT_EQ(found->mtimeNs, 5678);
  EXPECT_EQ(found->title, "Tïtle");
  EXPECT_EQ(found->artist, "Ärtist");
  EXPECT_EQ(found->cover, CachedSong::Cover::File);
  EXPECT_EQ(found->coverPath, cached.coverPath);
  EXPECT_FALSE(store.Cache()->Find("folder:/elsewhere", kOddPath).has_value());

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(temp.path.c_str(), &raw), SQLITE_OK);
  SqliteHandle db(raw);
  SqliteStatement mode(db.get(), "PRAGMA journal_mode");
  ASSERT_EQ(mode.Step(), SQLITE_ROW);
  EXPECT_EQ(mode.Bytes(0), "wal");
  SqliteStatement plays(db.get(), "SELECT song, title, played_ms, reached_end FROM plays");
  ASSERT_EQ(plays.Step(), SQLITE_ROW);
  EXPECT_EQ(plays.Bytes(0), kOddPath);
  EXPECT_EQ(plays.Bytes(1), "Tïtle");
  EXPECT_EQ(plays.Int(2), 2000);
  EXPECT_EQ(plays.Int(3), 1);
  EXPECT_EQ(plays.Step(), SQLITE_DONE);
}

// A round saved song by song (only the played song's row deleted) or rewritten must read
// back as it was saved, in a later run too.
TEST(SqliteStoreTest, RoundReadsBackAfterEverySave) {
  TempDatabase temp;
  const std::vector<std::vector<std::string>> saves = {
      {"a", "b", "c", "d", "e", "f"},
      {"a", "b", "d", "e", "f"},  // one taken from the middle
      {"b", "d", "e", "f"},       // from the front
      {"b", "d", "e"},            // from the end
      {"e", "d"},                 // reordered: rewritten
      {"e", "d", "x"},            // grown: rewritten
      {"d", "x"},
      {},
  };
  for (std::size_t i = 0; i < saves.size(); ++i) {
    SCOPED_TRACE(i);
    {
      SqliteStore store(temp.path);
      if (i > 0) {
      EXPECT_EQ(store.LoadRound(kFolder), saves[i - 1]);
    }
      store.SaveRound(kFolder, saves[i]);
      EXPECT_EQ(store.LoadRound(kFolder), saves[i]);
    }
    SqliteStore later(temp.path);
    EXPECT_EQ(later.LoadRound(kFolder), saves[i]);
  }
  // Many saves in one run, each one song shorter, as a shuffle makes them.
  SqliteStore store(temp.path);
  std::vector<std::string> round;
  for (int i = 0; i < 40; ++i) round.push_back("song" + std::to_string(i));
  store.SaveRound(kFolder, round);
  while (!round.empty()) {
    round.erase(round.begin() + static_cast<std::ptrdiff_t>(round.size() / 3));
    store.SaveRound(kFolder, round);
  }
  EXPECT_TRUE(SqliteStore(temp.path).LoadRound(kFolder).empty());
}

TEST(SqliteStoreTest, MigratesAFileOfTheFirstSchemaKeepingItsRows) {
  TempDatabase temp;
  ASSERT_TRUE(Write(temp.path, {}));
  // The first schema, as the first release of the database wrote it.
  Sql(temp.path,
      "CREATE TABLE plays(id INTEGER PRIMARY KEY, source BLOB NOT NULL, song BLOB NOT NULL,"
      " title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL, started_ms INTEGER NOT NULL,"
      " played_ms INTEGER NOT NULL, reached_end INTEGER NOT NULL);"
      "CREATE TABLE loves(source BLOB NOT NULL, song BLOB NOT NULL, PRIMARY KEY(source, song)) WITHOUT ROWID;"
      "CREATE TABLE bans(source BLOB NOT NULL, song BLOB NOT NULL, PRIMARY KEY(source, song)) WITHOUT ROWID;"
      "CREATE TABLE rounds(source BLOB NOT NULL, pos INTEGER NOT NULL, song BLOB NOT NULL,"
      " PRIMARY KEY(source, pos)) WITHOUT ROWID;"
      "INSERT INTO bans VALUES(CAST('folder:/music' AS BLOB), CAST('/music/x.mp3' AS BLOB));"
      "INSERT INTO rounds VALUES(CAST('folder:/music' AS BLOB), 7, CAST('/music/y.mp3' AS BLOB));"
      "PRAGMA user_version=1;");
  DatabaseWarnings warnings;
  {
    SqliteStore store(temp.path);
    ASSERT_TRUE(store.Persistent());
    EXPECT_TRUE(store.IsBanned({kFolder, "/music/x.mp3"}));
    EXPECT_EQ(store.LoadRound(kFolder), std::vector<std::string>{"/music/y.mp3"});
    store.Cache()->Put(kFolder, "/music/x.mp3", CachedSong{});
    EXPECT_TRUE(store.Cache()->Find(kFolder, "/music/x.mp3").has_value());
  }
  EXPECT_EQ(Pragma(temp.path, "user_version"), SqliteStore::SchemaVersion());
  EXPECT_TRUE(warnings.Lines().isEmpty()) << warnings.Lines().join('\n').toStdString();
}

// Files the store must not write: it plays on from memory, says so once, and leaves the file's
// bytes exactly as they were (a damaged one moved aside under a new name).
TEST(SqliteStoreTest, FileItCannotUseIsKeptAndTheRunGoesOnInMemory) {
  struct Case {
    const char* name;
    bool damaged;  // not a database: moved aside, a new one started
  };
  for (const Case& c : {Case{"not a database", true}, Case{"written by a newer version", false},
                        Case{"read-only", false}, Case{"locked by another program", false}}) {
    SCOPED_TRACE(c.name);
    TempDatabase temp;
    const std::string name = c.name;
    const SongKey banned{kFolder, "/music/banned.mp3"};
    if (c.damaged) {
      ASSERT_TRUE(Write(temp.path, QByteArray("this is no database at all, just text\n").repeated(300)));
    } else {
      { SqliteStore(temp.path).SetBanned(banned, true); }
      if (name.starts_with("written")) Sql(temp.path, "PRAGMA user_version=99");
    }
    const QByteArray before = Contents(temp.path);
    // Another program that holds the write lock for longer than the store waits.
    SqliteHandle holder;
    if (name.starts_with("locked")) {
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(temp.path.c_str(), &raw), SQLITE_OK);
      holder.reset(raw);
      ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    std::optional<ReadOnlyFile> readOnly;
    if (name == "read-only") {
      readOnly.emplace(temp.path);
      if (!readOnly->Made()) GTEST_SKIP() << "cannot make a read-only file here";
    }
    DatabaseWarnings warnings;
    {
      SqliteStore store(temp.path);
      EXPECT_EQ(store.Persistent(), c.damaged);
      // What the file held still counts for this run.
      if (!c.damaged) {
        EXPECT_TRUE(store.IsBanned(banned));
      }
      const SongKey later{kFolder, "/music/later.mp3"};
      for (int i = 0; i < 3; ++i) {
        store.SetBanned(later, true);
        store.SaveRound(kFolder, {"a", "b"});
        store.RecordPlay(PlayRecord{later, "t", "a", "", 1, 2, false});
      }
      EXPECT_TRUE(store.IsBanned(later));
      EXPECT_EQ(store.LoadRound(kFolder), (std::vector<std::string>{"a", "b"}));
    }
    EXPECT_EQ(warnings.Lines().size(), 1) << warnings.Lines().join('\n').toStdString();
    if (c.damaged) {
      const QStringList aside = QDir(temp.dir.filePath(QStringLiteral("data")))
                                    .entryList({QStringLiteral("tunewisp.db.damaged-*")}, QDir::Files);
      ASSERT_EQ(aside.size(), 1);
      EXPECT_EQ(Contents(QFile::encodeName(temp.dir.filePath("data/" + aside.front())).toStdString()), before);
      EXPECT_TRUE(SqliteStore(temp.path).IsBanned({kFolder, "/music/later.mp3"}));
    } else {
      readOnly.reset();
      holder.reset();
      EXPECT_EQ(Contents(temp.path), before);
      EXPECT_FALSE(SqliteStore(temp.path).IsBanned({kFolder, "/music/later.mp3"}));
    }
  }
}

TEST(SqliteStoreTest, TwoProgramsWritingAtOnceLoseNothing) {
  TempDatabase temp;
  { SqliteStore first(temp.path); }
  constexpr int kEach = 150;
  auto writer = [&temp](const std::string& source) {
    SqliteStore store(temp.path);
    EXPECT_TRUE(store.Persistent());
    std::vector<std::string> round;
    for (int i = 0; i < kEach; ++i) round.push_back(std::to_string(i));
    for (int i = 0; i < kEach; ++i) {
      store.SetBanned({source, std::to_string(i)}, true);
      store.RecordPlay(PlayRecord{{source, std::to_string(i)}, "t", "a", "", i, i, true});
      round.erase(round.begin());
      store.SaveRound(source, round);
    }
  };
  DatabaseWarnings warnings;
  std::thread a(writer, "folder:/a");
  std::thread b(writer, "folder:/b");
  a.join();
  b.join();
  EXPECT_TRUE(warnings.Lines().isEmpty()) << warnings.Lines().join('\n').toStdString();
  SqliteStore store(temp.path);
  EXPECT_EQ(store.BannedIds("folder:/a").size(), std::size_t{kEach});
  EXPECT_EQ(store.BannedIds("folder:/b").size(), std::size_t{kEach});
  EXPECT_TRUE(store.LoadRound("folder:/a").empty());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(temp.path.c_str(), &raw), SQLITE_OK);
  SqliteHandle db(raw);
  SqliteStatement plays(db.get(), "SELECT count(*) FROM plays");
  ASSERT_EQ(plays.Step(), SQLITE_ROW);
  EXPECT_EQ(plays.Int(0), 2 * kEach);
  SqliteStatement check(db.get(), "PRAGMA integrity_check");
  ASSERT_EQ(check.Step(), SQLITE_ROW);
  EXPECT_EQ(check.Bytes(0), "ok");
}
