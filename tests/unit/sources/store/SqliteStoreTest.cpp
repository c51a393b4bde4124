#include "SqliteStore.h"

#include "DatabaseWarnings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// The number of rows `sql` counts, read by a connection of its own; -1 when it cannot read.
std::int64_t Count(const std::string& path, const std::string& sql) {
  sqlite3* raw = nullptr;
  sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqliteHandle db(raw);
  SqliteStatement query(db.get(), sql);
  return query.Step() == SQLITE_ROW ? query.Int(0) : -1;
}

// Overwrites one page of a closed database file with bytes no b-tree page starts with: the
// root page of `table`, or with `leaf` one of its leaves from the middle.
bool DamagePage(const std::string& path, const std::string& table, bool leaf) {
  std::int64_t page = -1;
  const std::int64_t size = Pragma(path, "page_size");
  {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    SqliteHandle db(raw);
    SqliteStatement query(db.get(), leaf ? "SELECT pageno FROM dbstat WHERE name=?1 AND pagetype='leaf' ORDER BY pageno"
                                         : "SELECT rootpage FROM sqlite_master WHERE name=?1");
    query.BindText(1, table);
    std::vector<std::int64_t> pages;
    while (query.Step() == SQLITE_ROW) pages.push_back(query.Int(0));
    if (pages.size() < (leaf ? 3u : 1u)) return false;
    page = pages[pages.size() / 2];
  }
  QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
  return file.open(QIODevice::ReadWrite) && file.seek((page - 1) * size) &&
         file.write(QByteArray(static_cast<int>(size), '\xa5')) == size;
}

