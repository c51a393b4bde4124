#pragma once

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SongWriter;

// One server's songs kept on disk as they streamed, for play while the server cannot be
// reached. A kept song is a file named after its id and its length in bytes; it is written
// under a temporary name and renamed into place only once every byte of the length the
// server gave arrived, so that a file of the right name is whole (its length is checked
// again before it is played). Room is made by removing kept songs in the order the source
// gives (the least lately played first, loved songs last); a song that would take the cache
// past its limit, or leave less than keepFreeBytes free on the disk, is not kept. Safe from
// any thread.
class SongCache : public std::enable_shared_from_this<SongCache> {
 public:
  struct Options {
    std::filesystem::path folder;  // made when the first song is kept
    std::int64_t keepFreeBytes = std::int64_t{1} << 30;
    // The bytes free on the folder's file system (statvfs unless a test gives its own).
    std::function<std::optional<std::int64_t>(const std::filesystem::path&)> freeBytes;
  };

  // The limit every cache keeps to, from the offline-cache setting (0: nothing is kept).
  static void SetLimitBytes(std::int64_t bytes);
  static std::int64_t LimitBytes();
  static constexpr std::int64_t kDefaultLimitMb = 1024;

  explicit SongCache(Options options);
  SongCache(const SongCache&) = delete;
  SongCache& operator=(const SongCache&) = delete;

  const std::filesystem::path& Folder() const { return options_.folder; }
  // The kept file of the song, when there is one whole.
  std::optional<std::filesystem::path> Kept(const std::string& id) const;
  // Every id kept whole.
  std::vector<std::string> KeptIds() const;
  // The bytes of the songs kept.
  std::int64_t SizeBytes() const;
  // The order songs go in when room is needed, first to go first; songs not named go before them.
  void SetRemovalOrder(std::vector<std::string> ids);
  // Removes songs, in the removal order, until the cache is within its limit.
  void Trim();
  // Removes what an earlier run left half-written.
  void RemoveLeftovers();
  // A stream of this server's songs could not reach it (no connection, a time-out, a name not
  // found, TLS): told by the player's HTTP source, taken by the song source.
  void NoteUnreachable() { unreachable_ = true; }
  bool TakeUnreachable() { return unreachable_.exchange(false); }
  // A writer for the song's stream; none while one is under way for it.
  std::unique_ptr<SongWriter> Writer(const std::string& id);

 private:
  friend class SongWriter;
  struct Entry {
    std::string id;
    std::filesystem::path path;
    std::int64_t bytes = 0;
  };
  std::vector<Entry> Entries() const;
  // Makes room for `bytes` of the song; false when it cannot be kept.
  bool Reserve(const std::string& id, std::int64_t bytes, std::string* why);
  void Release(const std::string& id);
  // Removes entries in the removal order until `needed` more bytes fit; false when they cannot.
  bool MakeRoom(std::int64_t needed, std::int64_t limit);
  std::filesystem::path FinalPath(const std::string& id, std::int64_t bytes) const;
  std::filesystem::path TemporaryPath(const std::string& id) const;

  Options options_;
  mutable std::mutex mutex_;
  std::vector<std::string> removalOrder_;
  std::map<std::string, std::int64_t> writing_;
  std::atomic<bool> unreachable_{false};  // songs under way, with the bytes they reserved
};
