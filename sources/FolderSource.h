#pragma once

#include "PathList.h"
#include "RegularFile.h"
#include "ScanCache.h"
#include "Shuffle.h"
#include "SongSource.h"
#include "TagReader.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// Songs from a music folder, picked as a shuffle: every song not banned once (a loved one
// twice), artists spaced out, then the folder is scanned again and the songs shuffled anew.
// The scan only lists file names; tags are read for the songs the shuffle looks at, and kept
// in the store's scan cache until the file changes, so a large library costs little memory
// and a restart reads no tags again. The round is saved in the store as it goes, and a
// restart carries on with it.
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

  // How many times this source read a file's tags to learn its title and artist (a cached
  // song costs none; an embedded picture is still read from its file).
  std::size_t TagReads() const { return tagReads_; }

  // Pictures and cover files larger than this are not read.
  static constexpr qsizetype kCoverLimit = 16 * 1024 * 1024;

 private:
  void Rescan();
  // The round saved by an earlier run, as indices into songs_ (banned and vanished songs
  // left out); empty when there is none.
  std::vector<std::uint32_t> SavedRound(const std::set<std::string, std::less<>>& banned) const;
  // What is known of the song `index`: from the cache while its file is unchanged, or
  // from its tags. Nothing when its file is gone or cannot be read (logged unless `quiet`).
  std::optional<CachedSong> Describe(std::uint32_t index, bool quiet);
  std::string ArtistOf(std::uint32_t index);
  // The song `index`, or nothing when its file is gone or cannot be read.
  std::optional<Track> Load(std::uint32_t index);
  std::string PathOf(std::uint32_t index) const;
  // The file's tags, read from the opened file; what could not be read is logged.
  SongTags ReadTags(const RegularFile& file, const std::string& path) const;
  std::set<std::string, std::less<>> RelativeIds(const std::set<std::string>& ids) const;
  QString NoSongs() const;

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
  // Songs described in this run, for the shuffle's look-ahead when there is no cache.
  std::unordered_map<std::uint32_t, CachedSong> described_;
  // The embedded picture of the song whose tags were read last, so that its Load() does
  // not read them twice.
  QByteArray freshCover_;
  std::optional<std::uint32_t> freshCoverOf_;
};
