#pragma once

#include "AudioFilter.h"
#include "ControlData.h"
#include "HeldFileSource.h"
#include "MediaPlayer.h"

#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QTimer;

// GStreamer's handle types, declared as gst/gst.h does, so that users of the player need
// no GStreamer headers.
typedef struct _GstElement GstElement;
typedef struct _GstBus GstBus;
typedef struct _GstMessage GstMessage;

// The audio-only player over GStreamer's playbin. Bus messages arrive through a bus watch
// on GLib's default main context, which Qt's event loop runs on Linux, so every message is
// handled on the GUI thread.
//
// States: Undefined until the first address; Transitioning while an address opens;
// Buffering while a stream refills; Playing; Paused; Stopped after stop() or once the
// address has played to its end (stop() without an openable address changes nothing);
// Ready for an empty or refused address and after a media error (an error never reports
// Stopped, so the window's stopped-poll does not start a second song change on top of the
// one the error starts). OnPlayStateChange is emitted directly whenever the state changes,
// also from within a call. An address that is not playing within the open bound after it
// was started is a media error (a server that sends a byte now and then never times out a
// read). Warnings and media errors reach the window queued, after the bus callback returns;
// warnings raised while an address opens only once it plays (a failure's reason is its
// error).
//
// Gapless: a song given to setNext() is set as playbin's next "uri" from its about-to-finish
// (on a streaming thread, from what the GUI thread prepared under a mutex), so that playbin
// goes on to it without a gap; it is announced (OnNextStarted) when its stream starts at the
// sink, and from then on it is the player's song: no Stopped comes between the two.
//
// Crossfade (AudioSettings::crossfadeMs above 0): the song given to setNext() is opened in a
// second playbin of its own as the current song's last seconds begin (Crossfade.h), and the
// two overlap on equal-power curves, each song's fades set in its audio filter by its stream
// time (AudioFilter::SetFades); a skip (fadeToNext) fades over at most a second, from where
// the song is heard. A timer watches for the fade's start and end. The roles swap at the
// fade's start: the new playbin is the player's pipeline, its song the player's (announced
// then), and the old one plays on out of sight, with no bus watch, until the fade ends and it
// is stopped and freed. Pausing holds both, and the fade with them. With no crossfade set no
// second playbin is ever made. A song whose length is not known in time follows gaplessly.
// A local FLAC or MP3 song's end is where its bytes put it as it is decoded, not its
// header's word alone (Crossfade::MeasuredEndMs); a song whose stream runs out well before
// its fade's place fades over what is left of it.
//
// The balance, loudness evening and the fades are applied by one audio filter in playbin's
// audio-filter slot, and the volume and the mute by its output in playbin's audio-sink slot,
// after the second of sound playbin queues (AudioFilter.h), so that a change is heard at once
// and every song is played at the volume set, whatever the sound server keeps of earlier
// streams.
//
// A song is read by its own source only (for an address HttpSource.h, over the program's
// transport module; for a local file a descriptor opened and checked at each opening:
// HeldFileSource.h) and decoded by audio elements only: see GstPlayerPlugins.h. Tag texts reach the sink cut to 1,024 characters. Failures are logged under
// tunewisp.player with GStreamer's message and debug text, credentials taken out.
class GstPlayer : public MediaPlayer {
  Q_OBJECT

