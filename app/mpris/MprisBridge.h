#pragma once

#include "MprisCoverFile.h"
#include "Track.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <string>

class QTimer;
class SongCycle;
class Tfrmusic;

// The program's media controls on the session bus: the MPRIS2 root and player interfaces
// of the object /org/mpris/MediaPlayer2, under the name org.mpris.MediaPlayer2.tunewisp.
// The bridge shows the song that the window's song cycle announces and the player's state
// and volume, and turns the desktop's requests into the cycle's and the window's own
// actions: next and previous song, pause and resume, volume, show, quit. It must be
// destroyed before the window.
class MprisBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.tunewisp";
  static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
  static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
  static constexpr const char* kIdentity = "Tunewisp";
  static constexpr const char* kDesktopEntry = "tunewisp";

  explicit MprisBridge(Tfrmusic& window, QObject* parent = nullptr);
  ~MprisBridge() override;

  // Exports the object on `bus` and claims the service name (or, when another instance
  // holds it, the name with ".instance<pid>"). False when the bus is not connected or
  // refuses; the program then simply goes on without media controls.
  bool Register(QDBusConnection bus);

  // The MPRIS playback status ("Playing", "Paused", "Stopped") of a player state.
  static QString PlaybackStatusOf(int playState);
  // The player's volume (0..100) as an MPRIS volume (0.0..1.0), and back (clamped).
  static double VolumeOf(int playerVolume);
  static int PlayerVolumeOf(double volume);

  QString PlaybackStatus() const;
  // mpris:trackid, xesam:title, xesam:artist, mpris:artUrl (a local copy of the cover),
  // mpris:length (once the player knows it), xesam:url and xesam:userRating (1 when loved,
  // else 0) of the current song; only the "no track" id before the first song.
  QVariantMap Metadata() const;
  // Where the song is, in microseconds; 0 while the player does not know.
  qlonglong Position() const;
  // The local copy of the cover that mpris:artUrl names.
  const MprisCoverFile& Cover() const { return cover_; }
  double Volume() const;
  void SetVolume(double volume);

  void Next();
  // The song before this one (or this one from its start after a while of it).
  void Previous();
  // There is an earlier song to go back to.
  bool CanGoPrevious() const;
  // Pause and Stop pause a playing song; Play resumes a paused one; PlayPause toggles.
  // A stopped player is left to the window, which takes the next song by itself.
  void Play();
  void Pause();
  void PlayPause();
  void Stop();
  void Raise();
  void Quit();
  // Seeking: the song that plays moves by `offsetUs` (past its end: the next song), or to
  // `positionUs` when `trackId` is still the current track's id and the place lies within
  // the song (anything else is ignored, as MPRIS asks).
  bool CanSeek() const;
  void Seek(qlonglong offsetUs);
  void SetPosition(const QString& trackId, qlonglong positionUs);

 signals:
  // Raised whenever properties of `interfaceName` change, with their new values.
  void PropertiesChanged(const QString& interfaceName, const QVariantMap& changed);
  // The desktop has set the player's volume.
  void VolumeSet();
  // The song that plays was moved (by the desktop or by the window); microseconds.
  void Seeked(qlonglong positionUs);

 private:
  void OnSongChange(const Track& track);
  void OnPlayStateChange();
  // Keeps the copy of the cover in step with the window's picture, which may be drawn
  // after the song change.
  void RefreshCover();
  // While a song plays: the cover drawn late and the length once the player knows it.
  void Poll();
  // The current track's mpris:trackid.
  QString TrackId() const;
  // Reports what changed since the last report.
  void ReportChanges();
  // Runs one of the window's actions as its own event handlers run: an error is reported
  // to the user and the program goes on.
  template <typename Action>
  void Guarded(Action&& action);

  Tfrmusic& window_;
  SongCycle& cycle_;
  Track track_;  // as the cycle announced it
  int trackNumber_ = 0;
  QString reportedStatus_;
  bool reportedCanGoPrevious_ = false;
  bool reportedCanSeek_ = false;
  QVariantMap reportedMetadata_;
  double reportedVolume_ = -1;
  MprisCoverFile cover_;
  qint64 coverKey_ = 0;
  QTimer* poll_ = nullptr;
  QDBusConnection bus_{QString()};
  QString serviceName_;
};
