#pragma once

#include "UniqueFd.h"

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The source a local song is read through: a GStreamer element that reads a descriptor the
// program opened itself and found to be a regular file, never a name. A name checked when a
// song is chosen can be a FIFO by the time it is played, and opening that by name blocks
// whoever opens it (the GUI thread, or a streaming thread holding playbin's lock) for good.
//
// A leading ID3v2 tag larger than kLongestParsedTag is kept from the pipeline: the song is
// handed over from the tag's end, since id3demux would read all of it into memory (a 200 MB
// picture) and post its pictures on the bus. The program reads covers itself, bounded.
namespace HeldFileSource {

// The element's factory name.
inline constexpr std::string_view kFactory = "tunewispfilesrc";
inline constexpr qint64 kLongestParsedTag = 4 * 1024 * 1024;

// A song's file as the program holds it open, and how far into it the pipeline has read.
struct File {
  UniqueFd fd;
  qint64 start = 0;  // where the pipeline's stream begins (past an oversized tag)
  qint64 end = 0;    // the file's size
  // FLAC and MP3, whose length is a header's word: pushed, in step with decoding, so that
  // readTo tells how far into its bytes the song has been decoded.
  bool pushed = false;
  // The furthest byte of the stream read, from `start`.
  std::atomic<qint64> readTo{0};
  qint64 StreamBytes() const { return end - start; }
};

struct Opened {
  std::string uri;  // for playbin's "uri": read only while `file` is held
  std::shared_ptr<File> file;
};

// Registers the element, once, after gst_init().
void Register();

// Opens `path` without waiting (O_NONBLOCK, so that a FIFO or a device never blocks), checks
// what was opened is a regular file and gives it a uri of its own. On failure, `why` says why
// ("not a regular file", "No such file or directory").
std::optional<Opened> Open(const std::string& path, QString* why);

}  // namespace HeldFileSource
