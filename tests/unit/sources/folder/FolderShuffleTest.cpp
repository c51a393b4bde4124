#include "FolderSource.h"
#include "MemoryStore.h"
#include "SongFilter.h"
#include "SongWeights.h"
#include "SqliteStore.h"

#include "TestLibrary.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A store that keeps the scan cache in memory too: songs whose artists the test chooses
// without writing real tags.
class CachingStore : public MemoryStore, public ScanCache {
 public:
  ScanCache* Cache() override { return this; }
  std::optional<CachedSong> Find(const std::string& root, const std::string& path) override {
    const auto it = songs_.find(root + '/' + path);
    return it == songs_.end() ? std::nullopt : std::optional<CachedSong>(it->second);
  }
  void Put(const std::string& root, const std::string& path, const CachedSong& song) override {
    songs_[root + '/' + path] = song;
  }

 private:
  std::map<std::string, CachedSong> songs_;
};

// Writes a stand-in song file at root/relative, with what the cache says of it.
void PutStandIn(CachingStore& store, const std::string& root, const std::string& relative, CachedSong song) {
  const std::string path = root + '/' + relative;
  ASSERT_TRUE(WriteFile(QByteArray::fromStdString(path), "stand-in"));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  song.size = info.st_size;
  song.mtimeNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  store.Put(root, relative, song);
}

// A folder of stand-in song files with the artists the cache gives them: file "<artist><n>.mp3".
struct ArtistFolder {
  QTemporaryDir dir;
  CachingStore store;
  std::map<std::string, std::string> artistOf;  // path -> artist

  explicit ArtistFolder(const std::map<std::string, int>& songsPerArtist) {
    const std::string root = QFile::encodeName(QDir::cleanPath(dir.path())).toStdString();
    for (const auto& [artist, count] : songsPerArtist) {
      for (int i = 0; i < count; ++i) {
        const std::string name = artist + std::to_string(i) + ".mp3";
        CachedSong song;
        song.title = artist + std::to_string(i);
        song.artist = artist;
        PutStandIn(store, root, name, song);
        artistOf[root + '/' + name] = artist;
      }
    }
  }
  QString Root() const { return QDir::cleanPath(dir.path()); }
};

std::vector<std::string> Ids(FolderSource& source, std::size_t count) {
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) {
    const NextTrack next = source.Next();
    EXPECT_TRUE(next.found) << next.reason.toStdString();
    if (!next.found) break;
    ids.push_back(next.track.id);
  }
  return ids;
}

}  // namespace

// The next artist is none of the last min(3, artists - 1) whenever the songs left allow it,
// across the end of a round too. Each case runs many shuffles: a clump is a matter of luck.
TEST(FolderShuffleTest, ArtistsAreSpacedOut) {
  struct Case {
    std::map<std::string, int> songs;
    std::size_t spacing;  // no artist twice within this many songs in a row
  };
  const std::vector<Case> cases = {
      {{{"a", 3}, {"b", 3}, {"c", 3}}, 3},
      {{{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}, {"e", 2}}, 4},
      {{{"a", 3}, {"b", 3}}, 2},
      {{{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}, 4},
  };
  for (const Case& c : cases) {
    ArtistFolder folder(c.songs);
    SCOPED_TRACE(folder.artistOf.size());
    for (int run = 0; run < 20; ++run) {
      FolderSource source(folder.Root());
      source.UseStore(&folder.store);
      const std::vector<std::string> ids = Ids(source, 3 * folder.artistOf.size());
      ASSERT_EQ(ids.size(), 3 * folder.artistOf.size());
      for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
        for (std::size_t j = i + 1; j < std::min(ids.size(), i + c.spacing); ++j)
          ASSERT_NE(folder.artistOf[ids[i]], folder.artistOf[ids[j]]) << "songs " << i << " and " << j;
      }
      EXPECT_EQ(source.TagReads(), 0u);
    }
  }
}