// A small tmpfs of its own at `dir` while it lives, for a full disk or a read-only mount
// (mounting takes root or CAP_SYS_ADMIN; Error() says why it could not be made).
class Mount {
 public:
  Mount(const QString& dir, int kib) : dir_(QFile::encodeName(dir).toStdString()) {
    QDir().mkpath(dir);
    const std::string size = "size=" + std::to_string(kib) + "k";
    if (mount("tunewisp-test", dir_.c_str(), "tmpfs", 0, size.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~Mount() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  const std::string& Error() const { return error_; }
  bool ReadOnly() { return mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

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
      "INSERT INTO plays VALUES(1, CAST('folder:/music' AS BLOB), CAST('/music/y.mp3' AS BLOB), 'Y', 'Ann', '',"
      " 1000, 2000, 0);"
      "PRAGMA user_version=1;");
  DatabaseWarnings warnings;
  {
    SqliteStore store(temp.path);
    ASSERT_TRUE(store.Persistent());
    EXPECT_TRUE(store.IsBanned({kFolder, "/music/x.mp3"}));
    EXPECT_EQ(store.LoadRound(kFolder), std::vector<std::string>{"/music/y.mp3"});
    store.Cache()->Put(kFolder, "/music/x.mp3", CachedSong{});
    EXPECT_TRUE(store.Cache()->Find(kFolder, "/music/x.mp3").has_value());
    // An old play reads back, its reason and length unknown.
    std::vector<PlayRecord> plays;
    store.VisitPlays(kFolder, 0, [&plays](std::int64_t, const PlayRecord& play) { plays.push_back(play); });
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].song.id, "/music/y.mp3");
    EXPECT_EQ(plays[0].artist, "Ann");
    EXPECT_EQ(plays[0].playedMs, 2000);
    EXPECT_EQ(plays[0].lengthMs, -1);
    EXPECT_EQ(plays[0].end, PlayEnd::Unknown);
  }
  EXPECT_EQ(Pragma(temp.path, "user_version"), SqliteStore::SchemaVersion());
  EXPECT_TRUE(warnings.Lines().isEmpty()) << warnings.Lines().join('\n').toStdString();
}

// A scan cache of the third schema, which had no genres or years: its songs read back as they
// were, marked as lacking album, genres and year, and take them at their next write.
TEST(SqliteStoreTest, MigratesAScanCacheWithoutGenresAndYearsKeepingItsSongs) {
  TempDatabase temp;
  { SqliteStore(temp.path).SetLoved({kFolder, kOddPath}, true); }
  Sql(temp.path,
      "ALTER TABLE scan_cache DROP COLUMN genre; ALTER TABLE scan_cache DROP COLUMN year;"
      " ALTER TABLE scan_cache DROP COLUMN full_tags; DROP TABLE offline_songs; DROP TABLE offline_scrobbles;"
      " INSERT INTO scan_cache VALUES(CAST('/music' AS BLOB), CAST('song.mp3' AS BLOB), 10, 20, 'A', 'Ann', '',"
      " 1000, 1, CAST('' AS BLOB));"
      " PRAGMA user_version=3;");
  DatabaseWarnings warnings;
  {
    SqliteStore store(temp.path);
    ASSERT_TRUE(store.Persistent());
    EXPECT_TRUE(store.IsLoved({kFolder, kOddPath}));
    const auto old = store.Cache()->Find("/music", "song.mp3");
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->size, 10);
    EXPECT_EQ(old->mtimeNs, 20);
    EXPECT_EQ(old->title, "A");
    EXPECT_EQ(old->artist, "Ann");
    EXPECT_EQ(old->lengthMs, 1000);
    EXPECT_EQ(old->cover, CachedSong::Cover::Embedded);
    EXPECT_FALSE(old->fullTags);
    CachedSong read = *old;
    read.album = "Fields";
    read.genre = "Jazz; Bossa Nova";
    read.year = 1963;
    read.fullTags = true;
    store.Cache()->Put("/music", "song.mp3", read);
  }
  EXPECT_EQ(Pragma(temp.path, "user_version"), SqliteStore::SchemaVersion());
  const auto song = SqliteStore(temp.path).Cache()->Find("/music", "song.mp3");
  ASSERT_TRUE(song.has_value());
  EXPECT_EQ(song->title, "A");
  EXPECT_EQ(song->album, "Fields");
  EXPECT_EQ(song->genre, "Jazz; Bossa Nova");
  EXPECT_EQ(song->year, 1963);
  EXPECT_TRUE(song->fullTags);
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
                        Case{"read-only", false}}) {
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

// One damaged page, wherever the run first reaches it: the file is kept as it is under a
// dated name, what still reads of it is carried into a new file, and the run goes on
// remembering in that file.
TEST(SqliteStoreTest, DamagedPageIsMovedAsideAndWhatStillReadsIsCarriedIntoANewFile) {
  enum class Kept { All, None, Some };
  struct Case {
    const char* name;
    const char* table;
    bool leaf;
    Kept loves, bans;
    std::int64_t plays;  // in the new file, with the one recorded as the damage is found
  };
  constexpr int kBans = 600;  // many pages, so that one leaf among them can be damaged
  for (const Case& c : {Case{"the loves' root", "loves", false, Kept::None, Kept::All, 4},
                        Case{"the bans' root", "bans", false, Kept::All, Kept::None, 4},
                        Case{"a leaf of the bans", "bans", true, Kept::All, Kept::Some, 4},
                        Case{"the plays' root", "plays", false, Kept::All, Kept::All, 1}}) {
    SCOPED_TRACE(c.name);
    TempDatabase temp;
    auto ban = [](int i) { return SongKey{kFolder, "/music/banned/" + std::to_string(1000 + i) + ".mp3"}; };
    const SongKey loved{kFolder, "/music/loved.mp3"};
    {
      SqliteStore store(temp.path);
      for (int i = 0; i < kBans; ++i) store.SetBanned(ban(i), true);
      store.SetLoved(loved, true);
      for (int i = 0; i < 3; ++i) store.RecordPlay(PlayRecord{loved, "t", "a", "", i, i, true});
    }
    ASSERT_TRUE(DamagePage(temp.path, c.table, c.leaf));
    const QByteArray damaged = Contents(temp.path);
    const SongKey later{kFolder, "/music/later.mp3"};
    DatabaseWarnings warnings;
    {
      SqliteStore store(temp.path);
      // What a song finder does first: a song's marks, a source's, then a play, then a choice.
      EXPECT_EQ(store.IsBanned(ban(0)), c.bans != Kept::None);
      EXPECT_EQ(store.IsLoved(loved), c.loves == Kept::All);
      store.LovedIds(kFolder);
      store.BannedIds(kFolder);
      store.RecordPlay(PlayRecord{later, "t", "a", "", 9, 9, true});
      store.SetBanned(later, true);
      EXPECT_TRUE(store.Persistent());
      EXPECT_TRUE(store.IsBanned(later));
    }
    EXPECT_EQ(warnings.Lines().size(), 1) << warnings.Lines().join('\n').toStdString();
    // The damaged file, with its journal files beside it.
    QStringList aside = QDir(temp.dir.filePath(QStringLiteral("data")))
                            .entryList({QStringLiteral("tunewisp.db.damaged-*")}, QDir::Files);
    aside.removeIf([](const QString& name) { return name.endsWith("-wal") || name.endsWith("-shm"); });
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    EXPECT_EQ(Contents(QFile::encodeName(temp.dir.filePath("data/" + aside.front())).toStdString()), damaged);

    // The next run reads the new file.
    SqliteStore next(temp.path);
    EXPECT_TRUE(next.IsBanned(later));
    EXPECT_EQ(next.IsLoved(loved), c.loves == Kept::All);
    const std::size_t bans = next.BannedIds(kFolder).size() - 1;
    switch (c.bans) {
      case Kept::All: EXPECT_EQ(bans, std::size_t{kBans}); break;
      case Kept::None: EXPECT_EQ(bans, 0u); break;
      case Kept::Some:
        // Read from both ends up to the damaged leaf.
        EXPECT_TRUE(next.IsBanned(ban(0)));
        EXPECT_TRUE(next.IsBanned(ban(kBans - 1)));
        EXPECT_LT(bans, std::size_t{kBans});
        EXPECT_GT(bans, std::size_t{kBans} / 2);
        break;
    }
    EXPECT_EQ(Count(temp.path, "SELECT count(*) FROM plays"), c.plays);
    EXPECT_EQ(Count(temp.path, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check='ok'"), 1);
  }
}

// A second damaged file moved aside within the same second keeps the first one's name free.
TEST(SqliteStoreTest, DamagedFileMovedAsideNeverReplacesOneMovedAsideBefore) {
  TempDatabase temp;
  const QByteArray first("this is no database at all\n");
  const QByteArray second("nor is this one\n");
  ASSERT_TRUE(Write(temp.path, first.repeated(200)));
  { SqliteStore store(temp.path); }
  ASSERT_TRUE(Write(temp.path, second.repeated(200)));
  { SqliteStore store(temp.path); }
  QDir data(temp.dir.filePath(QStringLiteral("data")));
  QList<QByteArray> kept;
  for (const QString& name : data.entryList({QStringLiteral("tunewisp.db.damaged-*")}, QDir::Files))
    kept.append(Contents(QFile::encodeName(data.filePath(name)).toStdString()));
  EXPECT_EQ(kept.size(), 2);
  EXPECT_TRUE(kept.contains(first.repeated(200)));
  EXPECT_TRUE(kept.contains(second.repeated(200)));
}

// Another program holding the write lock for longer than a write waits: the choices made
// meanwhile count at once, and land in the file once it lets go, while the store is open
// or as it closes; only a lock held past the end loses them, and that is said. A file of an
// older schema held as the store opens it is brought up to date once it is let go.
TEST(SqliteStoreTest, ChoicesMadeWhileAnotherProgramHoldsTheFileAreWrittenOnceItLetsGo) {
  enum class Release { WhileOpen, AtClose, Never };
  struct Case {
    const char* name;
    Release release;
    bool firstSchema = false;
  };
  for (const Case& c : {Case{"let go while the store is open", Release::WhileOpen},
                        Case{"let go just before it closes", Release::AtClose},
                        Case{"held past its end", Release::Never},
                        Case{"a file of the first schema, held as it opens", Release::WhileOpen, true}}) {
    SCOPED_TRACE(c.name);
    TempDatabase temp;
    const SongKey unbanned{kFolder, "/music/unbanned.mp3"};
    const SongKey loved{kFolder, "/music/loved.mp3"};
    const SongKey banned{"subsonic:http://127.0.0.1:1#ann", "7"};
    { SqliteStore(temp.path).SetBanned(unbanned, true); }
    // What the later migrations added taken out again: the first schema's file.
    if (c.firstSchema)
      Sql(temp.path,
          "DROP TABLE scan_cache; DROP INDEX rounds_by_song; DROP INDEX plays_by_source;"
          " ALTER TABLE plays DROP COLUMN length_ms; ALTER TABLE plays DROP COLUMN ended;"
          " DROP TABLE round_counts; DROP TABLE learning_forgotten;"
          " DROP TABLE offline_songs; DROP TABLE offline_scrobbles; PRAGMA user_version=1");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(temp.path.c_str(), &raw), SQLITE_OK);
    SqliteHandle holder(raw);
    auto hold = [&holder] { return sqlite3_exec(holder.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr); };
    if (c.firstSchema) {
      ASSERT_EQ(hold(), SQLITE_OK);
    }
    DatabaseWarnings warnings;
    {
      SqliteStore store(temp.path);
      if (!c.firstSchema) {
        ASSERT_EQ(hold(), SQLITE_OK);
      }
      store.SetLoved(loved, true);
      store.SetBanned(banned, true);
      store.SetBanned(unbanned, false);
      store.RecordPlay(PlayRecord{loved, "t", "a", "", 1, 2, true});
      store.SaveRound(kFolder, {"a", "b", "c"});
      store.TakeFromRound(kFolder, "b");
      EXPECT_TRUE(store.IsLoved(loved));
      EXPECT_TRUE(store.IsBanned(banned));
      EXPECT_FALSE(store.IsBanned(unbanned));
      EXPECT_EQ(store.BannedIds(banned.source), std::set<std::string>{"7"});
      EXPECT_TRUE(store.BannedIds(kFolder).empty());
      EXPECT_EQ(store.BannedSongs(), (std::vector<BannedSong>{{banned, "", ""}}));
      EXPECT_EQ(store.LoadRound(kFolder), (std::vector<std::string>{"a", "c"}));
      EXPECT_EQ(store.FirstOfRound(kFolder), std::optional<std::string>("a"));
      if (c.release != Release::Never) sqlite3_exec(holder.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      if (c.release == Release::WhileOpen) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Count(temp.path, "SELECT count(*) FROM loves") == 1; }, 15000));
      }
    }
    const bool written = c.release != Release::Never;
    if (written) {
      EXPECT_TRUE(warnings.Lines().isEmpty()) << warnings.Lines().join('\n').toStdString();
    } else {
      ASSERT_EQ(warnings.Lines().size(), 1) << warnings.Lines().join('\n').toStdString();
      EXPECT_TRUE(warnings.Lines().front().contains(QStringLiteral("lost"))) << warnings.Lines().front().toStdString();
    }
    holder.reset();
    SqliteStore next(temp.path);
    EXPECT_EQ(next.IsLoved(loved), written);
    EXPECT_EQ(next.IsBanned(banned), written);
    EXPECT_EQ(next.IsBanned(unbanned), !written);
    EXPECT_EQ(next.BannedSongs(), (std::vector<BannedSong>{{written ? banned : unbanned, "", ""}}));
    EXPECT_EQ(Count(temp.path, "SELECT count(*) FROM plays"), written ? 1 : 0);
    if (c.firstSchema) {
      EXPECT_EQ(Pragma(temp.path, "user_version"), SqliteStore::SchemaVersion());
    }
    const std::vector<std::string> round = written ? std::vector<std::string>{"a", "c"} : std::vector<std::string>{};
    EXPECT_EQ(next.LoadRound(kFolder), round);
  }
}

