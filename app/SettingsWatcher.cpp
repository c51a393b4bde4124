#include "SettingsWatcher.h"

#include "Settings.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace {
const QString kSourceKey = QStringLiteral("source");
const QString kLearnKey = QStringLiteral("learn");
const QString kGenreKey = QStringLiteral("genre");
const QString kFromYearKey = QStringLiteral("from-year");
const QString kToYearKey = QStringLiteral("to-year");
const QString kOfflineCacheKey = QStringLiteral("offline-cache");
// The largest value taken: a petabyte is no disk's free space.
constexpr qint64 kLargestOfflineCacheMb = qint64{1} << 30;
}

SongFilter SettingsWatcher::ReadFilter(const Settings& settings, QStringList* problems) {
  const auto year = [&](const QString& key) {
    const QString text = settings.Value(key).toString().trimmed();
    if (text.isEmpty()) return 0;
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= 1 && value <= 9999) return value;
    if (problems != nullptr) *problems << QStringLiteral("%1=%2 is not a year; left out").arg(key, text);
    return 0;
  };
  return SongFilter::Of(settings.Value(kGenreKey).toString(), year(kFromYearKey), year(kToYearKey));
}

qint64 SettingsWatcher::ReadOfflineCacheMb(const Settings& settings, QStringList* problems) {
  if (!settings.Contains(kOfflineCacheKey)) return kDefaultOfflineCacheMb;
  const QString text = settings.Value(kOfflineCacheKey).toString().trimmed();
  bool ok = false;
  const qint64 mb = text.toLongLong(&ok);
  if (ok && mb >= 0 && mb <= kLargestOfflineCacheMb) return mb;
  if (problems != nullptr)
    *problems << QStringLiteral("%1=%2 is not a number of MB from 0 up; using %3")
                     .arg(kOfflineCacheKey, text)
                     .arg(kDefaultOfflineCacheMb);
  return kDefaultOfflineCacheMb;
}

bool SettingsWatcher::ReadLearning(const Settings& settings, QStringList* problems) {
  if (!settings.Contains(kLearnKey)) return true;
  const QString text = settings.Value(kLearnKey).toString().trimmed();
  if (text.compare(u"on", Qt::CaseInsensitive) == 0) return true;
  if (text.compare(u"off", Qt::CaseInsensitive) == 0) return false;
  if (problems != nullptr) *problems << QStringLiteral("%1=%2 is not one of on, off; using on").arg(kLearnKey, text);
  return true;
}

namespace {

// Takes `now` as the kept value; whether it differed.
template <typename T>
bool Keep(T& kept, const T& now) {
  if (now == kept) return false;
  kept = now;
  return true;
}

}  // namespace

SettingsWatcher::SettingsWatcher(const QString& path, QObject* parent) : QObject(parent), path_(path) {
  watcher_ = new QFileSystemWatcher(this);
  settle_ = new QTimer(this);
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleMs);
  connect(settle_, &QTimer::timeout, this, [this] { Read(false); });
  connect(watcher_, &QFileSystemWatcher::fileChanged, this, &SettingsWatcher::Changed);
  connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &SettingsWatcher::Changed);
}

void SettingsWatcher::Start() {
  Read(true);
  Watch();
}

void SettingsWatcher::Watch() {
  // The file itself while it exists (an editor that writes in place), its folder for a file
  // replaced or made, and while the folder does not exist yet, the folder above it.
  // Once the folder is there, the folder above is let go: it may be a busy one (/tmp, the
  // home folder), whose every change would start the settling again and keep a change of
  // the settings from being read.
  const QFileInfo file(path_);
  const QString folder = file.absolutePath();
  const QString above = QFileInfo(folder).absolutePath();
  const bool folderThere = QFileInfo::exists(folder);
  QStringList paths{path_, folder};
  if (!folderThere) paths << above;
  else if (above != folder && watcher_->directories().contains(above)) watcher_->removePath(above);
  const QStringList watched = watcher_->files() + watcher_->directories();
  for (const QString& path : paths)
    if (!watched.contains(path) && QFileInfo::exists(path)) watcher_->addPath(path);
}

void SettingsWatcher::Changed() {
  Watch();  // a replaced file is no longer watched under its name
  settle_->start();
}

void SettingsWatcher::Read(bool first) {
  // The file as the program takes it: one it refuses (too large, not a regular file, not
  // settings) is not read here either, and `source` is read as typed. Read once: a FIFO put
  // in its place between two opens would block the program.
  const Settings settings(path_);
  if (!settings.UsesFile()) {
    if (first) emit AudioChanged(audio_);
    return;
  }
  QStringList problems;
  const AudioSettings audio = AudioSettings::Read(settings, &problems);
  const NotifySetting::When notify = NotifySetting::Read(settings, &problems);
  const bool learning = ReadLearning(settings, &problems);
  const StreamSettings stream = StreamSettings::Read(settings, &problems);
  const SongFilter filter = ReadFilter(settings, &problems);
  const qint64 offlineCacheMb = ReadOfflineCacheMb(settings, &problems);
  for (const QString& line : problems) {
    if (reported_.contains(line)) continue;
    reported_.insert(line);
    emit Problem(line);
  }
  // The loudness settings are told at the first read too; the others only when they change.
  if (Keep(audio_, audio) || first) emit AudioChanged(audio_);
  if (Keep(notify_, notify) && !first) emit NotifyChanged(notify_);
  if (Keep(learning_, learning) && !first) emit LearningChanged(learning_);
  if (Keep(stream_, stream) && !first) emit StreamChanged(stream_);
  if (Keep(filter_, filter) && !first) emit FilterChanged(filter_);
  if (Keep(offlineCacheMb_, offlineCacheMb) && !first) emit OfflineCacheChanged(offlineCacheMb_);
  const std::optional<QString> source =
      settings.Contains(kSourceKey) ? std::optional(settings.Value(kSourceKey).toString()) : std::nullopt;
  if (first) {
    source_ = source;
  } else if (source != source_) {
    source_ = source;
    if (source) emit SourceChanged(*source);
  }
}
