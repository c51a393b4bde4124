#include "FolderSource.h"

#include "SourceLog.h"
#include "CoverImage.h"
#include "FolderScanner.h"
#include "LocalPath.h"
#include "RegularFile.h"
#include "TrackIntake.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <numeric>
#include <string_view>


namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Which folder is at `path` now, by device and inode: a mount over it is another one.
std::optional<std::pair<std::uint64_t, std::uint64_t>> RootId(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(info.st_dev, info.st_ino);
}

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

// Why the bytes cannot be drawn as a cover, or nothing when they can: a picture that
// declares more than the window decodes, or bytes that do not decode. A header can look
// right over garbage, so this decodes, at a small size: JPEG then skips most of the work.
std::optional<QString> Unusable(const QByteArray& bytes) {
  const QString notAPicture = QStringLiteral("not a picture");
  if (bytes.isEmpty()) return notAPicture;
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  SetCoverFormat(reader, bytes);
  if (!reader.canRead()) return notAPicture;
  const QSize declared = reader.size();
  if (declared.width() > kLargestCoverSide || declared.height() > kLargestCoverSide)
    return QStringLiteral("too large (%1x%2 pixels)").arg(declared.width()).arg(declared.height());
  reader.setScaledSize(QSize(32, 32));
  if (reader.read().isNull()) return notAPicture;
  return std::nullopt;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The picture in the file `path`, or nothing when it cannot be read, is too large or does
// not decode.
QByteArray CoverFile(const std::string& path, qsizetype limit) {
  QString why;
  const auto file = RegularFile::Open(path, &why);
  if (!file) {
    qCWarning(lcSource).noquote() << QStringLiteral("cannot read the cover %1: %2").arg(Shown(path), why);
    return {};
  }
  if (file->Size() > limit) {
    qCWarning(lcSource).noquote()
        << QStringLiteral("the cover %1 is too large (%2 bytes)").arg(Shown(path)).arg(file->Size());
    return {};
  }
  QByteArray bytes = file->ReadStart(limit);
  const auto problem = Unusable(bytes);
  if (!problem) return bytes;
  qCWarning(lcSource).noquote() << QStringLiteral("the cover %1 is %2").arg(Shown(path), *problem);
  return {};
}

// A cover file beside the song: cover, folder or front with .jpg, .jpeg or .png, in any
// letter case, taken in that order of names. `where` receives the picture's path.
QByteArray SideCarCover(std::string_view songPath, qsizetype limit, std::string* where) {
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
    const std::string path = folder + '/' + name;
    QByteArray bytes = CoverFile(path, limit);
    if (bytes.isEmpty()) continue;
    *where = path;
    return bytes;
  }
  return {};
}

// The file's address for others to open (MPRIS): its bytes percent-encoded as they are,
// whatever their encoding, so that the address names that very file.
std::string FileUrl(std::string_view path) {
  const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
  return "file://" + bytes.toPercentEncoding("/!$&'()*+,;=:@").toStdString();
}

// The embedded picture of tags that were read, or nothing when there is none or it cannot
// be used (said why).
QByteArray UsableEmbedded(SongTags& tags, std::string_view path) {
  if (tags.cover.isEmpty()) return {};
  if (const auto problem = Unusable(tags.cover)) {
    qCWarning(lcSource).noquote() << QStringLiteral("the cover inside %1 is %2").arg(Shown(path), *problem);
    return {};
  }
  return std::move(tags.cover);
}

// Whether a text is no longer than the tag reader keeps: an earlier version cached texts whole.
bool Bounded(const std::string& text) {
  return text.size() <= kLongestTrackText || CutText(text).size() == text.size();
}

std::int64_t ModifiedNs(const struct stat& info) {
  return std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Songs whose descriptions are kept in memory for the shuffle's look-ahead, at most.
constexpr std::size_t kMostDescribed = 4096;

}  // namespace

FolderSource::FolderSource(QString folder)
    : root_(PathToBytes(QDir::cleanPath(folder)).toStdString()),
      folder_(Shown(root_)),
      random_(std::random_device{}()) {}

void FolderSource::Cancel() { cancelled_.store(true); }

