#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

// A file opened for reading only when it is a regular file. A name in a music folder can
// be a FIFO or a device, or be swapped for one after a scan looked at it: opening such a
// thing for reading can wait forever. So the open does not wait (O_NONBLOCK) and the
// check is made on the opened descriptor itself; everything is then read from that
// descriptor, never by name again.
class RegularFile {
 public:
  // `path` as the file system spells it. On failure, `why` (when given) says why, e.g.
  // "No such file or directory" or "not a regular file".
  static std::optional<RegularFile> Open(const std::string& path, QString* why = nullptr);

  int Descriptor() const { return fd_.Get(); }
  qint64 Size() const { return size_; }

  // The file's first `limit` bytes (all of it when it is shorter), read at any position
  // of the descriptor; empty on a read error.
  QByteArray ReadStart(qint64 limit) const;

 private:
  RegularFile(UniqueFd fd, qint64 size) : fd_(std::move(fd)), size_(size) {}

  UniqueFd fd_;
  qint64 size_ = 0;
};
