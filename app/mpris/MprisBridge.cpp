/*
 * Connects the player window to the desktop's media controls over MPRIS. A request from the bus
 * runs through Guarded into the song cycle, the player or the window. Changes come back through
 * the cycle's signals or a timer that ticks once a second, and end in ReportChanges, which
 * compares the present state with the reported values and emits PropertiesChanged for what
 * differs. That signal goes out on the bus only after Register has succeeded, though the state is
 * followed from construction on.
 */
#include "MprisBridge.h"

#include "Application.h"
#include "Reported.h"
#include "MediaPlayer.h"
#include "MprisPlayer.h"
#include "MprisRoot.h"
#include "SongCycle.h"
#include "Text.h"
#include "untMusic.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace {
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
}  // namespace

// The template's body can stand here because it is private and called only from this file.
template <typename Action>
void MprisBridge::Guarded(Action&& action) {
  Application::Reported(std::forward<Action>(action));
}

// The window must already have its song cycle, which is dereferenced here. track_ is initialised
// from cycle_, so cycle_ has to stay declared before it. A song not yet heard leaves track_ empty,
// and its SongStarted fills it later.
MprisBridge::MprisBridge(Tfrmusic& window, QObject* parent)
    : QObject(parent), window_(window), cycle_(*window.Cycle()), track_(cycle_.Heard() ? cycle_.Current() : Track()) {
  new MprisRoot(this);    // owned by the bridge
  new MprisPlayer(this);  // owned by the bridge
  poll_ = new QTimer(this);
  poll_->setObjectName(QStringLiteral("MprisPoll"));
  poll_->setInterval(1000);
  connect(poll_, &QTimer::timeout, this, &MprisBridge::Poll);
  // The window has played its first song before the bridge exists.
  if (!track_.media.empty()) trackNumber_ = 1;
  RefreshCover();
  if (PlaybackStatus() == QLatin1String("Playing")) poll_->start();
  // The present values count as reported, so the first ReportChanges sends only what changed
  // since. RefreshCover has run before this, so that the metadata kept here already holds the
  // cover's address.
  reportedStatus_ = PlaybackStatus();
  reportedMetadata_ = Metadata();
  reportedVolume_ = Volume();
  reportedCanGoPrevious_ = CanGoPrevious();
  reportedCanSeek_ = CanSeek();
  // The cycle counts in milliseconds and MPRIS in microseconds: 1500 becomes 1500000.
  connect(&cycle_, &SongCycle::Seeked, this, [this](qint64 ms) { emit Seeked(qlonglong{ms * 1000}); });
  // The desktop hears of a song once it sounds, never of one whose stream cannot be opened.
  connect(&cycle_, &SongCycle::SongStarted, this, &MprisBridge::OnSongChange);
  connect(&cycle_, &SongCycle::PlayStateChanged, this, &MprisBridge::OnPlayStateChange);
  // CanGoPrevious changes only with the song, and is reported with it.
  connect(&cycle_, &SongCycle::ChoicesChanged, this, [this](bool loved, bool banned) {
    // A change's choices come with its song, before it is heard: they are not this one's.
    if (!cycle_.Heard()) return;
    track_.loved = loved;
    track_.banned = banned;
    ReportChanges();
  });
}

MprisBridge::~MprisBridge() {
  // The name is set only once Register has fully succeeded; otherwise there is nothing to take
  // back from the bus.
  if (!serviceName_.isEmpty()) {
    bus_.unregisterObject(QString::fromLatin1(kObjectPath));
    bus_.unregisterService(serviceName_);
  }
}

bool MprisBridge::Register(QDBusConnection bus) {
  if (!bus.isConnected()) return false;
  // The object is exported before the name is claimed, so a client that sees the name appear finds
  // the object behind it.
  if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors)) {
    return false;
  }
  QString name = QString::fromLatin1(kServiceName);
  if (!bus.registerService(name)) {
    // With process id 4321 the name becomes org.mpris.MediaPlayer2.tunewisp.instance4321.
    name += QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    if (!bus.registerService(name)) {
      bus.unregisterObject(QString::fromLatin1(kObjectPath));
      return false;
    }
  }
  bus_ = bus;
  serviceName_ = name;
  connect(this, &MprisBridge::PropertiesChanged, this,
          [this](const QString& interfaceName, const QVariantMap& changed) {
            QDBusMessage signal = QDBusMessage::createSignal(
                QString::fromLatin1(kObjectPath), QString::fromLatin1(kPropertiesInterface),
                QStringLiteral("PropertiesChanged"));
            // The last argument lists properties changed without a value; it is empty because the
            // new values are sent along.
            signal << interfaceName << changed << QStringList();
            bus_.send(signal);
          });
  return true;
}

