/*
 * Keeps streamed songs as files in one folder and decides which of them stay. The folder itself is
 * the index: Entries() reads it afresh, and Kept(), KeptIds(), SizeBytes() and MakeRoom() all work
 * from that list. A new song goes from Writer() to a SongWriter, which calls Reserve() before it
 * writes and Release() when it ends. The mutex guards the removal order and the reserved bytes,
 * while the limit is one atomic shared by all caches.
 */
#include "SongCache.h"

#include "SongWriter.h"

#include <QLoggingCategory>

#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

namespace {

// The shift turns megabytes into bytes: 1024 << 20 is 1073741824.
std::atomic<std::int64_t> gLimitBytes{SongCache::kDefaultLimitMb << 20};

constexpr const char* kKeptSuffix = ".song";
constexpr const char* kTemporarySuffix = ".part";

// File names hold the id as hex: any id the server sends makes a plain name.
std::string Hex(const std::string& text) {
  // Two digits a byte, high half first, so "a1" becomes "6131". The result never holds a slash, a
  // dot or a dash, which lets the last dash of a kept name mark where the length begins.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (const unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// The reverse of Hex(). An empty text or an odd number of digits is no id.
std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // from_chars stops quietly at the first character that is no digit: "6g" parses as 6 but ends
    // one character early, so the end has to be checked too.
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<char>(value));
  }
  return out;
}

std::optional<std::int64_t> StatvfsFree(const std::filesystem::path& folder) {
  struct statvfs info {};
  // The folder may not exist yet: its nearest existing parent is on the same disk.
  std::filesystem::path at = folder;
  while (::statvfs(at.c_str(), &info) != 0) {
    // The climb ends at the root, which is its own parent, or at a relative path with nothing
    // above it; the free space is then unknown and Reserve() refuses the song.
    if (!at.has_parent_path() || at.parent_path() == at) return std::nullopt;
    at = at.parent_path();
  }
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize.
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

}  // namespace

// A negative limit becomes 0, which refuses every song. Lowering the limit removes nothing by
// itself: that happens at the next Trim() or Reserve().
void SongCache::SetLimitBytes(std::int64_t bytes) { gLimitBytes = std::max<std::int64_t>(0, bytes); }
std::int64_t SongCache::LimitBytes() { return gLimitBytes; }

SongCache::SongCache(Options options) : options_(std::move(options)) {
  // Filled in here so that Reserve() can call it without a check.
  if (!options_.freeBytes) options_.freeBytes = StatvfsFree;
}

std::filesystem::path SongCache::FinalPath(const std::string& id, std::int64_t bytes) const {
  // Id "a1" with 5000 bytes gives "6131-5000.song"; Entries() takes the name apart again.
  return options_.folder / (Hex(id) + "-" + std::to_string(bytes) + kKeptSuffix);
}

std::filesystem::path SongCache::TemporaryPath(const std::string& id) const {
  return options_.folder / (Hex(id) + kTemporarySuffix);
}

// Takes no lock, so MakeRoom() can call it while the mutex is held. A folder that does not exist
// or cannot be read gives an empty list.
std::vector<SongCache::Entry> SongCache::Entries() const {
  std::vector<Entry> entries;
  std::error_code error;
  for (std::filesystem::directory_iterator it(options_.folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kKeptSuffix)) continue;
    const std::string_view stem(name.data(), name.size() - std::strlen(kKeptSuffix));
    const std::size_t dash = stem.rfind('-');
    if (dash == std::string_view::npos) continue;
    std::int64_t bytes = -1;
    const auto [last, parsed] = std::from_chars(stem.data() + dash + 1, stem.data() + stem.size(), bytes);
    const std::optional<std::string> id = FromHex(stem.substr(0, dash));
    // A link or a folder under a kept song's name is no kept song.
    std::error_code typeError;
    // symlink_status() looks at the link itself, whereas file_size() below would follow it and
    // report the target's length.
    if (it->symlink_status(typeError).type() != std::filesystem::file_type::regular || typeError) continue;
    std::error_code sizeError;
    const auto size = it->file_size(sizeError);
    // A file whose length is not the one it was kept with is damaged: never played.
    if (parsed != std::errc() || last != stem.data() + stem.size() || !id || sizeError ||
        static_cast<std::int64_t>(size) != bytes)
      continue;
    entries.push_back({*id, it->path(), bytes});
  }
  return entries;
}

std::optional<std::filesystem::path> SongCache::Kept(const std::string& id) const {
  for (const Entry& entry : Entries())
    if (entry.id == id) return entry.path;
  return std::nullopt;
}

std::vector<std::string> SongCache::KeptIds() const {
  std::vector<std::string> ids;
  for (const Entry& entry : Entries()) ids.push_back(entry.id);
  return ids;
}

// Counts finished songs only; the bytes reserved for songs under way are added in MakeRoom().
std::int64_t SongCache::SizeBytes() const {
  std::int64_t total = 0;
  for (const Entry& entry : Entries()) total += entry.bytes;
  return total;
}