 public:
  // Throws std::runtime_error when GStreamer has no playbin, or when Qt's event loop is
  // not GLib's (QT_NO_GLIB), since then no bus message would ever arrive.
  static constexpr std::chrono::milliseconds kOpenBound{20'000};

  explicit GstPlayer(QObject* parent = nullptr, std::chrono::milliseconds openBound = kOpenBound);
  ~GstPlayer() override;

  void setURL(const std::string& url) override;
  std::string URL() const override { return url_; }
  void setLocalFile(const std::string& path) override;
  void stop() override;
  void play() override;
  void pause() override;
  void setVolume(int volume) override;
  int volume() const override { return volume_; }
  void setAudioSettings(const AudioSettings& settings) override;
  void setSongGain(const SongGain& gain) override;
  bool setNext(const std::string& media, bool local, const SongGain& gain) override;
  void clearNext() override;
  bool fadeToNext() override;
  int playState() const override { return state_; }
  // The position while playing, paused or buffering; the duration once GStreamer has
  // reported one for the address (when it prerolls, or when a parser posts its estimate).
  qint64 position() const override;
  qint64 duration() const override;
  bool canSeek() const override;
  bool seek(qint64 ms) override;
  // The playbins the player holds: one, two while a song fades out under the current one,
  // none before the first song.
  int PipelineCount() const { return (pipeline_ ? 1 : 0) + (fading_ ? 1 : 0); }

  // controlData() gives the settings as last written, with the current address and volume.
  QByteArray controlData() const override;
  void setControlData(const QByteArray& data) override;

  // Readies GStreamer for the process, once, from whichever thread comes first: gst_init,
  // the program's own HTTP source, and the elements a song may be played through.
  static void InitGStreamer();

  // Whether an address is one the player opens: http or https with a host.
  static bool IsPlayableAddress(const std::string& url);

 private:
  struct ElementUnref {
    void operator()(GstElement* element) const;
  };
  using ElementPtr = std::unique_ptr<GstElement, ElementUnref>;
  // What the caller last asked for; the pipeline may still be on its way there.
  enum class Goal { Stopped, Paused, Playing };

  static int OnBusMessage(GstBus* bus, GstMessage* message, void* self);
  // Messages handled in one turn of the event loop, besides the one GLib hands over.
  static constexpr int kMessagesPerTurn = 64;
  void HandleMessage(GstMessage* message);
  // playbin's element-setup, on whichever thread adds the element.
  static void OnElementSetup(GstElement* playbin, GstElement* element, void* self);
  void HandleError(GstMessage* message);
  void HandleWarning(GstMessage* message);
  // Raises OnWarning from the event loop, unless the address has changed by then.
  void DeliverWarning(const QString& text);
  void HandleEndOfStream();
  void HandleBuffering(GstMessage* message);
  void HandleClockLost();
  void HandleStateChanged(GstMessage* message);
  void HandleAsyncDone();
  void HandleDurationChanged();
  void CheckDurationSettled();
  qint64 QueryDuration() const;
  void HandleOpenBound();
  // playbin's about-to-finish, on a streaming thread.
  static void OnAboutToFinish(GstElement* playbin, void* self);
  void HandleStreamStart();
  // about-to-finish came while a fade was to take the next song: when the stream ran out well
  // before the fade's place, the fade starts now, over what is still to be heard.
  void HandleRanOut();
  // The song handed over is not heard within the open bound (a stalled server): a media error.
  void HandleHandOverBound();

  // Starts the song given to setNext() in a pipeline of its own, fading in over lengthMs, the
  // current one fading out under it from outFromMs of its stream over lengthMs; OnNextStarted
  // when `announce`. False, with nothing changed, when no song is given.
  bool BeginFade(qint64 outFromMs, qint64 lengthMs, bool announce);
  // The current song's fades to its filter: its fade-in, and the fade-out of its natural end
  // while a song is given to follow.
  void ApplyFades();
  // Ends a fade under way once it has been heard, and starts the fade of a song's natural
  // end when its time has come.
  void StepFade();
  // Runs the fade's timer while it has something to do, and tells about-to-finish whether a
  // fade is to take the next song.
  void UpdateFadeTimer();
  // Where the current song's natural-end fade is placed from: its length as the bytes of a
  // local song measure it (Crossfade::MeasuredEndMs), a stream's claimed length; -1 while
  // not known.
  qint64 FadeEndMs();
  // How far the current song has been decoded, in ms of its stream; -1 when not known.
  qint64 DecodedMs() const;
  // The song fading out is stopped and freed.
  void DropFading();
  void RemoveBusWatch();
  // Opens the current address from its beginning and starts it; a local song through the
  // file given, or opened now.
  void Start(std::optional<HeldFileSource::Opened> opened = std::nullopt);
  // Takes the pipeline down and drops every message still queued for the address.
  void ShutDown();
  // Ends the current opening as failed: Ready, and one queued OnMediaError; the reason
  // is logged.
  void Fail(const QString& reason);
  void SetState(PlayState state);
  // An http(s) address, or a local file opened through setLocalFile().
  bool HasOpenableAddress() const;
  // The stored settings, volume included.
  void ApplySettings();
  // The volume as it is now, the stored mute and the loudness settings, to the pipeline if
  // made.
  void ApplyToPipeline();
  // Makes the audio filter anew when the settings call for other elements than it has.
  // Only while the pipeline is stopped: playbin takes a new filter up at the next opening.
  void InstallFilter();
  // The loudness settings, the volume and the mute, to the filter.
  void ConfigureFilter();
  // Asks the pipeline for the state that the goal and the buffering call for, unless a
  // change from PAUSED on is under way (asked again when the pipeline settles).
  void Steer();
  // The pipeline, made (GStreamer started first, if still needed) on first use.
  GstElement* Pipeline();

  ElementPtr pipeline_;
  unsigned busWatch_ = 0;
  QTimer* openTimer_ = nullptr;  // owned as a child
  // Reads the length again a second later, until two readings agree (see duration()).
  static constexpr std::chrono::milliseconds kSettleCheck{1000};
  static constexpr qint64 kPastTheEndMs = 1000;
  QTimer* settleTimer_ = nullptr;  // owned as a child
  qint64 estimateMs_ = -1;

  ControlData settings_;
  AudioSettings audio_;
  SongGain songGain_;
  // After pipeline_, so that it goes first, once the pipeline is stopped.
  std::unique_ptr<AudioFilter> filter_;
  std::string url_;
  bool local_ = false;
  // A local song's path, opened at each opening, and the file as opened for the song playing.
  std::string localPath_;
  std::shared_ptr<HeldFileSource::File> file_;
  // What the song's own source is, read by OnElementSetup() on streaming threads.
  std::atomic<bool> localSource_{false};
  int volume_ = 50;
  PlayState state_ = Undefined;
  Goal goal_ = Goal::Stopped;
  // Counts openings so that a queued error of an earlier address is dropped.
  quint64 opening_ = 0;
  bool errorRaised_ = false;
  bool buffering_ = false;
  bool live_ = false;
  bool rateApplied_ = false;
  int playsLeft_ = 1;
  qint64 durationMs_ = -1;
  // Whether the current opening has reached Playing; until then its warnings are held.
  bool played_ = false;
  std::vector<QString> heldWarnings_;

  // The song to follow the current one (setNext), and the one about-to-finish has set as
  // playbin's next uri and is not heard yet. Both belong to the current opening only.
  struct NextSong {
    std::string uri;      // what playbin opens
    std::string address;  // what url_ becomes
    bool local = false;
    std::string path;     // a local song's, opened when it is handed over
    std::shared_ptr<HeldFileSource::File> file;  // held from then on
    SongGain gain;
    quint64 opening = 0;  // the opening it follows
  };
  QTimer* handOverTimer_ = nullptr;  // owned as a child
  std::mutex nextMutex_;
  std::optional<NextSong> next_;        // guarded by nextMutex_
  std::optional<NextSong> handedOver_;  // guarded by nextMutex_
  // Stream starts seen in the current opening: the first is its own song's.
  int streamsStarted_ = 0;
  // Since the song handed over last began, by the wall clock. For a moment after the
  // hand-over is announced the sink can still answer with the ended song's segment (its
  // last position); a position the new song cannot have reached yet is taken for that.
  QElapsedTimer sinceHandOver_;

  // The song fading out under the one that plays: its playbin (stopped before its filter
  // goes) and its audio filter.
  struct Fading {
    ElementPtr pipeline;
    std::unique_ptr<AudioFilter> filter;
  };
  std::unique_ptr<Fading> fading_;
  QTimer* fadeTimer_ = nullptr;  // owned as a child
  // How long the leaving song is kept from the fade's start, how much of that went by before
  // the current stretch of playing, and that stretch.
  qint64 fadeLengthMs_ = 0;
  qint64 fadeDoneMs_ = 0;
  QElapsedTimer fadeStretch_;
  // Where the measuring of the current file's bytes began, and the end last set in its filter.
  std::shared_ptr<HeldFileSource::File> measured_;
  qint64 measuredFromMs_ = -1;
  qint64 measuredFromBytes_ = 0;
  qint64 appliedEndMs_ = -1;
  // How long the current song fades in from its start (0: it did not).
  qint64 fadeInMs_ = 0;
  // The leaving song is kept this much past the end of its fade, for what of it is still on
  // its way to the sound server.
  static constexpr qint64 kFadeOutMarginMs = 300;
  // The next song is started this much before the fade's start: the time from a new playbin
  // to its first sound heard.
  static constexpr qint64 kFadeInLeadMs = 150;
  // How often the start of a fade still far off is looked for.
  static constexpr int kFarCheckMs = 500;
  // A fade is to take the next song at the current one's end, so about-to-finish leaves it;
  // read on a streaming thread.
  std::atomic<bool> fadeAtEnd_{false};
};
