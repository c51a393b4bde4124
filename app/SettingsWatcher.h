#pragma once

#include "AudioSettings.h"
#include "NotifySetting.h"
#include "StreamSettings.h"
#include "SongFilter.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QFileSystemWatcher;
class Settings;
class QTimer;

// The settings that take effect while the program runs: how songs are evened out in loudness,
// when song changes are notified, whether the stream learns, what a server streams songs as,
// and the source. They are read at Start() and again whenever the settings file is written;
// the program and editors replace the file rather than write into it, so its folder is watched
// too. A value that cannot be understood is reported once (Problem()) and its default used.
class SettingsWatcher : public QObject {
  Q_OBJECT

 public:
  // Quiet for this long after a change before the file is read: a writer may take a few
  // steps (a temporary file, a rename).
  static constexpr int kSettleMs = 150;

  explicit SettingsWatcher(const QString& path, QObject* parent = nullptr);

  // Reads the file now: emits AudioChanged() with what it holds, and starts watching.
  void Start();
  const AudioSettings& Audio() const { return audio_; }
  NotifySetting::When Notify() const { return notify_; }
  // learn = on (default) | off: whether the stream weighs songs by the listener's early skips.
  bool Learning() const { return learning_; }
  static bool ReadLearning(const Settings& settings, QStringList* problems = nullptr);
  // What a Subsonic server is asked to stream songs as (StreamSettings).
  const StreamSettings& Stream() const { return stream_; }
  // genre = GENRE[;GENRE...], from-year = YEAR, to-year = YEAR: what the stream keeps to. A
  // year that is not one (a whole number from 1 to 9999) is reported and left out.
  const SongFilter& Filter() const { return filter_; }
  static SongFilter ReadFilter(const Settings& settings, QStringList* problems = nullptr);
  // offline-cache = MB (default 1024, 0 keeps nothing): how much a Subsonic server's songs may
  // take on disk for offline play.
  qint64 OfflineCacheMb() const { return offlineCacheMb_; }
  static qint64 ReadOfflineCacheMb(const Settings& settings, QStringList* problems = nullptr);
  static constexpr qint64 kDefaultOfflineCacheMb = 1024;

 signals:
  void AudioChanged(const AudioSettings& settings);
  // The "notify" key means something else now (not emitted at Start()).
  void NotifyChanged(NotifySetting::When when);
  // The "learn" key means something else now (not emitted at Start()).
  void LearningChanged(bool on);
  // The stream settings mean something else now (not emitted at Start()).
  void StreamChanged(const StreamSettings& settings);
  // The genre, from-year or to-year key means something else now (not emitted at Start()).
  void FilterChanged(const SongFilter& filter);
  // The "offline-cache" key means something else now (not emitted at Start()).
  void OfflineCacheChanged(qint64 mb);
  // The "source" key was changed, to this text (not emitted at Start()).
  void SourceChanged(const QString& text);
  // One line naming a value that cannot be understood and what is used instead.
  void Problem(const QString& line);

 private:
  void Read(bool first);
  void Watch();
  void Changed();

  QString path_;
  QFileSystemWatcher* watcher_ = nullptr;  // owned as a child
  QTimer* settle_ = nullptr;               // owned as a child
  AudioSettings audio_;
  NotifySetting::When notify_ = NotifySetting::When::Hidden;
  bool learning_ = true;
  StreamSettings stream_;
  SongFilter filter_;
  qint64 offlineCacheMb_ = kDefaultOfflineCacheMb;
  std::optional<QString> source_;
  QSet<QString> reported_;
};
