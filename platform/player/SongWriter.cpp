/*
 * Writes one song's stream to a temporary file and gives it its kept name once every byte is
 * there. Begin() comes first with the full length, reserves room in the cache and opens the file;
 * Write() then takes pieces at any offset and calls Finish() when they cover the whole song. A
 * failure at any step ends in a dropped state, after which further calls do nothing.
 */
#include "SongWriter.h"

#include "SongCache.h"

#include <QLoggingCategory>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

SongWriter::SongWriter(std::shared_ptr<SongCache> cache, std::string id)
    : cache_(std::move(cache)), id_(std::move(id)), temporary_(cache_->TemporaryPath(id_)) {}

// A stream that ended early leaves its file open, so the partial file goes here and the
// reservation is given back.
SongWriter::~SongWriter() {
  if (!kept_ && fd_.Valid()) {
    fd_.Reset();
    std::error_code error;
    std::filesystem::remove(temporary_, error);
  }
  if (reserved_) cache_->Release(id_);
}

void SongWriter::Drop(const std::string& why, bool failure) {
  // The first reason wins; later ones are neither logged nor acted on.
  if (dropped_ || kept_) return;
  dropped_ = true;
  if (failure)
    qCWarning(lcPlayer).noquote() << "Offline cache: song" << QString::fromStdString(id_) << "not kept:" << QString::fromStdString(why);
  else
    qCDebug(lcPlayer).noquote() << "Offline cache: song" << QString::fromStdString(id_) << "not kept:" << QString::fromStdString(why);
  if (fd_.Valid()) {
    fd_.Reset();
    std::error_code error;
    std::filesystem::remove(temporary_, error);
  }
  // Released only after the file is gone: from here another writer may reserve the song and create
  // the same temporary name, which a later removal would delete.
  if (reserved_) cache_->Release(id_);
  reserved_ = false;
}

void SongWriter::Begin(std::optional<std::int64_t> totalBytes) {
  if (dropped_ || kept_) return;
  if (!totalBytes || *totalBytes <= 0) return Drop("the server gave no length");
  // A repeated Begin() keeps the file and the ranges already written, provided the length is the
  // same.
  if (total_ >= 0) {
    if (*totalBytes != total_) Drop("its length changed on the server while it was read");
    return;
  }
  total_ = *totalBytes;
  std::string why;
  if (!cache_->Reserve(id_, total_, &why)) return Drop(why);
  reserved_ = true;
  std::error_code error;
  std::filesystem::create_directories(cache_->Folder(), error);
  // A new file of its own: whatever stands at the name (a leftover, a link planted there) is
  // removed, never written through.
  ::unlink(temporary_.c_str());
  fd_.Reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_.Valid()) return Drop(std::string("cannot write ") + temporary_.string() + ": " + std::strerror(errno), true);
}

void SongWriter::Write(std::int64_t offset, const char* data, std::size_t size) {
  // Bytes that come before Begin() has opened the file are ignored.
  if (dropped_ || kept_ || !fd_.Valid() || size == 0) return;
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  if (offset < 0 || end > total_) return Drop("more bytes came than its length");
  for (std::size_t done = 0; done < size;) {
    // pwrite() may write less than asked, so the loop carries on from `done`.
    const ssize_t wrote = ::pwrite(fd_.Get(), data + done, size - done, offset + static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return Drop(std::string("cannot write ") + temporary_.string() + ": " + std::strerror(errno), true);
    done += static_cast<std::size_t>(wrote);
  }
  // The new range merged with those it touches.
  std::int64_t start = offset;
  std::int64_t stop = end;
  // Ranges run from start up to, but not including, stop. With 0-100 and 200-300 covered, writing
  // 100-200 steps back to the first, as it ends where the new one starts, then absorbs both into
  // 0-300.
  auto it = covered_.upper_bound(start);
  if (it != covered_.begin() && std::prev(it)->second >= start) --it;
  while (it != covered_.end() && it->first <= stop) {
    start = std::min(start, it->first);
    stop = std::max(stop, it->second);
    it = covered_.erase(it);
  }
  covered_.emplace(start, stop);
  if (covered_.size() == 1 && covered_.begin()->first == 0 && covered_.begin()->second == total_) Finish();
}

void SongWriter::Finish() {
  // On disk before it takes its name: a file of that name is whole even after a power cut.
  if (::fdatasync(fd_.Get()) != 0) return Drop(std::string("cannot write ") + temporary_.string() + ": " + std::strerror(errno), true);
  fd_.Reset();
  std::error_code error;
  std::filesystem::rename(temporary_, cache_->FinalPath(id_, total_), error);
  if (error) {
    std::filesystem::remove(temporary_, error);
    dropped_ = true;
    qCWarning(lcPlayer).noquote() << "Offline cache: cannot keep song" << QString::fromStdString(id_) << ":"
                                  << QString::fromStdString(error.message());
  } else {
    kept_ = true;
    qCDebug(lcPlayer).noquote() << "Offline cache: kept song" << QString::fromStdString(id_) << "," << total_ << "bytes";
  }
  // The reservation outlasts the rename, so a room check in between counts the song twice rather
  // than not at all.
  if (reserved_) cache_->Release(id_);
  reserved_ = false;
}
