#pragma once

#include <QByteArray>

#include <string>

// What TagLib tells about one song file.
struct SongTags {
  bool supported = true;  // TagLib knows files of this extension
  bool readable = false;  // TagLib recognised the file and read its tags
  std::string title;      // UTF-8, empty when the file has none
  std::string artist;     // UTF-8, empty when the file has none
  QByteArray cover;       // the embedded picture's encoded bytes, empty when none
};

// Reads the title, the artist and the embedded cover of a song file with TagLib: ID3v2
// APIC frames (MP3, WAV), FLAC picture blocks, Xiph comment pictures (Ogg Vorbis, Opus,
// Ogg FLAC) and MP4 "covr" atoms. A front cover is taken before any other picture.
class TagReader {
 public:
  // Pictures larger than this many bytes are left out.
  explicit TagReader(qsizetype coverLimit) : coverLimit_(coverLimit) {}

  // `path` is the file's path as the file system spells it.
  SongTags Read(const std::string& path) const;

 private:
  qsizetype coverLimit_;
};
