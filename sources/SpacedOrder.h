#pragma once

#include <cstddef>
#include <string>
#include <vector>

// An order of songs, given by their artists, in which one artist never comes twice in a row
// where the songs allow it: the positions of `artists`, each once. Songs without an artist
// never count as a repeat.
std::vector<std::size_t> SpacedOrder(const std::vector<std::string>& artists);
