#pragma once

#include "AudioSettings.h"
#include "SongGain.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <string>

// The media player the window drives. It stands where the original design had an embedded
// player control, and keeps that control's contract:
//  - setURL() opens an address and, with autoStart (the default of the stored settings),
//    starts playing it at once;
//  - each address is played once (playCount 1); when it has played to its end the player
//    reports Stopped (1), which is the only signal the window watches for a song's end;
//  - an empty address never reports Stopped;
//  - only http and https addresses are opened; anything else raises OnMediaError;
//  - OnMediaError is raised once per address that cannot be played, OnWarning for each
//    warning, both on the GUI thread from the event loop, never from inside a call
//    the window made;
//  - the player shows no dialogs of its own.
// Operations that fail throw std::runtime_error with a message for the user.
class MediaPlayer : public QObject {
  Q_OBJECT
  // The stored settings, as in the window layout (162 bytes: header, 23 tagged values,
  // extent). Writing them applies autoStart, playCount, rate, balance, mute, volume and
  // enableErrorDialogs.
  Q_PROPERTY(QByteArray ControlData READ controlData WRITE setControlData)
  Q_PROPERTY(bool Visible READ isVisible WRITE setVisible)

 public:
  // Play states, numbered as the window expects them.
  enum PlayState {
    Undefined = 0,
    Stopped = 1,
    Paused = 2,
    Playing = 3,
    ScanForward = 4,
    ScanReverse = 5,
    Buffering = 6,
    Waiting = 7,
    MediaEnded = 8,
    Transitioning = 9,
    Ready = 10,
    Reconnecting = 11,
  };
  Q_ENUM(PlayState)

  using QObject::QObject;
  ~MediaPlayer() override = default;

  // The media address, UTF-8. Writing it opens the address (and starts it with autoStart).
  virtual void setURL(const std::string& url) = 0;
  virtual std::string URL() const = 0;
  // Opens the file at an absolute local path (a song of the user's music folder) the way
  // setURL() opens an address. This is the only way a local file reaches the player: the
  // caller decides it by the kind of its source, never by the text of an address.
  virtual void setLocalFile(const std::string& path) = 0;
  // Where the song is and how long it is, in milliseconds; -1 while unknown.
  virtual qint64 position() const { return -1; }
  virtual qint64 duration() const { return -1; }
  // Whether the song that plays can be moved to another place now: its stream allows it
  // (a file, a server's stream that answers ranges) and nothing else is under way (a
  // crossfade, an opening, a refill).
  virtual bool canSeek() const { return false; }
  // Moves the song to `ms` from its start (clamped to the song), playing or paused as it
  // was. False, with nothing changed, when canSeek() is false.
  virtual bool seek(qint64 ms) {
    (void)ms;
    return false;
  }
  // controls.stop(): playback stops at once; the state becomes Stopped.
  virtual void stop() = 0;
  // controls.play(): plays the current address (from its start after stop()).
  virtual void play() = 0;
  // controls.pause(): pauses; play() resumes. Paused is not Stopped.
  virtual void pause() = 0;
  // settings.volume, 0..100.
  virtual void setVolume(int volume) = 0;
  virtual int volume() const = 0;
  // How songs are evened out in loudness, heard from the playing song on where possible.
  virtual void setAudioSettings(const AudioSettings&) {}
  // The server's gain for the song opened next, used when its stream carries none.
  virtual void setSongGain(const SongGain&) {}
  // Gapless: the song to follow the one opened at its natural end, with no silence between
  // (a local file's absolute path when `local`, else an address, as setLocalFile() and
  // setURL() take them) and its server gain. Once it is heard, OnNextStarted is raised
  // instead of Stopped, and it is the player's song from then on. Every opening and stop()
  // forget it, as does clearNext(). False when the player cannot follow this way, or not
  // with this song: the current song then ends with Stopped as ever.
  virtual bool setNext(const std::string& media, bool local, const SongGain& gain) {
    (void)media, (void)local, (void)gain;
    return false;
  }
  virtual void clearNext() {}
  // A skip with a crossfade set (AudioSettings::crossfadeMs): the song given to setNext()
  // starts now while the current one fades out under it (over at most a second), and is the
  // player's song from then on; OnNextStarted is not raised for it, the caller having asked.
  // False, with nothing changed, when there is no crossfade, nothing sounding or no song
  // given to follow: the caller then changes songs as ever.
  virtual bool fadeToNext() { return false; }
  // playState: one of PlayState.
  virtual int playState() const = 0;

  virtual QByteArray controlData() const = 0;
  virtual void setControlData(const QByteArray& data) = 0;

  // The player is audio only; Visible is stored but never shows anything.
  bool isVisible() const { return visible_; }
  void setVisible(bool visible) { visible_ = visible; }

 signals:
  // WarningType and Param are the player's own codes; Description is the warning's text.
  void OnWarning(QObject* ASender, int WarningType, int Param, const QString& Description);
  // pMediaObject names the media item that failed (its address).
  void OnMediaError(QObject* ASender, const QString& pMediaObject);
  // Raised whenever playState() changes.
  void OnPlayStateChange(QObject* ASender, int NewState);
  // Raised when GStreamer reports the song's duration, or a new estimate of it: duration()
  // gives it from then on.
  void OnDurationChange(QObject* ASender);
  // The song given to setNext() is heard now, right after the one before it ended, or, with
  // a crossfade, fading in while the one before fades out at its end; EndedDurationMs is the
  // length of the one that ended (-1 when it never was known).
  void OnNextStarted(QObject* ASender, qint64 EndedDurationMs);

 private:
  bool visible_ = false;
};
