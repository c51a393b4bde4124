#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Many file paths kept compactly: one buffer of their bytes and the end of each. A library
// of tens of thousands of songs costs little more than the length of its paths.
class PathList {
 public:
  void Add(std::string_view path);
  std::string_view At(std::size_t index) const;
  std::size_t Size() const { return ends_.size(); }
  bool Empty() const { return ends_.empty(); }
  // Gives back what the growth of the buffers left unused.
  void Shrink();
  std::size_t BytesUsed() const;

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};