QString MprisBridge::PlaybackStatusOf(int playState) {
  if (playState == MediaPlayer::Paused) return QStringLiteral("Paused");
  return SongCycle::Sounding(playState) ? QStringLiteral("Playing") : QStringLiteral("Stopped");
}

double MprisBridge::VolumeOf(int playerVolume) { return std::clamp(playerVolume, 0, 100) / 100.0; }

int MprisBridge::PlayerVolumeOf(double volume) {
  // NaN and negative infinity give 0, positive infinity gives 100. Clamping would let NaN through,
  // and lround has no defined result for it.
  if (!std::isfinite(volume)) return volume > 0 ? 100 : 0;
  // Rounds instead of truncating: 0.29 * 100 is slightly below 29 in floating point and would
  // otherwise become 28.
  return static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100.0));
}

QString MprisBridge::PlaybackStatus() const { return PlaybackStatusOf(window_.wmp1->playState()); }

QVariantMap MprisBridge::Metadata() const {
  QVariantMap map;
  if (trackNumber_ == 0) {
    map.insert(QStringLiteral("mpris:trackid"),
               QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(kNoTrack))));
    return map;
  }
  map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(TrackId())));
  map.insert(QStringLiteral("xesam:title"), Text::ToQString(track_.name));
  // MPRIS defines the artist as a list of strings, hence a list of one.
  map.insert(QStringLiteral("xesam:artist"), QStringList{Text::ToQString(track_.artist)});
  map.insert(QStringLiteral("xesam:userRating"), track_.loved ? 1.0 : 0.0);
  const QString art = cover_.Url();
  if (!art.isEmpty()) map.insert(QStringLiteral("mpris:artUrl"), art);
  // Early in a stream the player has only an estimate; duration() stays -1 until it is
  // settled.
  const qint64 durationMs = window_.wmp1->duration();
  if (durationMs > 0) map.insert(QStringLiteral("mpris:length"), qlonglong{durationMs * 1000});
  // Only an address that may leave the program: a server's stream address carries the
  // user's credentials.
  if (!track_.publicUrl.empty()) map.insert(QStringLiteral("xesam:url"), Text::ToQString(track_.publicUrl));
  return map;
}

QString MprisBridge::TrackId() const {
  // The number grows with each song started, so a song played again gets a new id and a request
  // that names the earlier one no longer matches.
  return trackNumber_ == 0 ? QString::fromLatin1(kNoTrack) : QStringLiteral("/tunewisp/track/%1").arg(trackNumber_);
}

bool MprisBridge::CanSeek() const { return cycle_.CanSeek(); }

void MprisBridge::Seek(qlonglong offsetUs) {
  // The division drops fractions of a millisecond towards zero, so an offset of -999 moves
  // nothing.
  Guarded([&] { cycle_.SeekBy(offsetUs / 1000); });
}

void MprisBridge::SetPosition(const QString& trackId, qlonglong positionUs) {
  if (trackNumber_ == 0 || trackId != TrackId() || positionUs < 0) return;
  const qint64 length = window_.wmp1->duration();
  // While the length is unknown this check is skipped and the position goes to the cycle as it is.
  if (length > 0 && positionUs > length * 1000) return;
  Guarded([&] { cycle_.SeekTo(positionUs / 1000); });
}

qlonglong MprisBridge::Position() const {
  const qint64 ms = window_.wmp1->position();
  return ms > 0 ? qlonglong{ms * 1000} : 0;
}

