#pragma once

#include "SongGain.h"

#include <QString>
#include <QStringList>

class Settings;

// How songs are evened out in loudness, from the settings file:
//   replaygain          track (default) | album | off
//   replaygain-preamp   dB added to every song's gain (default 0), -24 to 15
//   replaygain-fallback dB for a song without gain tags (default 0), -24 to 15
//   crossfade           seconds, 0 to 12, that a song fading out at its natural end overlaps
//                       the next one fading in (default 0: the next song follows gaplessly)
struct AudioSettings {
  enum class ReplayGain { Track, Album, Off };

  // The gains ReplayGain gives songs in practice (a very loud master about -15 dB, a quiet
  // spoken recording about +12): a song's gain, the pre-amp and the fallback are held within
  // them, so that a tag or a server's value of +60 dB cannot blast a quiet song.
  static constexpr double kLowestDb = -24.0;
  static constexpr double kHighestDb = 15.0;
  // The most a song is raised in all, the pre-amp included (the gain stage's own ceiling).
  static constexpr double kMostRaisedDb = 20.0;

  static inline const QString kReplayGainKey = QStringLiteral("replaygain");
  static inline const QString kPreampKey = QStringLiteral("replaygain-preamp");
  static inline const QString kFallbackKey = QStringLiteral("replaygain-fallback");
  static inline const QString kCrossfadeKey = QStringLiteral("crossfade");
  static constexpr int kLongestCrossfadeS = 12;

  ReplayGain replayGain = ReplayGain::Track;
  double preampDb = 0.0;
  double fallbackDb = 0.0;
  int crossfadeMs = 0;

  // The settings as the file has them. A value that cannot be understood is left at its
  // default, and `problems` gets one line naming it ("replaygain=loud is not one of track,
  // album, off; using track").
  static AudioSettings Read(const Settings& settings, QStringList* problems = nullptr);

  // The gain in dB that a song with these loudness figures is played at (0 when off): its
  // album gain in album mode and its track gain otherwise (the other one when it has only
  // that), else the gain its server advises, else the fallback; held within the bounds
  // above, plus the pre-amp, and lowered so that the song's known peak (peaks above full
  // scale count as full scale) is not pushed above full scale. A value that is not a finite
  // number counts as missing.
  double SongGainDb(const SongGain& song) const;
  // Whether a song's gain is within the bounds (it is held within them otherwise).
  static bool WithinBounds(double db) { return db >= kLowestDb && db <= kHighestDb; }

  bool operator==(const AudioSettings&) const = default;
};
