/*
 * Keeps one mutex-guarded list of song addresses for the whole process; Keep() appends to it and
 * ClaimFor() searches it, both by the same normalised spelling, so that a stream opening an
 * address finds the cache named for it.
 */
#include "StreamKeeping.h"

#include "SongCache.h"
#include "SongWriter.h"

#include <QString>
#include <QUrl>

#include <deque>
#include <mutex>

namespace {

struct Kept {
  std::string url;
  std::shared_ptr<SongCache> cache;
  std::string id;
};

std::mutex gMutex;
std::deque<Kept> gKept;  // the newest last

// The address as the player hands it to its source: it may differ in escapes from the source's.
std::string Normal(const std::string& url) {
  return QUrl(QString::fromUtf8(url), QUrl::TolerantMode).toEncoded().toStdString();
}

}  // namespace

void StreamKeeping::Keep(const std::string& url, std::shared_ptr<SongCache> cache, std::string id) {
  const std::lock_guard lock(gMutex);
  gKept.push_back({Normal(url), std::move(cache), std::move(id)});
  while (gKept.size() > kRemembered) gKept.pop_front();
}

StreamKeeping::Claim StreamKeeping::ClaimFor(const std::string& url) {
  std::shared_ptr<SongCache> cache;
  std::string id;
  const std::string normal = Normal(url);
  {
    const std::lock_guard lock(gMutex);
    // Searched from the newest back, so an address named twice gives its latest cache and id.
    for (auto it = gKept.rbegin(); it != gKept.rend(); ++it)
      if (it->url == normal) {
        cache = it->cache;
        id = it->id;
        break;
      }
  }
  if (!cache) return {};
  // Asked for outside the lock, so that the cache's work does not hold up other streams.
  std::unique_ptr<SongWriter> writer = cache->Writer(id);
  return {std::move(cache), std::move(writer)};
}