QString FolderSource::NoSongs() const {
  // The folder as people write it, "~" for the home folder; a missing folder and one without
  // audio files want different fixes.
  const QString home = QDir::homePath();
  QString shown = QDir::toNativeSeparators(folder_);
  if (folder_ == home || folder_.startsWith(home + QLatin1Char('/')))
    shown = QLatin1Char('~') + QDir::toNativeSeparators(folder_.mid(home.size()));
  if (!IsFolder(root_)) return QCoreApplication::translate("SongSource", "Folder %1 not found").arg(shown);
  return QCoreApplication::translate("SongSource", "No music in %1").arg(shown);
}

std::string FolderSource::PathOf(std::uint32_t index) const {
  return root_ + '/' + std::string(songs_.At(index));
}

std::set<std::string, std::less<>> FolderSource::RelativeIds(const std::set<std::string>& ids) const {
  // A song's id is its absolute path; the scan lists paths below root_.
  const std::string prefix = root_ + '/';
  std::set<std::string, std::less<>> relative;
  for (const std::string& id : ids)
    if (id.starts_with(prefix)) relative.insert(id.substr(prefix.size()));
  return relative;
}

std::vector<std::uint32_t> FolderSource::SavedRound(const std::set<std::string, std::less<>>& banned) const {
  // The listed songs by a hash of their path, to find each saved id without a second copy
  // of every path (and without comparing long paths that share their folders).
  const auto hashOf = [](std::string_view path) { return std::hash<std::string_view>{}(path); };
  std::vector<std::pair<std::size_t, std::uint32_t>> byHash;
  byHash.reserve(songs_.Size());
  for (std::uint32_t i = 0; i < songs_.Size(); ++i) byHash.emplace_back(hashOf(songs_.At(i)), i);
  std::sort(byHash.begin(), byHash.end());
  const std::string prefix = root_ + '/';
  std::vector<std::uint32_t> round;
  store_->VisitRound(Identity(), [&](const std::string& id) {
    if (!id.starts_with(prefix)) return;
    const std::string_view relative = std::string_view(id).substr(prefix.size());
    if (banned.count(relative)) return;
    const std::size_t hash = hashOf(relative);
    auto it = std::lower_bound(byHash.begin(), byHash.end(), std::make_pair(hash, std::uint32_t{0}));
    for (; it != byHash.end() && it->first == hash; ++it) {
      if (songs_.At(it->second) == relative) {
        round.push_back(it->second);
        break;
      }
    }
  });
  round.shrink_to_fit();
  return round;
}

void FolderSource::Rescan(FolderWatch* watch) {
  // The old list goes first: a large library is never held twice.
  songs_ = PathList();
  described_.clear();
  ++scans_;
  songs_ = FolderScanner(cancelled_).Scan(root_, watch);
  const std::string identity = Identity();
  const auto banned = store_ ? RelativeIds(store_->BannedIds(identity)) : std::set<std::string, std::less<>>{};
  if (store_ && !resumed_) {
    resumed_ = true;
    std::vector<std::uint32_t> round = SavedRound(banned);
    if (!round.empty()) {
      shuffle_.Resume(std::move(round));
      return;
    }
  }
  const auto loved = store_ ? RelativeIds(store_->LovedIds(identity)) : std::set<std::string, std::less<>>{};
  std::vector<std::uint32_t> songs;
  std::vector<std::uint32_t> twice;
  songs.reserve(songs_.Size());
  for (std::uint32_t i = 0; i < songs_.Size(); ++i) {
    const std::string_view path = songs_.At(i);
    if (banned.count(path)) continue;
    songs.push_back(i);
    if (loved.count(path)) twice.push_back(i);
  }
  shuffle_.NewRound(songs, twice, random_);
  BeginRound();
  if (store_) {
    std::vector<std::string> ids;
    ids.reserve(shuffle_.Remaining().size());
    for (const std::uint32_t index : shuffle_.Remaining()) ids.push_back(PathOf(index));
    store_->SaveRound(identity, ids);
  }
}

