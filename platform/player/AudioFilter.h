#pragma once

#include "AudioSettings.h"
#include "SongGain.h"

#include <QtGlobal>

#include <memory>

typedef struct _GstElement GstElement;

// The player's audio stages, built here from the settings. The filter, the bin in playbin's
// audio-filter slot: the song's ReplayGain gain with a limiter (volume ! rglimiter), the
// balance when it is not centred, and the crossfade's fader. The output, the bin in
// playbin's audio-sink slot: the listener's volume and mute, then the sink. Neither has
// converters of its own: playbin converts the samples into the filter and out of it to what
// the sink takes.
//
// The volume is not the filter's because playbin queues a second of decoded sound between
// its audio filter and its sink: a volume set there was heard 1.2 s later. In the output it
// is heard as soon as the sink's own buffer has played (200 ms). It is applied here rather
// than through playbin, which hands it to the sound server's stream once: a server that does
// not restore stream volumes plays the next song's new stream at full volume.
//
// A song is played at the gain of its stream's own tags once they come, and at its server's
// gain (setSongGain) until then or without them; without either, at the fallback gain
// (AudioSettings::SongGainDb bounds each).
//
// Changes of mode, pre-amp, fallback, volume and mute are heard at once; a change that
// adds or removes elements (ReplayGain off or on, the balance centred or not) needs a new
// filter (see Fits()). Destroy a filter only while the pipeline that holds it is stopped.
//
// A crossfade's fades are a fader stage of their own, driven by the song's stream time
// (SetFades): they are heard where in the song they were set, however far ahead of the sound
// the pipeline has decoded, and they wait while the song is paused.
class AudioFilter {
 public:
  // Elements that GStreamer lacks are left out (logged). `sink` ends the output (taken over;
  // autoaudiosink when none is given).
  AudioFilter(const AudioSettings& settings, int balance, GstElement* sink = nullptr);
  ~AudioFilter();
  AudioFilter(const AudioFilter&) = delete;
  AudioFilter& operator=(const AudioFilter&) = delete;

  // The filter's bin; the filter keeps a reference of its own.
  GstElement* Element() const { return bin_.get(); }
  // The output's bin, likewise; none when GStreamer lacks the sink, and then the volume is
  // the filter's.
  GstElement* Output() const { return output_.get(); }
  // Whether this filter's elements are the ones these settings call for.
  bool Fits(const AudioSettings& settings, int balance) const;
  // Mode, pre-amp and fallback, applied to the playing song too.
  void Apply(const AudioSettings& settings);
  // 0.0 (silence) to 1.0 (as the song is).
  void SetVolume(double volume);
  void SetMute(bool mute);
  // The song fades in over its first inMs (0: none) and out from outFromMs to outToMs of its
  // stream time (outFromMs below 0: none), on equal-power curves (Crossfade.h).
  void SetFades(qint64 inMs, qint64 outFromMs, qint64 outToMs);
  // The server's gain for the song opened next (none: nothing to add).
  void SetSongGain(const SongGain& gain);
  // The server's gain for the stream that follows the current one in the same opening (a
  // gapless hand-over), taken up when that stream starts. Thread-safe.
  void QueueSongGain(const SongGain& gain);

  // Whether the filter evens loudness (it has a gain stage).
  bool EvensLoudness() const;

  // What the streaming thread shares with the filter about the song's gain.
  struct Loudness;

 private:
  struct Unref {
    void operator()(GstElement* element) const;
  };

  std::unique_ptr<GstElement, Unref> bin_;
  std::unique_ptr<GstElement, Unref> output_;
  GstElement* volume_ = nullptr;    // owned by the output (or the filter's bin)
  GstElement* fader_ = nullptr;     // owned by the bin
  struct Fades {
    qint64 inMs = 0;
    qint64 outFromMs = -1;
    qint64 outToMs = -1;
    bool operator==(const Fades&) const = default;
  } fades_;
  bool panorama_ = false;
  unsigned long probe_ = 0;
  std::unique_ptr<Loudness> loudness_;
};
