// The music folder source on one library: how long the first Next() takes (the whole scan
// plus the tags and cover of one song) and what the process's peak RSS is once it is done;
// then how long each further Next() takes (the tags and cover of one song).
//
//     bench_folder LIBRARY [NEXTS] [DATABASE]
//
// With DATABASE, the source uses the listener's database in that file (its round and its
// scan cache), as the program does; tag_reads counts the files whose tags were read. A
// restart finds its first song before it scans the folder, and scans once that song is
// started: started_ms is how long that took (with the look-ahead at the next song's tags),
// started_tag_reads the tags it read, and the first song's peak RSS is taken after it.
//
// Prints one line of key=value pairs for bench/run.py, among them the wall-clock time at
// which the first song was found, so that the caller can count from the moment it started
// this process.
//
//     bench_folder --learned LIBRARY DATABASE PLAYS NEXTS
//
// fills the database with PLAYS plays of the library's songs (a third early skips, a third
// listens, a third neither, over the last 90 days), then starts the source again on it with
// the learning off and on, alternately, three times each: the median time of NEXTS picks
// after the restart's scan, and the first of them (where the learning reads every play).
//
//     bench_folder --waiting FOLDER FOLDERS ASKS
//
// makes FOLDERS sub-folders with a file that is not audio in each under the empty FOLDER and
// asks the source ASKS times, as the song cycle does every second while there is nothing to
// play: the first ask's time (a whole walk), the median of the later ones, and the walks.

#include "FolderScanner.h"
#include "FolderSource.h"
#include "SqliteStore.h"

#include <QDateTime>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

long PeakRssKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

double Milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

