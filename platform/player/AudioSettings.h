#pragma once

#include <QString>
#include <QStringList>

class Settings;

// How songs are evened out in loudness, from the settings file:
//   replaygain          track (default) | album | off
//   replaygain-preamp   dB added to every song's gain (default 0)
//   replaygain-fallback dB for a song without gain tags (default 0)
//   crossfade           seconds, 0 to 12, that a song fading out at its natural end overlaps
//                       the next one fading in (default 0: the next song follows gaplessly)
struct AudioSettings {
  enum class ReplayGain { Track, Album, Off };

  // The gains rgvolume accepts.
  static constexpr double kLowestDb = -60.0;
  static constexpr double kHighestDb = 60.0;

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

  bool operator==(const AudioSettings&) const = default;
};