void SongCache::SetRemovalOrder(std::vector<std::string> ids) {
  const std::lock_guard lock(mutex_);
  removalOrder_ = std::move(ids);
}

void SongCache::Trim() {
  const std::lock_guard lock(mutex_);
  MakeRoom(0, LimitBytes());
}

// The caller must hold the mutex, which is not recursive. Reserved bytes count as used in full
// from the start, so several songs streaming at once cannot together pass the limit. Trim() passes
// 0 for `needed`.
bool SongCache::MakeRoom(std::int64_t needed, std::int64_t limit) {
  std::vector<Entry> entries = Entries();
  std::int64_t used = 0;
  for (const Entry& entry : entries) used += entry.bytes;
  for (const auto& [id, bytes] : writing_) used += bytes;
  if (used + needed <= limit) return true;
  // Songs the order does not name go first (kept by a run that knew them no longer), then in order.
  const auto rank = [this](const std::string& id) {
    // With the order {x, y}, x ranks 0, y ranks 1 and an unnamed song -1, which sorts it first.
    // The search is linear for each comparison.
    const auto it = std::find(removalOrder_.begin(), removalOrder_.end(), id);
    return it == removalOrder_.end() ? std::ptrdiff_t{-1} : it - removalOrder_.begin();
  };
  std::stable_sort(entries.begin(), entries.end(), [&rank](const Entry& a, const Entry& b) { return rank(a.id) < rank(b.id); });
  for (const Entry& entry : entries) {
    if (used + needed <= limit) break;
    std::error_code error;
    // Only a removal that succeeded lowers `used`; when one fails, the loop goes on to the next
    // song in the order.
    if (std::filesystem::remove(entry.path, error)) {
      used -= entry.bytes;
      qCDebug(lcPlayer).noquote() << "Offline cache: removed" << QString::fromStdString(entry.path.filename().string())
                                  << "to make room";
    } else if (error) {
      qCWarning(lcPlayer).noquote() << "Offline cache: cannot remove" << QString::fromStdString(entry.path.string())
                                    << ":" << QString::fromStdString(error.message());
    }
  }
  return used + needed <= limit;
}

// Sets `why` only when it returns false. The tests that remove nothing come first, so a song
// refused for its size or for the disk costs no kept song.
bool SongCache::Reserve(const std::string& id, std::int64_t bytes, std::string* why) {
  const std::lock_guard lock(mutex_);
  // One writer a song: a second would write over the first's temporary file.
  if (writing_.count(id)) {
    *why = "another stream is keeping it";
    return false;
  }
  const std::int64_t limit = LimitBytes();
  // Without this test MakeRoom() would remove every kept song and still fail.
  if (bytes > limit) {
    *why = "it is larger than the offline-cache setting";
    return false;
  }
  // The disk's free space counts what the songs under way will still write.
  std::int64_t pending = bytes;
  // With 1200 MB free, a song of 100 MB and another 100 MB reserved, 1000 MB would remain: less
  // than the default 1024 MB, so the song is refused.
  for (const auto& [other, reserved] : writing_) pending += reserved;
  const std::optional<std::int64_t> free = options_.freeBytes(options_.folder);
  if (!free || *free - pending < options_.keepFreeBytes) {
    *why = "the disk would have less than 1 GB free";
    return false;
  }
  if (!MakeRoom(bytes, limit)) {
    *why = "no room is left in the offline cache";
    return false;
  }
  writing_[id] = bytes;
  return true;
}

void SongCache::Release(const std::string& id) {
  const std::lock_guard lock(mutex_);
  writing_.erase(id);
}

void SongCache::RemoveLeftovers() {
  std::error_code error;
  for (std::filesystem::directory_iterator it(options_.folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kTemporarySuffix)) continue;
    {
      // A song being written now is not a leftover.
      const std::lock_guard lock(mutex_);
      // A temporary name that does not decode to an id belongs to no writer and is removed as
      // well.
      const std::optional<std::string> id = FromHex(std::string_view(name).substr(0, name.size() - std::strlen(kTemporarySuffix)));
      if (id && writing_.count(*id)) continue;
    }
    std::error_code removeError;
    if (std::filesystem::remove(it->path(), removeError))
      qCInfo(lcPlayer).noquote() << "Offline cache: removed the half-written" << QString::fromStdString(name);
  }
}

// The cache must be owned by a shared_ptr, or shared_from_this() throws. Nothing is reserved yet:
// two writers for one song can both be handed out before either begins, and Reserve() then turns
// the second away.
std::unique_ptr<SongWriter> SongCache::Writer(const std::string& id) {
  {
    const std::lock_guard lock(mutex_);
    if (writing_.count(id)) return nullptr;
  }
  if (Kept(id)) return nullptr;
  return std::make_unique<SongWriter>(shared_from_this(), id);
}
