#pragma once

#include <QByteArray>

#include <string>

class RegularFile;

// What TagLib tells about one song file.
struct SongTags {
  bool supported = true;  // TagLib knows files of this extension
  bool readable = false;  // TagLib recognised the file and read its tags
  // UTF-8, empty when the file has none, cut to kLongestTrackText characters.
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;      // several genres joined by "; "
  int year = 0;           // 0: none
  QByteArray cover;       // the embedded picture's encoded bytes, empty when none
  // The tags were larger than what is read of them: what lay past that was left out,
  // and so was any embedded picture (it may be cut).
  bool cut = false;
};

// Reads the title, the artist, the album, the genres, the year and the embedded cover of a song file with TagLib: ID3v2
// APIC frames (MP3, WAV), FLAC picture blocks, Xiph comment pictures (Ogg Vorbis, Opus,
// Ogg FLAC) and MP4 "covr" atoms. A front cover is taken before any other picture.
class TagReader {
 public:
  // Pictures larger than this many bytes are left out, and no more than this much (and a
  // little for the tags around it) is read from a file.
  explicit TagReader(qsizetype coverLimit) : coverLimit_(coverLimit) {}

  // `path` is the file's path as the file system spells it; only a regular file is read.
  SongTags Read(const std::string& path) const;
  // Reads the tags of an open file; `path` is its name (the format is told by it).
  SongTags Read(const RegularFile& file, const std::string& path) const;

  // What a file's tags may take beyond the largest picture.
  static constexpr qsizetype kTagsBesideCover = 1024 * 1024;

 private:
  qsizetype coverLimit_;
};