// A round: every song not banned once, a loved one twice; banned ones never, and a ban made
// during the round holds at once.
TEST(FolderShuffleTest, RoundLeavesOutBannedSongsAndPlaysLovedOnesTwice) {
  ArtistFolder folder({{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}});
  FolderSource source(folder.Root());
  const std::string identity = source.Identity();
  const std::string root = QFile::encodeName(folder.Root()).toStdString();
  folder.store.SetBanned({identity, root + "/a0.mp3"}, true);
  folder.store.SetLoved({identity, root + "/b1.mp3"}, true);
  source.UseStore(&folder.store);
  // The first song, then a ban during the round on another song still to come.
  const std::vector<std::string> opening = Ids(source, 1);
  ASSERT_EQ(opening.size(), 1u);
  std::string late;
  for (const char* name : {"/c0.mp3", "/c1.mp3"})
    if (opening[0] != root + name) late = root + name;
  folder.store.SetBanned({identity, late}, true);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> ids = Ids(source, round == 0 ? 6 : 7);
    if (round == 0) ids.insert(ids.begin(), opening[0]);
    std::map<std::string, int> times;
    for (const std::string& id : ids) ++times[id];
    EXPECT_EQ(times.count(root + "/a0.mp3"), 0u);
    EXPECT_EQ(times.count(late), 0u);
    EXPECT_EQ(times[root + "/b1.mp3"], 2);
    for (const char* once : {"/a1.mp3", "/b0.mp3", "/c0.mp3", "/c1.mp3", "/d0.mp3", "/d1.mp3"})
      if (root + once != late) {
        EXPECT_EQ(times[root + once], 1) << once;
      }
  }
}

// A restart carries the round on where it stopped: a new source on the same database file.
TEST(FolderShuffleTest, RoundCarriesOnAfterARestart) {
  ArtistFolder folder({{"a", 3}, {"b", 3}, {"c", 3}});
  QTemporaryDir data;
  const std::string database = QFile::encodeName(data.filePath("tunewisp.db")).toStdString();
  std::vector<std::string> first;
  {
    SqliteStore store(database);
    FolderSource source(folder.Root());
    source.UseStore(&store);
    first = Ids(source, 4);
  }
  SqliteStore store(database);
  FolderSource source(folder.Root());
  source.UseStore(&store);
  const std::vector<std::string> rest = Ids(source, 5);
  std::multiset<std::string> all(first.begin(), first.end());
  all.insert(rest.begin(), rest.end());
  std::set<std::string> expected;
  for (const auto& [path, artist] : folder.artistOf) expected.insert(path);
  EXPECT_EQ(all, std::multiset<std::string>(expected.begin(), expected.end()));
  // And then a new round of all nine.
  const std::vector<std::string> next = Ids(source, 9);
  EXPECT_EQ(std::set<std::string>(next.begin(), next.end()), expected);
}

