#pragma once

#include <optional>

// What a server knows of a song's loudness (ReplayGain, in dB; peaks as sample amplitudes,
// 1.0 full scale). Every value may be missing.
struct SongGain {
  std::optional<double> trackGain;
  std::optional<double> albumGain;
  std::optional<double> trackPeak;
  std::optional<double> albumPeak;
  // The gain a format's own header carries (Opus' output gain), which the decoder applies.
  std::optional<double> baseGain;
  // What the server advises for a song it has no gain for.
  std::optional<double> fallbackGain;

  bool operator==(const SongGain&) const = default;
};
