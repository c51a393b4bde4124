#include "SpacedOrder.h"

#include "Shuffle.h"

#include <numeric>

std::vector<std::size_t> SpacedOrder(const std::vector<std::string>& artists) {
  std::vector<std::uint32_t> positions(artists.size());
  std::iota(positions.begin(), positions.end(), 0u);
  Shuffle shuffle;
  shuffle.Resume(std::move(positions));
  // Two artists or more space by one song: not the same artist twice running.
  shuffle.SetDistinctArtists(2);
  const auto artistOf = [&artists](std::uint32_t song) { return artists[song]; };
  std::vector<std::size_t> order;
  order.reserve(artists.size());
  while (const auto song = shuffle.Pick(artistOf)) {
    order.push_back(*song);
    shuffle.Played(*song, artists[*song]);
  }
  return order;
}
