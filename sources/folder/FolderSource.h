#pragma once

#include "FolderWatch.h"
#include "PathList.h"
#include "RegularFile.h"
#include "ScanCache.h"
#include "CloseSongs.h"
#include "Shuffle.h"
#include "SongSource.h"
#include "SongWeights.h"
#include "TagReader.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Songs from a music folder, picked as a shuffle: every song not banned once (a loved one
// twice), artists spaced out, then the folder is scanned again and the songs shuffled anew.
// The scan only lists file names; tags are read for the songs the shuffle looks at, and kept
// in the store's scan cache until the file changes, so a large library costs little memory
// and a restart reads no tags again (a song cached by a version that kept no album, genres or
// year is read again once, when the shuffle next looks at it, on the source's worker). The round is saved in the store as it goes, and a
// restart carries on with it: its first song, the saved round's next, is played before the
// folder is scanned again, and the scan follows once it plays.
//
// A folder without audio files is asked again every second (CheapToAskAgain) while it stays
// so; it is scanned again only when a watch of its folders saw a change, when the folder
// itself is another one (a mount over it), or after kQuietRescan without either (a mount
// deeper down), so that waiting for songs costs next to nothing even for a large tree. A
// tree with more folders than are watched is walked again after kFirstUnwatchedRescan, the
// wait doubling at each walk that a change did not ask for, up to kLongestUnwatchedRescan.
class FolderSource : public SongSource {
 public:
  // `folder`: an absolute path ("~" already expanded), its bytes that are not UTF-8 kept
  // as PathFromBytes keeps them.
  explicit FolderSource(QString folder);

  NextTrack Next() override;
  // The song's file read anew, with its cover; a file gone since is left to the player.
  NextTrack Again(const Track& track) override;
  std::string Identity() const override;
  QString Describe() const override;
  bool CheapToAskAgain() const override { return true; }
  bool MayAskAhead() const override { return true; }
  void Cancel() override;
  void UseStore(ListenerStore* store) override { store_ = store; }
  void Started(const Track& track) override;
  void SetLearning(bool on) override { learning_ = on; }
  // Songs that do not match are passed over as the round comes to them (they are out of
  // this round). A round in which nothing matched is not walked again until the filter
  // changes, the folder is scanned again after kQuietRescan, or a watch saw a change.
  void SetFilter(const SongFilter& filter) override;
  // From the songs' tags. Songs close to the seed that this round has not given yet come
  // before those it has, and each one played is taken out of the round: a run of close songs
  // keeps the round's promise as far as the close songs allow.
  bool FindsCloseSongs() const override { return true; }
  NextTrack CloseTo(const Track& seed) override;
  // How long the songs of a large folder are looked through for those close to a seed
  // (the scan cache's songs cost little, a song never described costs a tag read).
  static constexpr std::chrono::milliseconds kCloseLookLimit{2000};

  // How many times this source read a file's tags to learn its title and artist (a cached
  // song costs none; an embedded picture is still read from its file).
  std::size_t TagReads() const { return tagReads_; }
  // Pictures and cover files larger than this are not read.
  static constexpr qsizetype kCoverLimit = 16 * 1024 * 1024;
  // How long a folder without audio files whose watch saw nothing goes without a scan.
  static constexpr std::chrono::seconds kQuietRescan{60};
  // The shortest and the longest wait between walks of a folder without audio files whose
  // folders are not all watched (a walk of 60,000 folders takes a third of a second).
  static constexpr std::chrono::seconds kFirstUnwatchedRescan{2};
  static constexpr std::chrono::seconds kLongestUnwatchedRescan{240};

  // How many times this source walked its folder.
  std::size_t Scans() const { return scans_; }

  // What the waits between walks are measured by (the steady clock unless a test says).
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  void UseClock(Clock clock) { clock_ = std::move(clock); }