void MprisBridge::RefreshCover() {
  if (trackNumber_ == 0 || !window_.img1->HasCanvas()) {
    if (!cover_.Url().isEmpty()) cover_.Clear();
    // Forgetting the key makes the next picture count as new.
    coverKey_ = 0;
    return;
  }
  // The key changes with every drawing on the picture.
  const qint64 key = window_.img1->Canvas().cacheKey();
  // Poll comes here every second; an unchanged picture is not written to the file again.
  if (key == coverKey_) return;
  coverKey_ = key;
  cover_.Write(window_.img1->Canvas());
}

void MprisBridge::Poll() {
  RefreshCover();
  ReportChanges();
}

double MprisBridge::Volume() const { return VolumeOf(window_.wmp1->volume()); }

void MprisBridge::SetVolume(double volume) {
  Guarded([&] { window_.wmp1->setVolume(PlayerVolumeOf(volume)); });
  emit VolumeSet();
  // Reads the volume back from the player, so a request for 0.304 is reported as 0.3.
  ReportChanges();
}

void MprisBridge::Next() {
  Guarded([&] { cycle_.Next(); });
}

void MprisBridge::Previous() {
  Guarded([&] { cycle_.Previous(); });
}

bool MprisBridge::CanGoPrevious() const { return cycle_.CanGoPrevious(); }

// The same pause as the window's menu and Space key.
void MprisBridge::Play() {
  Guarded([&] { cycle_.SetPaused(false); });
}

void MprisBridge::Pause() {
  Guarded([&] { cycle_.SetPaused(true); });
}

void MprisBridge::PlayPause() {
  Guarded([&] { cycle_.TogglePause(); });
}

// A stopped player means "take the next song" to the window; stopping from the desktop
// pauses instead, so that the song waits.
void MprisBridge::Stop() { Pause(); }

void MprisBridge::Raise() {
  Guarded([&] { window_.Reveal(); });
}

// The queued call belongs to the bridge, so Qt drops it if the bridge is destroyed first.
void MprisBridge::Quit() {
  // After the reply to the caller has gone out.
  QMetaObject::invokeMethod(
      this, [this] { Guarded([&] { window_.muQuitClick(nullptr); }); }, Qt::QueuedConnection);
}

void MprisBridge::OnSongChange(const Track& track) {
  track_ = track;
  // Counted before RefreshCover, which clears the cover while the number is 0; the cover in turn
  // comes before the report, so that the song's metadata goes out with its picture.
  ++trackNumber_;
  RefreshCover();
  ReportChanges();
}

void MprisBridge::OnPlayStateChange() {
  if (PlaybackStatus() == QLatin1String("Playing")) {
    // Starting a running timer again would begin its second anew and put off the next look.
    if (!poll_->isActive()) poll_->start();
  } else {
    poll_->stop();
  }
  ReportChanges();
}

void MprisBridge::ReportChanges() {
  QVariantMap changed;
  const QString status = PlaybackStatus();
  if (status != reportedStatus_) {
    // Each value is stored before the signal is emitted, so a call back into this method from a
    // slot does not report the same change twice.
    reportedStatus_ = status;
    changed.insert(QStringLiteral("PlaybackStatus"), status);
  }
  const QVariantMap metadata = Metadata();
  if (metadata != reportedMetadata_) {
    reportedMetadata_ = metadata;
    changed.insert(QStringLiteral("Metadata"), metadata);
  }
  const double volume = Volume();
  // Exact comparison works here: both sides come from the same division of a whole number, so
  // equal player volumes give equal doubles.
  if (volume != reportedVolume_) {
    reportedVolume_ = volume;
    changed.insert(QStringLiteral("Volume"), volume);
  }
  const bool canGoPrevious = CanGoPrevious();
  if (canGoPrevious != reportedCanGoPrevious_) {
    reportedCanGoPrevious_ = canGoPrevious;
    changed.insert(QStringLiteral("CanGoPrevious"), canGoPrevious);
  }
  const bool canSeek = CanSeek();
  if (canSeek != reportedCanSeek_) {
    reportedCanSeek_ = canSeek;
    changed.insert(QStringLiteral("CanSeek"), canSeek);
  }
  if (!changed.isEmpty()) emit PropertiesChanged(QString::fromLatin1(kPlayerInterface), changed);
}