// A restart plays the saved round's next song from the cache before the folder is scanned
// again; the scan follows once that song plays, and the round carries on without it, its
// artist counted. A next song that is banned or gone since is left to the scan.
TEST(FolderShuffleTest, ARestartPlaysTheRoundsNextSongBeforeTheScan) {
  enum class Front { AsSaved, Banned, Gone };
  for (const Front front : {Front::AsSaved, Front::Banned, Front::Gone}) {
    SCOPED_TRACE(static_cast<int>(front));
    ArtistFolder folder({{"a", 4}, {"b", 2}});
    const std::string root = QFile::encodeName(folder.Root()).toStdString();
    // The round as an earlier run left it: a's songs first, so that only the first song's
    // artist, counted, keeps the next one from being a's too.
    std::vector<std::string> round;
    for (const char* name : {"a0", "a1", "a2", "a3", "b0", "b1"}) round.push_back(root + '/' + name + ".mp3");
    QTemporaryDir data;
    const std::string database = QFile::encodeName(data.filePath("tunewisp.db")).toStdString();
    {
      SqliteStore store(database);
      for (const auto& [path, artist] : folder.artistOf) {
        const std::string relative = path.substr(root.size() + 1);
        store.Cache()->Put(root, relative, *folder.store.Find(root, relative));
      }
      const std::string identity = FolderSource(folder.Root()).Identity();
      store.SaveRound(identity, round);
      if (front == Front::Banned) store.SetBanned({identity, round[0]}, true);
    }
    if (front == Front::Gone) {
      ASSERT_TRUE(QFile::remove(QString::fromStdString(round[0])));
    }
    SqliteStore store(database);
    FolderSource source(folder.Root());
    source.UseStore(&store);
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    // Found before any scan, or by the scan as ever.
    EXPECT_EQ(source.Scans(), front == Front::AsSaved ? 0u : 1u);
    source.Started(next.track);
    std::vector<std::string> played = Ids(source, front == Front::AsSaved ? 5 : 4);
    played.insert(played.begin(), next.track.id);
    std::vector<std::string> expected = round;
    if (front != Front::AsSaved) expected.erase(expected.begin());
    EXPECT_EQ(std::multiset<std::string>(played.begin(), played.end()),
              std::multiset<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(source.Scans(), 1u);
    EXPECT_EQ(source.TagReads(), 0u);
    if (front == Front::AsSaved) {
      EXPECT_EQ(next.track.id, round[0]);
      EXPECT_EQ(folder.artistOf[played[1]], "b");
    } else {
      EXPECT_NE(next.track.id, round[0]);
    }
  }
}

// Without a saved round (a first run) the folder is scanned before the first song.
TEST(FolderShuffleTest, AFirstRunScansBeforeItsFirstSong) {
  ArtistFolder folder({{"a", 2}});
  QTemporaryDir data;
  SqliteStore store(QFile::encodeName(data.filePath("tunewisp.db")).toStdString());
  FolderSource source(folder.Root());
  source.UseStore(&store);
  ASSERT_TRUE(source.Next().found);
  EXPECT_EQ(source.Scans(), 1u);
}

// Tags are read once per file: a restart on the same database reads none, and a file that
// changed is read again, alone.
TEST(FolderShuffleTest, UnchangedSongsAreNotReadAgain) {
  const TestLibrary& library = TestLibrary::Get();
  QTemporaryDir dir;
  const QString folder = QDir::cleanPath(dir.path());
  for (std::size_t i = 0; i < 4; ++i)
    ASSERT_TRUE(CopySong(library.songs[i], folder, QStringLiteral("song%1.%2").arg(i).arg(QFileInfo(library.songs[i].path).suffix())));
  QTemporaryDir data;
  const std::string database = QFile::encodeName(data.filePath("tunewisp.db")).toStdString();
  std::map<std::string, std::pair<std::string, std::string>> seen;  // id -> title, artist
  {
    SqliteStore store(database);
    FolderSource source(folder);
    source.UseStore(&store);
    for (int i = 0; i < 4; ++i) {
      const NextTrack next = source.Next();
      ASSERT_TRUE(next.found);
      seen[next.track.id] = {next.track.name, next.track.artist};
    }
    EXPECT_EQ(source.TagReads(), 4u);
  }
  SqliteStore store(database);
  FolderSource source(folder);
  source.UseStore(&store);
  for (int i = 0; i < 8; ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found);
    EXPECT_EQ(seen[next.track.id], std::make_pair(next.track.name, next.track.artist));
    if (i == 3) {
      // One file changes between rounds.
      const std::string changed = seen.begin()->first;
      struct utimbuf times {0, 1000000};
      ASSERT_EQ(utime(changed.c_str(), &times), 0);
    }
  }
  EXPECT_EQ(source.TagReads(), 1u);
}