// A disk that fills up for a moment: what could not be written is written once there is room.
TEST(SqliteStoreTest, ChoicesMadeOnAFullDiskAreWrittenOnceThereIsRoom) {
  QTemporaryDir dir;
  Mount disk(dir.filePath(QStringLiteral("disk")), 1024);
  if (!disk.Error().empty()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.Error();
  const std::string path = QFile::encodeName(dir.filePath(QStringLiteral("disk/tunewisp.db"))).toStdString();
  const QString filler = dir.filePath(QStringLiteral("disk/filler"));
  DatabaseWarnings warnings;
  {
    SqliteStore store(path);
    ASSERT_TRUE(store.Persistent());
    store.RecordPlay(PlayRecord{{kFolder, "/music/first.mp3"}, "t", "a", "", 1, 2, true});
    {
      // Every byte left taken.
      QFile fill(filler);
      ASSERT_TRUE(fill.open(QIODevice::WriteOnly));
      const QByteArray block(4096, 'x');
      while (fill.write(block) == block.size() && fill.flush()) {
      }
    }
    std::vector<SongKey> banned;
    for (int i = 0; i < 40; ++i) {
      banned.push_back({kFolder, "/music/" + std::string(200, 'b') + std::to_string(i) + ".mp3"});
      store.SetBanned(banned.back(), true);
      store.RecordPlay(PlayRecord{banned.back(), std::string(300, 't'), "a", "", i, i, false});
    }
    EXPECT_EQ(store.BannedIds(kFolder).size(), banned.size());
    ASSERT_TRUE(QFile::remove(filler));
  }
  EXPECT_TRUE(warnings.Lines().isEmpty()) << warnings.Lines().join('\n').toStdString();
  EXPECT_EQ(Count(path, "SELECT count(*) FROM bans"), 40);
  EXPECT_EQ(Count(path, "SELECT count(*) FROM plays"), 41);
}

// A WAL database on a read-only file system cannot be opened the usual way (its shared-memory
// file cannot be made): it is read as it is, and its bans and loves hold for the run.
TEST(SqliteStoreTest, DatabaseOnAReadOnlyFileSystemIsReadAndItsChoicesHoldForTheRun) {
  struct Case {
    const char* name;
    bool mount;  // a read-only mount; else a folder and file flagged immutable
  };
  for (const Case& c : {Case{"immutable folder", false}, Case{"read-only mount", true}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    std::optional<Mount> disk;
    if (c.mount) {
      disk.emplace(folder, 1024);
      if (!disk->Error().empty()) GTEST_SKIP() << "cannot mount a small file system here: " << disk->Error();
    }
    const std::string path = QFile::encodeName(folder + QStringLiteral("/tunewisp.db")).toStdString();
    const SongKey banned{kFolder, "/music/banned.mp3"};
    const SongKey loved{kFolder, "/music/loved.mp3"};
    {
      SqliteStore store(path);
      store.SetBanned(banned, true);
      store.SetLoved(loved, true);
      store.SaveRound(kFolder, {"x", "y"});
    }
    ASSERT_FALSE(QFile::exists(folder + QStringLiteral("/tunewisp.db-shm")));
    const QByteArray before = Contents(path);
    std::optional<ReadOnlyFile> file, folderFlag;
    if (c.mount) {
      ASSERT_TRUE(disk->ReadOnly());
    } else {
      file.emplace(path);
      folderFlag.emplace(QFile::encodeName(folder).toStdString());
      if (!file->Made() || !folderFlag->Made()) GTEST_SKIP() << "cannot flag files immutable here";
    }
    DatabaseWarnings warnings;
    {
      SqliteStore store(path);
      EXPECT_FALSE(store.Persistent());
      EXPECT_TRUE(store.IsBanned(banned));
      EXPECT_EQ(store.BannedIds(kFolder), std::set<std::string>{banned.id});
      EXPECT_EQ(store.LovedIds(kFolder), std::set<std::string>{loved.id});
      EXPECT_EQ(store.LoadRound(kFolder), (std::vector<std::string>{"x", "y"}));
      const SongKey later{kFolder, "/music/later.mp3"};
      store.SetBanned(later, true);
      EXPECT_TRUE(store.IsBanned(later));
    }
    ASSERT_EQ(warnings.Lines().size(), 1) << warnings.Lines().join('\n').toStdString();
    EXPECT_TRUE(warnings.Lines().front().contains(QStringLiteral("read-only"))) << warnings.Lines().front().toStdString();
    EXPECT_EQ(Contents(path), before);
  }
}

// What the stream learns from lives in the file: each play's length and reason, the shuffle's
// count of rounds, and a forgetting that hides the plays before it without deleting them.
TEST(SqliteStoreTest, KeepsWhatTheStreamLearnsFromAcrossRuns) {
  TempDatabase temp;
  const auto playAt = [](qint64 startedMs, PlayEnd end) {
    PlayRecord play;
    play.song = {kFolder, kOddPath};
    play.artist = "Ann";
    play.startedAtMs = startedMs;
    play.playedMs = 1500;
    play.lengthMs = 180'000;
    play.end = end;
    return play;
  };
  const auto read = [](ListenerStore& store, std::int64_t after) {
    std::vector<std::pair<std::int64_t, PlayRecord>> plays;
    store.VisitPlays(kFolder, after, [&plays](std::int64_t row, const PlayRecord& play) { plays.emplace_back(row, play); });
    return plays;
  };
  {
    SqliteStore store(temp.path);
    store.RecordPlay(playAt(1000, PlayEnd::Left));
    store.RecordPlay(playAt(2000, PlayEnd::MediaError));
    store.SetRounds(kFolder, 41);
    store.SetLoved({kFolder, kOddPath}, true);
  }
  SqliteStore store(temp.path);
  ASSERT_TRUE(store.Persistent());
  EXPECT_EQ(store.Rounds(kFolder), 41);
  EXPECT_EQ(store.Rounds("folder:/other"), 0);
  const auto plays = read(store, 0);
  ASSERT_EQ(plays.size(), 2u);
  EXPECT_EQ(plays[0].second.song.id, kOddPath);
  EXPECT_EQ(plays[0].second.lengthMs, 180'000);
  EXPECT_EQ(plays[0].second.end, PlayEnd::Left);
  EXPECT_EQ(plays[1].second.end, PlayEnd::MediaError);
  // Only the plays after a row, for a reader that keeps up as they come.
  ASSERT_EQ(read(store, plays[0].first).size(), 1u);
  EXPECT_TRUE(read(store, plays[1].first).empty());
  store.ForgetLearned(1500);
  EXPECT_EQ(store.ForgottenAt(), 1500);
  // Forgetting deletes no play, nor a love.
  EXPECT_EQ(read(store, 0).size(), 2u);
  EXPECT_TRUE(store.IsLoved({kFolder, kOddPath}));
  SqliteStore again(temp.path);
  EXPECT_EQ(again.ForgottenAt(), 1500);
  EXPECT_EQ(Pragma(temp.path, "user_version"), SqliteStore::SchemaVersion());
}

// What offline play keeps, across a restart: the kept songs' tags and covers (any bytes), and
// the plays the server was not told of, oldest first, until each is sent.
TEST(SqliteStoreTest, OfflineSongsAndPlaysOutliveARestartUntilForgotten) {
  TempDatabase temp;
  const std::string server = "subsonic:http://127.0.0.1:1/#ann";
  const OfflineSong a{"a", "Title A", "Artist", std::string("\x89PNG\0\xff", 6), 1000, true, 5};
  const OfflineSong b{"b", "Title B", "", "", -1, false, 6};
  {
    SqliteStore store(temp.path);
    store.KeepOfflineSong(server, a);
    store.KeepOfflineSong(server, b);
    store.KeepOfflineSong("subsonic:http://other/#ann", b);
    store.QueueScrobble(server, "b", 300);
    store.QueueScrobble(server, "a", 200);
  }
  SqliteStore store(temp.path);
  std::vector<OfflineSong> songs = store.OfflineSongs(server);
  std::sort(songs.begin(), songs.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
  EXPECT_EQ(songs, (std::vector<OfflineSong>{a, b}));
  std::vector<PendingScrobble> pending = store.PendingScrobbles(server);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].id, "a");
  EXPECT_EQ(pending[0].playedAtMs, 200);
  store.ScrobbleSent(pending[0].row);
  pending = store.PendingScrobbles(server);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, "b");
  store.ForgetOfflineSongsBut(server, {"a"});
  songs = store.OfflineSongs(server);
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].id, "a");
  EXPECT_EQ(store.OfflineSongs("subsonic:http://other/#ann").size(), 1u) << "another server's stay";
}
