#pragma once

#include "PathList.h"
#include "SongSource.h"
#include "TagReader.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Songs from a music folder, picked as a shuffle: every song once, then the folder is
// scanned again and the songs shuffled anew. The scan only lists file names; tags and the
// cover are read for the picked song alone, so a large library costs little memory.
class FolderSource : public SongSource {
 public:
  // `folder`: an absolute path ("~" already expanded).
  explicit FolderSource(QString folder);

  NextTrack Next() override;
  // The song's file read anew, with its cover; a file gone since is left to the player.
  NextTrack Again(const Track& track) override;
  std::string Identity() const override;
  QString Describe() const override;
  bool CheapToAskAgain() const override { return true; }
  void Cancel() override;

  // Pictures and cover files larger than this are not read.
  static constexpr qsizetype kCoverLimit = 16 * 1024 * 1024;

 private:
  void Rescan();
  // The song at `path`, or nothing when its file is gone or cannot be read.
  std::optional<Track> Load(const std::string& path) const;
  QString NoSongs() const;

  QString folder_;
  std::string root_;  // the folder as the file system spells it
  std::atomic<bool> cancelled_{false};
  TagReader tags_{kCoverLimit};

  PathList songs_;                   // relative to root_
  std::vector<std::uint32_t> order_;  // the shuffle: indices into songs_
  std::size_t next_ = 0;              // the next place in order_
  std::string last_;                  // the last song handed out, relative to root_
  bool saidNoSongs_ = false;          // the empty folder is logged until a song is found
  std::mt19937 random_;
};