// A song cached by a version that read no album, genres or year is read again when it is
// next looked at, once; a song cached with them is not.
TEST(FolderShuffleTest, ASongCachedWithoutGenreAndYearIsReadAgainOnce) {
  const LibrarySong& tagged = TestLibrary::Get().Song("Albums/Green/green.flac");
  for (const bool fullTags : {false, true}) {
    SCOPED_TRACE(fullTags ? "cached with them" : "cached without them");
    QTemporaryDir dir;
    const QString folder = QDir::cleanPath(dir.path());
    ASSERT_TRUE(CopySong(tagged, folder, QStringLiteral("song.flac")));
    const std::string root = QFile::encodeName(folder).toStdString();
    struct stat info {};
    ASSERT_EQ(stat((root + "/song.flac").c_str(), &info), 0);
    CachingStore store;
    CachedSong cached;
    cached.size = info.st_size;
    cached.mtimeNs = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    cached.title = "As cached";
    cached.artist = tagged.artist;
    cached.fullTags = fullTags;
    store.Put(root, "song.flac", cached);
    for (int run = 0; run < 2; ++run) {
      FolderSource source(folder);
      source.UseStore(&store);
      const NextTrack next = source.Next();
      ASSERT_TRUE(next.found) << next.reason.toStdString();
      EXPECT_EQ(next.track.name, fullTags ? "As cached" : tagged.title);
      EXPECT_EQ(next.track.genre, fullTags ? "" : tagged.genre);
      EXPECT_EQ(next.track.year, fullTags ? 0 : tagged.year);
      EXPECT_EQ(next.track.album, fullTags ? "" : tagged.album);
      EXPECT_EQ(source.TagReads(), run == 0 && !fullTags ? 1u : 0u);
    }
  }
}

namespace {

// A listener over a long run: each song the source gives is skipped within 2 s or played to
// its end, as `skips` says, and recorded as the song cycle would. Returns each pick's song
// and the round it came in.
struct Pick {
  std::string id;
  std::int64_t round;
};
std::vector<Pick> Listen(FolderSource& source, MemoryStore& store, std::int64_t rounds,
                         const std::function<bool(const std::string& id, std::size_t pick)>& skips) {
  std::vector<Pick> picks;
  const std::string identity = source.Identity();
  // Bounded: a round of the test's folders is at most 32 songs.
  for (std::size_t i = 0; i < static_cast<std::size_t>(rounds) * 32; ++i) {
    const NextTrack next = source.Next();
    if (!next.found) {
      ADD_FAILURE() << next.reason.toStdString();
      break;
    }
    const std::int64_t round = store.Rounds(identity);
    if (round > rounds) break;
    picks.push_back({next.track.id, round});
    const bool skip = skips(next.track.id, i);
    PlayRecord play;
    play.song = {identity, next.track.id};
    play.artist = next.track.artist;
    play.startedAtMs = QDateTime::currentMSecsSinceEpoch();
    play.lengthMs = 180'000;
    play.playedMs = skip ? 2'000 : 180'000;
    play.reachedEnd = !skip;
    play.end = skip ? PlayEnd::Left : PlayEnd::Ended;
    store.RecordPlay(play);
  }
  return picks;
}

// The rounds each song came in, in order.
std::map<std::string, std::vector<std::int64_t>> RoundsOf(const std::vector<Pick>& picks) {
  std::map<std::string, std::vector<std::int64_t>> rounds;
  for (const Pick& pick : picks) rounds[pick.id].push_back(pick.round);
  return rounds;
}

}  // namespace

