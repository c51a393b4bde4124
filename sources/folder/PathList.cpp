/*
 * Stores paths end to end without separators, each starting where the previous ends.
 */
#include "PathList.h"

void PathList::Add(std::string_view path) {
  bytes_.append(path);
  ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
}

// `index` must be below Size(); a later Add() or Shrink() may leave the view dangling.
std::string_view PathList::At(std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
  return std::string_view(bytes_).substr(begin, ends_[index] - begin);
}

void PathList::Shrink() {
  bytes_.shrink_to_fit();
  ends_.shrink_to_fit();
}

std::size_t PathList::BytesUsed() const {
  // Capacities, not sizes: unused growth counts too.
  return bytes_.capacity() + ends_.capacity() * sizeof(std::uint32_t);
}