bool FolderSource::WorthScanning() {
  if (!watch_) return true;
  if (watch_->Changed() || RootId(root_) != rootId_) {
    // Something is going on: what the watch could not take is looked at soon again too.
    unwatchedRescan_ = kFirstUnwatchedRescan;
    return true;
  }
  const auto quiet = clock_() - scannedAt_;
  if (watch_->Complete()) return quiet >= kQuietRescan;
  if (quiet < unwatchedRescan_) return false;
  unwatchedRescan_ = std::min(2 * unwatchedRescan_, kLongestUnwatchedRescan);
  return true;
}

std::optional<Track> FolderSource::FirstOfSavedRound() {
  const std::string identity = Identity();
  const std::optional<std::string> id = store_->FirstOfRound(identity);
  const std::string prefix = root_ + '/';
  if (!id || !id->starts_with(prefix) || store_->IsBanned({identity, *id})) return std::nullopt;
  const std::string relative = id->substr(prefix.size());
  songs_.Add(relative);  // never scanned yet: the list is empty, and this song is index 0
  // Described from the cache while its file is unchanged; a file gone is left to the scan.
  std::optional<Track> track;
  if (Describe(0, true)) track = Load(0);
  songs_ = PathList();
  described_.clear();
  if (!track || !filter_.Matches(track->genre, track->year)) return std::nullopt;
  // A song its weight keeps out of this round is left to the scan's round, which passes it
  // over. Which copy of a loved song this is the saved round does not tell: the last.
  Learn();
  if (!InRound(*id, track->artist, [] { return true; })) return std::nullopt;
  store_->TakeFromRound(identity, *id);
  playedBeforeScan_.emplace(relative, track->artist);
  track->source = identity;
  track->loved = store_->IsLoved({identity, *id});
  return track;
}

void FolderSource::ScanAfterFirst() {
  if (!playedBeforeScan_) return;
  const auto [relative, artist] = std::move(*playedBeforeScan_);
  playedBeforeScan_.reset();
  Rescan(nullptr);
  noAudio_ = songs_.Empty() && !cancelled_.load();
  for (std::uint32_t i = 0; i < songs_.Size(); ++i) {
    if (songs_.At(i) != relative) continue;
    shuffle_.Played(i, artist);
    break;
  }
}

std::string FolderSource::Identity() const { return "folder:" + root_; }

QString FolderSource::Describe() const {
  return QCoreApplication::translate("SongSource", "the music folder %1").arg(QDir::toNativeSeparators(folder_));
}

NextTrack FolderSource::Next() {
  NextTrack result;
  if (store_ && !firstTried_ && !cancelled_.load()) {
    firstTried_ = true;
    if (auto track = FirstOfSavedRound()) {
      saidNoSongs_ = false;
      result.found = true;
      result.track = std::move(*track);
      return result;
    }
  }
  ScanAfterFirst();
  Learn();
  bool scanned = false;
  const std::string identity = Identity();
  while (!cancelled_.load()) {
    if (shuffle_.Empty()) {
      // Every song of this round is played or gone: scan once more, but only once per
      // call, so that a folder of unreadable files ends in "no songs".
      if (scanned || !WorthScanning()) break;
      // A round that the filter let nothing through is not walked again every second.
      if (filter_.Active() && !roundMatched_ && !noAudio_ && clock_() - scannedAt_ < kQuietRescan) break;
      // Watched from the second scan without audio files on: most folders get songs soon,
      // or never get none.
      auto watch = noAudio_ ? std::make_unique<FolderWatch>() : nullptr;
      Rescan(watch.get());
      scanned = true;
      noAudio_ = songs_.Empty() && !cancelled_.load();
      watch_ = noAudio_ ? std::move(watch) : nullptr;
      if (!noAudio_) unwatchedRescan_ = kFirstUnwatchedRescan;  // for when it is empty again
      rootId_ = RootId(root_);
      scannedAt_ = clock_();
      roundMatched_ = false;
      filteredOut_ = false;
      if (shuffle_.Empty()) break;
      continue;
    }
    const auto index = shuffle_.Pick([this](std::uint32_t song) { return ArtistOf(song); });
    if (!index) continue;
    const std::string path = PathOf(*index);
    if (store_) {
      store_->TakeFromRound(identity, path);
      // Banned while the round was under way.
      if (store_->IsBanned({identity, path})) continue;
    }
    if (filter_.Active()) {
      const auto song = Describe(*index, true);
      if (!song || !filter_.Matches(song->genre, song->year)) {
        filteredOut_ = filteredOut_ || song.has_value();
        continue;
      }
    }
    if (store_ && !ComesNow(*index, path)) continue;
    if (auto track = Load(*index)) {
      shuffle_.Played(*index, track->artist);
      saidNoSongs_ = false;
      roundMatched_ = true;
      track->source = identity;
      track->loved = store_ && store_->IsLoved({identity, path});
      result.found = true;
      result.track = std::move(*track);
      return result;
    }
  }
  result.reason = filter_.Active() && filteredOut_ ? filter_.NothingMatches() : NoSongs();
  if (!cancelled_.load() && !saidNoSongs_) {
    // Once, not at every attempt: the window keeps asking while the folder stays empty.
    saidNoSongs_ = true;
    qCWarning(lcSource).noquote()
        << QStringLiteral("no songs in %1 (%2)")
               .arg(folder_, !IsFolder(root_)  ? QStringLiteral("not a folder")
                             : filteredOut_ ? QStringLiteral("none matches the genre and years kept to")
                                            : QStringLiteral("no audio files"));
  }
  return result;
}