// A hundred rounds of a listener who skips every song of one artist: that artist comes far
// less, never less than the floor allows (each song in any eight rounds in a row), the
// others come in every round, and no artist comes twice running while others are left.
TEST(FolderShuffleTest, SkippedArtistComesLessButIsNeverStarved) {
  ArtistFolder folder({{"a", 4}, {"b", 4}, {"c", 4}, {"d", 4}});
  FolderSource source(folder.Root());
  source.UseStore(&folder.store);
  const auto isA = [&folder](const std::string& id) { return folder.artistOf[id] == "a"; };
  const std::vector<Pick> picks = Listen(source, folder.store, 100, [&](const std::string& id, std::size_t) { return isA(id); });
  ASSERT_GT(picks.size(), 1000u);
  std::size_t ofA = 0;
  for (std::size_t i = 1; i < picks.size(); ++i) {
    ofA += isA(picks[i].id) ? 1 : 0;
    EXPECT_NE(folder.artistOf[picks[i].id], folder.artistOf[picks[i - 1].id]) << "pick " << i;
  }
  const double share = static_cast<double>(ofA) / static_cast<double>(picks.size());
  std::printf("skipped artist's share over %zu songs: %.3f (uniform 0.250)\n", picks.size(), share);
  // Four songs at an eighth of a round each, beside twelve whole: about 4 %.
  EXPECT_GT(share, 0.02);
  EXPECT_LT(share, 0.08);
  for (const auto& [id, rounds] : RoundsOf(picks)) {
    SCOPED_TRACE(id);
    if (!isA(id)) {
      EXPECT_EQ(rounds.size(), 100u);  // once in every round
      continue;
    }
    std::int64_t last = 0;
    for (const std::int64_t round : rounds) {
      EXPECT_LE(round - last, 8) << "after round " << last;
      last = round;
    }
    EXPECT_GE(100 - last, 0);
    EXPECT_LE(100 - last, 8);
  }
}

// A song skipped once by mistake and then listened to misses at most one round.
TEST(FolderShuffleTest, ASongSkippedOnceMissesAtMostOneRound) {
  for (int run = 0; run < 8; ++run) {
    ArtistFolder folder({{"a", 3}, {"b", 3}, {"c", 3}, {"d", 3}});
    const std::string mistaken = QFile::encodeName(folder.Root()).toStdString() + "/b1.mp3";
    FolderSource source(folder.Root());
    source.UseStore(&folder.store);
    bool skipped = false;
    const std::vector<Pick> picks = Listen(source, folder.store, 12, [&](const std::string& id, std::size_t) {
      return id == mistaken && !std::exchange(skipped, true);
    });
    const std::vector<std::int64_t> rounds = RoundsOf(picks)[mistaken];
    ASSERT_FALSE(rounds.empty());
    for (std::size_t i = 1; i < rounds.size(); ++i) EXPECT_LE(rounds[i] - rounds[i - 1], 2) << "run " << run;
    EXPECT_GE(rounds.size(), 10u);
  }
}

// Without skips, or with the learning off, every round is today's: every song once, a loved
// one twice, whatever was skipped.
TEST(FolderShuffleTest, WithoutSkipsOrLearningEveryRoundIsWhole) {
  struct Case {
    const char* name;
    bool learning;
    bool skipA;
  };
  for (const Case& c : {Case{"no skips", true, false}, Case{"learning off", false, true}}) {
    SCOPED_TRACE(c.name);
    ArtistFolder folder({{"a", 3}, {"b", 3}, {"c", 3}});
    FolderSource source(folder.Root());
    const std::string loved = QFile::encodeName(folder.Root()).toStdString() + "/c2.mp3";
    folder.store.SetLoved({source.Identity(), loved}, true);
    source.UseStore(&folder.store);
    source.SetLearning(c.learning);
    const std::vector<Pick> picks = Listen(source, folder.store, 20, [&](const std::string& id, std::size_t) {
      return c.skipA && folder.artistOf[id] == "a";
    });
    EXPECT_EQ(picks.size(), 20u * 10);
    for (const auto& [id, rounds] : RoundsOf(picks)) {
      std::map<std::int64_t, int> times;
      for (const std::int64_t round : rounds) ++times[round];
      EXPECT_EQ(times.size(), 20u) << id;
      for (const auto& [round, count] : times) EXPECT_EQ(count, id == loved ? 2 : 1) << id << " round " << round;
    }
  }
}

