#pragma once

#include <memory>
#include <string>

class SongCache;
class SongWriter;

// Which song addresses are kept while they stream, and where: a source names the address it
// hands the player with the cache and the song's id, and the HTTP source asks for a writer
// when it opens that address. Only the most recent addresses are remembered.
namespace StreamKeeping {

inline constexpr std::size_t kRemembered = 16;

void Keep(const std::string& url, std::shared_ptr<SongCache> cache, std::string id);
// What a stream of the address reports to: its source's cache (none for an address no
// source named), and a writer when the song is to be kept and no other is writing it.
struct Claim {
  std::shared_ptr<SongCache> cache;
  std::unique_ptr<SongWriter> writer;
};
Claim ClaimFor(const std::string& url);

}  // namespace StreamKeeping
