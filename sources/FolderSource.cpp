#include "FolderSource.h"

#include "SourceLog.h"
#include "FolderScanner.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <numeric>
#include <string_view>


namespace {

QString Shown(std::string_view path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// The file name without its folder and its extension, as UTF-8.
std::string BaseName(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return Shown(name).toStdString();
}

// Whether the bytes decode as a picture. A header can look right over garbage, so this
// decodes, at a small size: JPEG then skips most of the work.
bool Decodes(const QByteArray& bytes) {
  if (bytes.isEmpty()) return false;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  if (!reader.canRead()) return false;
  reader.setScaledSize(QSize(32, 32));
  return !reader.read().isNull();
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// A cover file beside the song: cover, folder or front with .jpg, .jpeg or .png, in any
// letter case, taken in that order of names.
QByteArray SideCarCover(std::string_view songPath, qsizetype limit) {
  const std::string folder(songPath.substr(0, songPath.rfind('/')));
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
  if (!dir) return {};
  static constexpr std::array<std::string_view, 3> kNames = {"cover", "folder", "front"};
  std::array<std::string, kNames.size()> found;
  while (const dirent* entry = readdir(dir.get())) {
    const QString name = QString::fromUtf8(entry->d_name).toLower();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0) continue;
    const QString extension = name.mid(dot + 1);
    if (extension != u"jpg" && extension != u"jpeg" && extension != u"png") continue;
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (found[i].empty() && name.left(dot) == QLatin1String(kNames[i].data(), kNames[i].size()))
        found[i] = entry->d_name;
    }
  }
  for (const std::string& name : found) {
    if (name.empty()) continue;
    QFile file(QFile::decodeName(QByteArray::fromStdString(folder + '/' + name)));
    if (!file.open(QIODevice::ReadOnly)) {
      qCWarning(lcSource).noquote()
          << QStringLiteral("cannot read the cover %1: %2")
                 .arg(file.fileName(), file.errorString());
      continue;
    }
    if (file.size() > limit) {
      qCWarning(lcSource).noquote()
          << QStringLiteral("the cover %1 is too large (%2 bytes)")
                 .arg(file.fileName())
                 .arg(file.size());
      continue;
    }
    QByteArray bytes = file.read(limit);
    if (Decodes(bytes)) return bytes;
    qCWarning(lcSource).noquote()
        << QStringLiteral("the cover %1 is not a picture").arg(file.fileName());
  }
  return {};
}

}  // namespace

FolderSource::FolderSource(QString folder)
    : folder_(QDir::cleanPath(folder)),
      root_(QFile::encodeName(folder_).toStdString()),
      random_(std::random_device{}()) {}

void FolderSource::Cancel() { cancelled_.store(true); }

QString FolderSource::NoSongs() const {
  // The folder as people write it, "~" for the home folder; a missing folder and one without
  // audio files want different fixes.
  const QString home = QDir::homePath();
  QString shown = QDir::toNativeSeparators(folder_);
  if (folder_ == home || folder_.startsWith(home + QLatin1Char('/')))
    shown = QLatin1Char('~') + QDir::toNativeSeparators(folder_.mid(home.size()));
  if (!QFileInfo(folder_).isDir()) return QCoreApplication::translate("SongSource", "Folder %1 not found").arg(shown);
  return QCoreApplication::translate("SongSource", "No music in %1").arg(shown);
}

void FolderSource::Rescan() {
  // The old list goes first: a large library is never held twice.
  songs_ = PathList();
  order_.clear();
  order_.shrink_to_fit();
  next_ = 0;
  songs_ = FolderScanner(cancelled_).Scan(root_);
  order_.resize(songs_.Size());
  std::iota(order_.begin(), order_.end(), 0u);
  std::shuffle(order_.begin(), order_.end(), random_);
  // The song that ended the last round does not open the next one.
  if (order_.size() > 1 && songs_.At(order_.front()) == last_) {
    std::uniform_int_distribution<std::size_t> other(1, order_.size() - 1);
    std::swap(order_.front(), order_[other(random_)]);
  }
}

std::string FolderSource::Identity() const { return "folder:" + root_; }

QString FolderSource::Describe() const {
  return QCoreApplication::translate("SongSource", "the music folder %1").arg(QDir::toNativeSeparators(folder_));
}

NextTrack FolderSource::Next() {
  NextTrack result;
  bool scanned = false;
  while (!cancelled_.load()) {
    if (next_ >= order_.size()) {
      // Every song of this round is played or gone: scan once more, but only once per
      // call, so that a folder of unreadable files ends in "no songs".
      if (scanned) break;
      Rescan();
      scanned = true;
      if (order_.empty()) break;
      continue;
    }
    const std::string_view relative = songs_.At(order_[next_++]);
    if (auto track = Load(root_ + '/' + std::string(relative))) {
      last_ = relative;
      saidNoSongs_ = false;
      result.found = true;
      result.track = std::move(*track);
      return result;
    }
  }
  result.reason = NoSongs();
  if (!cancelled_.load() && !saidNoSongs_) {
    // Once, not at every attempt: the window keeps asking while the folder stays empty.
    saidNoSongs_ = true;
    qCWarning(lcSource).noquote()
        << QStringLiteral("no songs in %1 (%2)")
               .arg(folder_, QFileInfo(folder_).isDir() ? QStringLiteral("no audio files")
                                                        : QStringLiteral("not a folder"));
  }
  return result;
}

NextTrack FolderSource::Again(const Track& track) {
  if (auto again = Load(track.id)) return NextTrack{true, std::move(*again), {}};
  return AsItWas(track);
}

std::optional<Track> FolderSource::Load(const std::string& path) const {
  if (access(path.c_str(), R_OK) != 0) {
    const QString why = qt_error_string(errno);
    qCWarning(lcSource).noquote() << QStringLiteral("skipping %1: %2").arg(Shown(path), why);
    return std::nullopt;
  }
  SongTags tags = tags_.Read(path);
  if (tags.supported && !tags.readable)
    qCWarning(lcSource).noquote()
        << QStringLiteral("no tags could be read from %1").arg(Shown(path));

  Track track;
  track.name = tags.title.empty() ? BaseName(path) : std::move(tags.title);
  track.artist = std::move(tags.artist);
  track.media = path;
  track.local = true;
  if (!tags.cover.isEmpty() && !Decodes(tags.cover)) {
    qCWarning(lcSource).noquote()
        << QStringLiteral("the cover inside %1 is not a picture").arg(Shown(path));
    tags.cover.clear();
  }
  track.coverBytes = tags.cover.isEmpty() ? SideCarCover(path, kCoverLimit) : tags.cover;
  track.cover = track.coverBytes.isEmpty() ? Track::Cover::Placeholder : Track::Cover::Picture;
  track.publicUrl = QUrl::fromLocalFile(Shown(path)).toEncoded().toStdString();
  track.id = path;
  return track;
}
