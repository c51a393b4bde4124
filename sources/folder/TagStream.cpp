/*
 * Serves TagLib's reads with pread, so the descriptor's own file offset is neither used nor moved:
 * position_ alone tracks the place. Each byte delivered advances position_ and lowers budget_,
 * while seeking costs nothing.
 */
#include "TagStream.h"

#include "RegularFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

TagStream::TagStream(const RegularFile& file, std::string name, long budget)
    : fd_(file.Descriptor()),
      name_(std::move(name)),
      length_(static_cast<long>(file.Size())),
      budget_(std::max(budget, 0L)) {}

TagLib::ByteVector TagStream::readBlock(unsigned long length) {
  const long available = std::max(length_ - position_, 0L);
  long wanted = static_cast<long>(std::min<unsigned long>(length, static_cast<unsigned long>(available)));
  // With 100 bytes of budget left, a request for 300 bytes that the file does hold becomes 100 and
  // marks the stream cut. A request merely running past the end of the file does not.
  if (wanted > budget_) {
    wanted = budget_;
    cut_ = true;
  }
  TagLib::ByteVector block(static_cast<unsigned int>(wanted), '\0');
  long done = 0;
  while (done < wanted) {
    const ssize_t got = pread(fd_, block.data() + done, static_cast<size_t>(wanted - done),
                              static_cast<off_t>(position_ + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  block.resize(static_cast<unsigned int>(done));
  position_ += done;
  budget_ -= done;
  return block;
}

void TagStream::seek(long offset, Position from) {
  const long base = from == Beginning ? 0 : from == Current ? position_ : length_;
  position_ = std::max(base + offset, 0L);
}
