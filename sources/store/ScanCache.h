#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What the folder source learnt of one song file, kept so that a restart or a rescan does not
// read the tags of a file again until the file changes (its size or modification time).
struct CachedSong {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::string title;   // UTF-8, empty when the file has none
  std::string artist;  // UTF-8
  std::string album;   // UTF-8
  std::string genre;   // UTF-8; several genres joined by "; "
  int year = 0;        // 0: unknown
  // False for a song cached by a version that read no album, genre or year: its tags are
  // read again when the song is next looked at.
  bool fullTags = true;
  std::int64_t lengthMs = -1;  // -1: not known
  enum class Cover { None = 0, Embedded = 1, File = 2 };
  Cover cover = Cover::None;
  std::string coverPath;  // Cover::File: the picture's path as the file system spells it
};

// The folder scan's cache: songs by folder and file path (bytes, as the file system spells
// them). Used on the song source's worker thread only.
class ScanCache {
 public:
  virtual ~ScanCache() = default;
  virtual std::optional<CachedSong> Find(const std::string& root, const std::string& path) = 0;
  virtual void Put(const std::string& root, const std::string& path, const CachedSong& song) = 0;
};
