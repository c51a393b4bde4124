#pragma once

#include "UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

class SongCache;

// One song's bytes as the player reads them, written at their offsets into a temporary file
// beside the cache; the ranges that arrived are tracked, and the file is renamed into place
// once they cover the whole length the server gave. A length that changes between two
// responses (the song replaced on the server), a length not given, a write that fails or a
// cache that has no room drop the song; a writer that goes unfinished removes its file.
// Used by one thread at a time (the element's streaming thread).
class SongWriter {
 public:
  SongWriter(std::shared_ptr<SongCache> cache, std::string id);
  ~SongWriter();
  SongWriter(const SongWriter&) = delete;
  SongWriter& operator=(const SongWriter&) = delete;

  // A response of the song began: the whole song's length, when the server told it.
  void Begin(std::optional<std::int64_t> totalBytes);
  void Write(std::int64_t offset, const char* data, std::size_t size);
  bool Kept() const { return kept_; }
  bool Dropped() const { return dropped_; }

 private:
  // A song not kept: said in the debug log, or as a warning when the disk failed (`failure`).
  void Drop(const std::string& why, bool failure = false);
  void Finish();

  std::shared_ptr<SongCache> cache_;
  std::string id_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
  std::int64_t total_ = -1;
  std::map<std::int64_t, std::int64_t> covered_;  // start -> end of each range written
  bool reserved_ = false;
  bool kept_ = false;
  bool dropped_ = false;
};