void FolderSource::SetFilter(const SongFilter& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  roundMatched_ = true;
  closeSeed_.clear();  // the close songs were found by the filter before
}

void FolderSource::BeginRound() {
  if (!store_) return;
  const std::string identity = Identity();
  round_ = store_->Rounds(identity) + 1;
  store_->SetRounds(identity, *round_);
}

void FolderSource::Learn() {
  if (learning_ && store_) weights_.CatchUp(*store_, Identity());
}

bool FolderSource::ComesNow(std::uint32_t index, const std::string& path) {
  return InRound(path, ArtistOf(index), [&] {
    // A loved song is in the round twice: its first copy gives way, the last comes by the
    // double weight.
    const auto& left = shuffle_.Remaining();
    return std::find(left.begin(), left.end(), index) == left.end();
  });
}

bool FolderSource::InRound(const std::string& path, std::string_view artist,
                           const std::function<bool()>& lastCopy) {
  if (!learning_ || weights_.Empty()) return true;
  const double weight = weights_.Weight(path, artist, QDateTime::currentMSecsSinceEpoch());
  if (RoundPeriod(weight) == 1) return true;
  if (!round_) round_ = store_->Rounds(Identity());
  const std::uint64_t hash = StableHash(path);
  if (!store_->IsLoved({Identity(), path})) return ComesInRound(*round_, hash, weight);
  return lastCopy() && ComesInRound(*round_, hash, 2 * weight);
}

void FolderSource::Started(const Track&) {
  // A restart's first song plays: the folder is scanned now, before the next song is asked for.
  ScanAfterFirst();
  // The song likely to come next is described while this one plays: a restart then finds
  // its tags in the cache.
  if (store_ && store_->Cache() && !shuffle_.Empty()) Describe(shuffle_.Remaining().front(), true);
}

std::optional<CachedSong> FolderSource::Describe(std::uint32_t index, bool quiet) {
  const std::string path = PathOf(index);
  // The scan only looked at names: the file may be gone, or be a FIFO by now.
  QString why;
  const auto file = RegularFile::Open(path, &why);
  struct stat info {};
  if (file && fstat(file->Descriptor(), &info) != 0) why = qt_error_string(errno);
  if (!file || !why.isEmpty()) {
    if (!quiet) qCWarning(lcSource).noquote() << QStringLiteral("skipping %1: %2").arg(Shown(path), why);
    return std::nullopt;
  }
  const auto unchanged = [&info](const CachedSong& song) {
    return song.size == std::int64_t(info.st_size) && song.mtimeNs == ModifiedNs(info) && song.fullTags &&
           Bounded(song.title) && Bounded(song.artist) && Bounded(song.album) && Bounded(song.genre);
  };
  if (const auto it = described_.find(index); it != described_.end() && unchanged(it->second))
    return it->second;
  ScanCache* cache = store_ ? store_->Cache() : nullptr;
  std::optional<CachedSong> song;
  if (cache) song = cache->Find(root_, std::string(songs_.At(index)));
  if (!song || !unchanged(*song)) {
    SongTags tags = ReadTags(*file, path);
    ++tagReads_;
    song = CachedSong{};
    song->size = info.st_size;
    song->mtimeNs = ModifiedNs(info);
    song->title = std::move(tags.title);
    song->artist = std::move(tags.artist);
    song->album = std::move(tags.album);
    song->genre = std::move(tags.genre);
    song->year = tags.year;
    QByteArray embedded = UsableEmbedded(tags, path);
    if (!embedded.isEmpty()) {
      song->cover = CachedSong::Cover::Embedded;
      freshCover_ = std::move(embedded);
      freshCoverOf_ = index;
    } else if (!SideCarCover(path, kCoverLimit, &song->coverPath).isEmpty()) {
      song->cover = CachedSong::Cover::File;
    }
    if (cache) cache->Put(root_, std::string(songs_.At(index)), *song);
  }
  if (described_.size() >= kMostDescribed) described_.clear();
  described_[index] = *song;
  return song;
}