// Forgetting what was learned (a run of the program, or another process, on the same
// database) gives whole rounds again from the next song on.
TEST(FolderShuffleTest, ForgettingWhatWasLearnedGivesWholeRoundsAgain) {
  ArtistFolder folder({{"a", 3}, {"b", 3}, {"c", 3}});
  FolderSource source(folder.Root());
  source.UseStore(&folder.store);
  const auto isA = [&folder](const std::string& id) { return folder.artistOf[id] == "a"; };
  Listen(source, folder.store, 6, [&](const std::string& id, std::size_t) { return isA(id); });
  const std::int64_t learned = folder.store.Rounds(source.Identity());
  folder.store.ForgetLearned(QDateTime::currentMSecsSinceEpoch() + 1);
  const std::vector<Pick> picks = Listen(source, folder.store, learned + 4, [](const std::string&, std::size_t) { return false; });
  for (const auto& [id, rounds] : RoundsOf(picks)) {
    std::map<std::int64_t, int> times;
    for (const std::int64_t round : rounds) ++times[round];
    for (std::int64_t round = learned + 1; round <= learned + 4; ++round) EXPECT_EQ(times[round], 1) << id << " round " << round;
  }
}

// "More like this" in a folder: the songs close to the seed by their tags, the closest first,
// those the round has not given yet before one it has; each is taken out of the round, which
// then gives only what it had left.
TEST(FolderShuffleTest, CloseSongsFollowByTheirTagsAndLeaveTheRound) {
  struct Song {
    const char* name;
    const char* artist;
    const char* album;
    const char* genre;
    int year;
    int closeness;  // its place in the run: 0 artist or album, 1 genre, 2 decade; -1 none
  };
  const std::vector<Song> library = {
      {"seed", "Ann", "One", "Jazz", 1994, -1},
      {"same-artist", "ann", "Two", "Rock", 1980, 0},
      {"same-album", "Bob", "One", "Pop", 1970, 0},
      {"jazz", "Cy", "Three", "Jazz", 1970, 1},
      {"one-of-its-genres", "Di", "Four", "Rock; jazz", 0, 1},
      {"same-decade", "Ed", "Five", "Pop", 1999, 2},
      {"far", "Flo", "Six", "Pop", 1975, -1},
      {"banned", "Gus", "Seven", "Jazz", 1994, -1},
  };
  CachingStore store;
  QTemporaryDir dir;
  const QString rootText = QDir::cleanPath(dir.path());
  const std::string root = QFile::encodeName(rootText).toStdString();
  FolderSource source(rootText);
  std::map<std::string, const Song*> byId;
  for (const Song& song : library) {
    CachedSong cached;
    cached.title = song.name;
    cached.artist = song.artist;
    cached.album = song.album;
    cached.genre = song.genre;
    cached.year = song.year;
    PutStandIn(store, root, std::string(song.name) + ".mp3", cached);
    byId[root + '/' + song.name + ".mp3"] = &song;
  }
  store.SetBanned({source.Identity(), root + "/banned.mp3"}, true);
  source.UseStore(&store);
  // One song of the round first, whichever: close or not, it is no longer fresh.
  const std::vector<std::string> first = Ids(source, 1);
  ASSERT_EQ(first.size(), 1u);
  Track seed;
  seed.id = root + "/seed.mp3";
  seed.source = source.Identity();

  std::vector<std::string> run;
  for (NextTrack next; (next = source.CloseTo(seed)).found && run.size() < library.size();) run.push_back(next.track.id);
  std::vector<std::string> expected;
  for (const int closeness : {0, 1, 2}) {
    std::vector<std::string> tier;
    for (const Song& song : library)
      if (song.closeness == closeness && root + '/' + song.name + ".mp3" != first[0])
        tier.push_back(root + '/' + song.name + ".mp3");
    // Fresh songs of a tier in any order, then the one the round gave already.
    std::vector<std::string> got(run.begin() + std::ptrdiff_t(expected.size()),
                                 run.begin() + std::ptrdiff_t(std::min(run.size(), expected.size() + tier.size())));
    std::sort(got.begin(), got.end());
    std::sort(tier.begin(), tier.end());
    EXPECT_EQ(got, tier) << "closeness " << closeness;
    expected.insert(expected.end(), tier.begin(), tier.end());
    if (byId[first[0]]->closeness == closeness) expected.push_back(first[0]);
  }
  ASSERT_EQ(run.size(), expected.size());
  if (byId[first[0]]->closeness >= 0) {
    EXPECT_EQ(std::find(run.begin(), run.end(), first[0]) - run.begin(),
              std::ptrdiff_t(std::find(expected.begin(), expected.end(), first[0]) - expected.begin()))
        << "the song the round gave comes last of its tier";
  }
  // The round gives what it has left, and nothing of the run again.
  std::set<std::string> left = {root + "/seed.mp3", root + "/far.mp3"};
  left.erase(first[0]);
  const std::vector<std::string> rest = Ids(source, left.size());
  EXPECT_EQ(std::set<std::string>(rest.begin(), rest.end()), left);
  // A genre to keep to holds inside a run too, found anew for it.
  source.SetFilter(SongFilter::Of(QStringLiteral("jazz"), 0, 0));
  std::set<std::string> jazz;
  for (NextTrack next; (next = source.CloseTo(seed)).found && jazz.size() < library.size();) jazz.insert(next.track.id);
  EXPECT_EQ(jazz, (std::set<std::string>{root + "/jazz.mp3", root + "/one-of-its-genres.mp3"}));
}

