/*
 * Backs a QIODevice with a std::string: the device position decides where reads and writes land,
 * and writes grow the string as needed.
 */
#include "StringStream.h"

#include <algorithm>

StringStream::StringStream() {
  open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

std::string StringStream::TakeDataString() {
  std::string taken = std::move(data_);
  data_.clear();
  // Without this, the next write would start at the old position and be preceded by zero bytes.
  seek(0);
  return taken;
}

qint64 StringStream::readData(char* data, qint64 maxSize) {
  const auto at = static_cast<size_t>(pos());
  if (at >= data_.size()) return 0;
  const size_t count = std::min(static_cast<size_t>(maxSize), data_.size() - at);
  std::copy_n(data_.data() + at, count, data);
  return static_cast<qint64>(count);
}

qint64 StringStream::writeData(const char* data, qint64 size) {
  const auto at = static_cast<size_t>(pos());
  const auto count = static_cast<size_t>(size);
  // After a seek past the end, the gap is filled with zeros: position 5 on 3 bytes adds two.
  if (at > data_.size()) data_.resize(at);
  // Overwrites what lies under the written range and extends past the end in one step.
  data_.replace(at, std::min(count, data_.size() - at), data, count);
  return size;
}