 private:
  void Rescan(FolderWatch* watch);
  // Whether the folder may hold songs that the last scan did not see.
  bool WorthScanning();
  // The first song of a restart: the saved round's next, before any scan (from the scan
  // cache while its file is unchanged). Nothing when there is none, or it is banned or gone:
  // the scan then finds the first song as ever.
  std::optional<Track> FirstOfSavedRound();
  // The scan that a restart's first song put off, with that song counted as played.
  void ScanAfterFirst();
  // The round saved by an earlier run, as indices into songs_ (banned and vanished songs
  // left out); empty when there is none.
  std::vector<std::uint32_t> SavedRound(const std::set<std::string, std::less<>>& banned) const;
  // What is known of the song `index`: from the cache while its file is unchanged, or
  // from its tags. Nothing when its file is gone or cannot be read (logged unless `quiet`).
  std::optional<CachedSong> Describe(std::uint32_t index, bool quiet);
  SongTraits TraitsOf(std::uint32_t index, const CachedSong& song) const;
  // The songs close to `seed`, in the order they are to come (closeRun_).
  void FindCloseSongs(const Track& seed);
  std::string ArtistOf(std::uint32_t index);
  // The song `index`, or nothing when its file is gone or cannot be read.
  std::optional<Track> Load(std::uint32_t index);
  std::string PathOf(std::uint32_t index) const;
  // The file's tags, read from the opened file; what could not be read is logged.
  SongTags ReadTags(const RegularFile& file, const std::string& path) const;
  std::set<std::string, std::less<>> RelativeIds(const std::set<std::string>& ids) const;
  QString NoSongs() const;
  // Takes in the plays recorded since the last look (all of them after a forgetting).
  void Learn();
  // Whether the song `index`, just taken off the round, plays in this round by its weight;
  // the songs that do not give way to the next.
  bool ComesNow(std::uint32_t index, const std::string& path);
  // Whether the song `path` by `artist` comes in this round by its weight; `lastCopy` tells,
  // for a loved song, whether this is its round's last copy.
  bool InRound(const std::string& path, std::string_view artist, const std::function<bool()>& lastCopy);
  void BeginRound();

  std::string root_;  // the folder as the file system spells it
  QString folder_;    // as it is shown (bytes that are not UTF-8 as U+FFFD)
  std::atomic<bool> cancelled_{false};
  TagReader tags_{kCoverLimit};

  ListenerStore* store_ = nullptr;
  PathList songs_;   // relative to root_
  Shuffle shuffle_;  // indices into songs_
  bool resumed_ = false;      // the saved round was looked for
  bool saidNoSongs_ = false;  // the empty folder is logged until a song is found
  std::mt19937 random_;
  std::size_t tagReads_ = 0;
  std::size_t scans_ = 0;
  // While the last scan found no audio files: what changed since (made by a scan that
  // followed one that found none), the folder's identity then, and when it was.
  bool noAudio_ = false;
  std::unique_ptr<FolderWatch> watch_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> rootId_;
  std::chrono::steady_clock::time_point scannedAt_;
  std::chrono::seconds unwatchedRescan_ = kFirstUnwatchedRescan;  // while the watch is incomplete
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  bool firstTried_ = false;  // a restart's first song was looked for in the saved round
  // The song played before the scan (its path relative to root_, its artist), until the scan.
  std::optional<std::pair<std::string, std::string>> playedBeforeScan_;
  // Songs described in this run, for the shuffle's look-ahead when there is no cache.
  std::unordered_map<std::uint32_t, CachedSong> described_;
  // The embedded picture of the song whose tags were read last, so that its Load() does
  // not read them twice.
  QByteArray freshCover_;
  std::optional<std::uint32_t> freshCoverOf_;
  // What the plays taught, and how far they were read.
  bool learning_ = true;
  SongWeights weights_;
  std::optional<std::int64_t> round_;  // the round's number, read from the store when first needed
  SongFilter filter_;
  // Whether the round under way gave a song, or the filter changed since it began.
  bool roundMatched_ = true;
  // Whether a song was passed over by the filter since the last scan.
  bool filteredOut_ = false;
  // The songs still to come close to the seed closeSeed_, found at the scan closeScan_.
  std::string closeSeed_;
  std::size_t closeScan_ = 0;
  std::deque<std::uint32_t> closeRun_;
};