// After a restart the saved round's next song is played before the scan only if its weight
// lets it come in this round; else the scan's round passes it over as ever.
TEST(FolderShuffleTest, ARestartsFirstSongKeepsToTheWeights) {
  ArtistFolder folder({{"a", 3}, {"b", 3}, {"c", 3}});
  const std::string root = QFile::encodeName(folder.Root()).toStdString();
  const std::string identity = FolderSource(folder.Root()).Identity();
  const std::string skipped = root + "/a0.mp3";
  for (int skip = 0; skip < 3; ++skip) {  // weight 1/8: in one round of eight
    PlayRecord play;
    play.song = {identity, skipped};
    play.startedAtMs = QDateTime::currentMSecsSinceEpoch() - 60'000;
    play.lengthMs = 180'000;
    play.playedMs = 2'000;
    play.end = PlayEnd::Left;
    folder.store.RecordPlay(play);
  }
  // A round the skipped song is not due in, saved with it first, as a run left it.
  std::int64_t round = 1;
  while (ComesInRound(round, StableHash(skipped), SongWeights::kLowestWeight)) ++round;
  folder.store.SetRounds(identity, round);
  std::vector<std::string> saved{skipped};
  for (const auto& [path, artist] : folder.artistOf)
    if (path != skipped) saved.push_back(path);
  folder.store.SaveRound(identity, saved);
  for (const bool learning : {true, false}) {
    SCOPED_TRACE(learning);
    CachingStore store = folder.store;
    FolderSource source(folder.Root());
    source.UseStore(&store);
    source.SetLearning(learning);
    const NextTrack first = source.Next();
    ASSERT_TRUE(first.found) << first.reason.toStdString();
    source.Started(first.track);
    std::vector<std::string> round = Ids(source, learning ? 7 : 8);
    round.push_back(first.track.id);
    EXPECT_EQ(std::count(round.begin(), round.end(), skipped), learning ? 0 : 1);
    EXPECT_EQ(first.track.id == skipped, !learning);
  }
}