int Waiting(const QString& folder, int folders, int asks) {
  for (int i = 0; i < folders; ++i) {
    const QString sub = folder + QStringLiteral("/%1/%2").arg(i / 50).arg(i);
    QFile notes(sub + QStringLiteral("/notes.txt"));
    if (!QDir().mkpath(sub) || !notes.open(QIODevice::WriteOnly)) return 1;
  }
  FolderSource source(folder);
  std::vector<double> times;
  double firstMs = 0;
  for (int i = 0; i < asks; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (source.Next().found) return 1;
    const double ms = Milliseconds(std::chrono::steady_clock::now() - t);
    if (i == 0) {
      firstMs = ms;
    } else {
      times.push_back(ms);
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("first_ask_ms=%.3f ask_median_ms=%.4f scans=%zu\n", firstMs,
              times.empty() ? 0 : times[times.size() / 2], source.Scans());
  return 0;
}

struct Picks {
  double firstMs = 0;   // the first pick after the restart's scan
  double medianMs = 0;  // the picks after it
};

Picks PickAfterRestart(const QString& library, SqliteStore& store, bool learning, int nexts) {
  FolderSource source(library);
  source.UseStore(&store);
  source.SetLearning(learning);
  const NextTrack first = source.Next();  // the saved round's next, before the scan
  if (!first.found) return {};
  source.Started(first.track);  // the scan
  std::vector<double> times;
  Picks picks;
  for (int i = 0; i <= nexts; ++i) {
    const auto t = std::chrono::steady_clock::now();
    const NextTrack next = source.Next();
    const double ms = Milliseconds(std::chrono::steady_clock::now() - t);
    if (!next.found) return {};
    source.Started(next.track);
    if (i == 0) {
      picks.firstMs = ms;
    } else {
      times.push_back(ms);
    }
  }
  std::sort(times.begin(), times.end());
  picks.medianMs = times.empty() ? 0 : times[times.size() / 2];
  return picks;
}

int Learned(const QString& library, const std::string& database, int plays, int nexts) {
  SqliteStore store(database);
  if (!store.Persistent()) return 1;
  {
    FolderSource source(library);
    source.UseStore(&store);
    if (!source.Next().found) return 1;  // the first scan and round
  }
  std::atomic<bool> cancelled{false};
  const PathList songs = FolderScanner(cancelled).Scan(QFile::encodeName(library).toStdString(), nullptr);
  if (songs.Empty()) return 1;
  const std::string root = QFile::encodeName(QDir::cleanPath(library)).toStdString();
  const std::string identity = "folder:" + root;
  std::mt19937 random(7);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  constexpr qint64 kDays90 = 90LL * 24 * 3600 * 1000;
  for (int i = 0; i < plays; ++i) {
    const std::string relative(songs.At(static_cast<std::uint32_t>(random() % songs.Size())));
    PlayRecord play;
    play.song = {identity, root + '/' + relative};
    play.artist = relative.substr(0, relative.find('/'));  // the library's artist folders
    play.startedAtMs = now - kDays90 + kDays90 * i / plays;
    play.lengthMs = 180'000;
    const int kind = i % 3;
    play.playedMs = kind == 0 ? 2'000 : kind == 1 ? 180'000 : 60'000;
    play.reachedEnd = kind == 1;
    play.end = kind == 1 ? PlayEnd::Ended : PlayEnd::Left;
    store.RecordPlay(play);
  }
  std::vector<double> first[2], median[2];
  for (int run = 0; run < 3; ++run) {
    for (const bool learning : {false, true}) {
      const Picks picks = PickAfterRestart(library, store, learning, nexts);
      if (picks.medianMs == 0) return 1;
      first[learning].push_back(picks.firstMs);
      median[learning].push_back(picks.medianMs);
    }
  }
  const auto mid = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("plays=%d pick_ms=%.4f learned_pick_ms=%.4f first_pick_ms=%.3f learned_first_pick_ms=%.3f\n",
              plays, mid(median[0]), mid(median[1]), mid(first[0]), mid(first[1]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--waiting") {
    QCoreApplication app(argc, argv);
    return Waiting(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  if (argc == 6 && std::string(argv[1]) == "--learned") {
    QCoreApplication app(argc, argv);
    return Learned(QString::fromLocal8Bit(argv[2]), argv[3], std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s LIBRARY [NEXTS]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const int nexts = argc > 2 ? std::atoi(argv[2]) : 50;
  const long rssBefore = PeakRssKib();

  std::unique_ptr<SqliteStore> store;
  if (argc > 3) store = std::make_unique<SqliteStore>(argv[3]);
  FolderSource source(QString::fromLocal8Bit(argv[1]));
  if (store) source.UseStore(store.get());
  const auto start = std::chrono::steady_clock::now();
  const NextTrack first = source.Next();
  const double firstMs = Milliseconds(std::chrono::steady_clock::now() - start);
  const double foundAt = std::chrono::duration<double>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  if (!first.found) {
    std::fprintf(stderr, "%s\n", qPrintable(first.reason));
    return 1;
  }
  const std::size_t firstTagReads = source.TagReads();
  const auto startedAt = std::chrono::steady_clock::now();
  source.Started(first.track);  // as the program tells it once the song plays
  const double startedMs = Milliseconds(std::chrono::steady_clock::now() - startedAt);
  const long rssAfterFirst = PeakRssKib();
  const std::size_t startedTagReads = source.TagReads() - firstTagReads;
  const std::size_t firstScans = source.Scans();

  std::vector<double> times;
  for (int i = 0; i < nexts; ++i) {
    const auto t = std::chrono::steady_clock::now();
    const NextTrack next = source.Next();
    if (!next.found) return 1;
    source.Started(next.track);
    times.push_back(Milliseconds(std::chrono::steady_clock::now() - t));
  }
  std::sort(times.begin(), times.end());
  const double nextMedian = times.empty() ? 0 : times[times.size() / 2];

  std::printf("found_at=%.6f first_next_ms=%.3f started_ms=%.3f next_median_ms=%.3f rss_before_kib=%ld "
              "peak_rss_kib=%ld peak_rss_end_kib=%ld first_tag_reads=%zu started_tag_reads=%zu tag_reads=%zu "
              "first_scans=%zu\n",
              foundAt, firstMs, startedMs, nextMedian, rssBefore, rssAfterFirst, PeakRssKib(), firstTagReads,
              startedTagReads, source.TagReads(), firstScans);
  return 0;
}