std::string FolderSource::ArtistOf(std::uint32_t index) {
  // A song that cannot be read says why when it is picked, not when it is looked at.
  const auto song = Describe(index, true);
  return song ? song->artist : std::string();
}

std::optional<Track> FolderSource::Load(std::uint32_t index) {
  const std::string path = PathOf(index);
  const std::optional<CachedSong> song = Describe(index, false);
  if (!song) return std::nullopt;
  Track track;
  track.name = song->title.empty() ? BaseName(path) : song->title;
  track.artist = song->artist;
  track.album = song->album;
  track.genre = song->genre;
  track.year = song->year;
  track.media = path;
  track.local = true;
  if (song->cover == CachedSong::Cover::Embedded) {
    if (freshCoverOf_ == index) {
      track.coverBytes = std::move(freshCover_);
    } else {
      // Pictures are not kept in the cache: the one inside the file is read again.
      if (const auto file = RegularFile::Open(path)) {
        SongTags tags = ReadTags(*file, path);
        track.coverBytes = UsableEmbedded(tags, path);
      }
    }
    freshCover_.clear();
    freshCoverOf_.reset();
  } else if (song->cover == CachedSong::Cover::File) {
    track.coverBytes = CoverFile(song->coverPath, kCoverLimit);
  }
  track.cover = track.coverBytes.isEmpty() ? Track::Cover::Placeholder : Track::Cover::Picture;
  track.publicUrl = FileUrl(path);
  track.id = path;
  return track;
}

SongTags FolderSource::ReadTags(const RegularFile& file, const std::string& path) const {
  SongTags tags = tags_.Read(file, path);
  if (tags.supported && !tags.readable)
    qCWarning(lcSource).noquote() << QStringLiteral("no tags could be read from %1").arg(Shown(path));
  if (tags.cut)
    qCWarning(lcSource).noquote()
        << QStringLiteral("the tags of %1 are larger than %2 bytes: what lies past that, "
                          "the embedded picture with it, is not read")
               .arg(Shown(path))
               .arg(kCoverLimit + TagReader::kTagsBesideCover);
  return tags;
}

SongTraits FolderSource::TraitsOf(std::uint32_t index, const CachedSong& song) const {
  SongTraits traits;
  traits.artist = song.artist;
  traits.genre = song.genre;
  traits.year = song.year;
  if (!song.album.empty()) {
    // Two artists' "Greatest Hits" are not one album: an album is one folder's.
    const std::string_view path = songs_.At(index);
    const auto slash = path.rfind('/');
    traits.album = song.album + '\n' + std::string(path.substr(0, slash == std::string_view::npos ? 0 : slash));
  }
  return traits;
}

void FolderSource::FindCloseSongs(const Track& seed) {
  closeSeed_ = seed.id;
  closeScan_ = scans_;
  closeRun_.clear();
  const std::string identity = Identity();
  const std::string prefix = root_ + '/';
  std::optional<std::uint32_t> seedIndex;
  if (seed.id.starts_with(prefix)) {
    const std::string_view relative = std::string_view(seed.id).substr(prefix.size());
    for (std::uint32_t i = 0; i < songs_.Size() && !seedIndex; ++i)
      if (songs_.At(i) == relative) seedIndex = i;
  }
  // The seed as it was handed out, if its file is no longer one of the folder's.
  SongTraits seedTraits = TraitsOfTrack(seed);
  seedTraits.album.clear();  // without its folder, not the album as songs' traits give it
  if (seedIndex) {
    if (const auto song = Describe(*seedIndex, true)) seedTraits = TraitsOf(*seedIndex, *song);
  }
  const auto banned = store_ ? RelativeIds(store_->BannedIds(identity)) : std::set<std::string, std::less<>>{};
  const auto loved = store_ ? RelativeIds(store_->LovedIds(identity)) : std::set<std::string, std::less<>>{};
  std::vector<bool> fresh(songs_.Size());
  for (const std::uint32_t index : shuffle_.Remaining()) fresh[index] = true;
  Learn();
  const bool weighing = learning_ && !weights_.Empty();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();

  std::vector<CloseCandidate> candidates;
  std::vector<std::uint32_t> indices;
  const std::size_t count = songs_.Size();
  // From a place at random: a folder too large to be looked through in time offers another
  // part of itself for the next seed.
  const std::size_t start = count == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  const auto until = std::chrono::steady_clock::now() + kCloseLookLimit;
  for (std::size_t k = 0; k < count && !cancelled_.load(); ++k) {
    const auto index = static_cast<std::uint32_t>((start + k) % count);
    if (index == seedIndex || banned.count(songs_.At(index))) continue;
    if (std::chrono::steady_clock::now() > until) {
      qCInfo(lcSource).noquote() << QStringLiteral("looked through %1 of %2 songs for those close to a song").arg(k).arg(count);
      break;
    }
    const auto song = Describe(index, true);
    if (!song) continue;
    // A genre or years to keep to hold inside the run too.
    if (!filter_.Matches(song->genre, song->year)) continue;
    const SongTraits traits = TraitsOf(index, *song);
    const std::optional<Closeness> closeness = ::CloseTo(seedTraits, traits);
    if (!closeness) continue;
    const std::string path = PathOf(index);
    CloseCandidate candidate;
    candidate.closeness = *closeness;
    candidate.fresh = fresh[index];
    candidate.weight = (weighing ? weights_.Weight(path, traits.artist, now) : 1.0) *
                       (loved.count(songs_.At(index)) ? 2 : 1);
    candidates.push_back(candidate);
    indices.push_back(index);
  }
  for (const std::size_t i : CloseOrder(candidates, random_)) closeRun_.push_back(indices[i]);
  qCDebug(lcSource) << closeRun_.size() << "songs close to the song that plays";
}

NextTrack FolderSource::CloseTo(const Track& seed) {
  ScanAfterFirst();
  if (seed.id != closeSeed_ || closeScan_ != scans_) FindCloseSongs(seed);
  const std::string identity = Identity();
  while (!closeRun_.empty() && !cancelled_.load()) {
    const std::uint32_t index = closeRun_.front();
    closeRun_.pop_front();
    const std::string path = PathOf(index);
    // Banned while the run was under way.
    if (store_ && store_->IsBanned({identity, path})) continue;
    auto track = Load(index);
    if (!track) continue;
    shuffle_.Take(index);
    if (store_) store_->TakeFromRound(identity, path);
    shuffle_.Played(index, track->artist);
    track->source = identity;
    track->loved = store_ && store_->IsLoved({identity, path});
    return NextTrack{true, std::move(*track), {}};
  }
  return {};
}

NextTrack FolderSource::Again(const Track& track) {
  ScanAfterFirst();
  // The song's file read anew, when it is still one of the folder's songs.
  const std::string prefix = root_ + '/';
  if (track.id.starts_with(prefix)) {
    const std::string_view relative = std::string_view(track.id).substr(prefix.size());
    for (std::uint32_t i = 0; i < songs_.Size(); ++i) {
      if (songs_.At(i) != relative) continue;
      if (auto again = Load(i)) return NextTrack{true, std::move(*again), {}};
      break;
    }
  }
  return AsItWas(track);
}
