#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <numbers>

// The arithmetic of a crossfade: when it starts, how long it lasts and how loud each song is
// along it. Pure functions, so that the player's timing can be checked without a sound.
namespace Crossfade {

// A skip fades the song that is left out over at most this long.
inline constexpr qint64 kLongestSkipMs = 1000;
// How often the player looks whether a fade is to start or is over.
inline constexpr int kStepMs = 40;

// The gains of the song fading out and the one fading in, at `progress` (0 at the fade's
// start, 1 at its end): equal power, so that the sum of their powers stays 1 and two
// unrelated songs sound as loud together as either does alone.
struct Gains {
  double out;
  double in;
};
inline Gains GainsAt(double progress) {
  const double t = std::isnan(progress) ? 1.0 : std::clamp(progress, 0.0, 1.0);
  const double angle = t * std::numbers::pi / 2.0;
  // At the ends exactly silent and exactly whole, whatever the rounding of cos and sin.
  if (t <= 0.0) return {1.0, 0.0};
  if (t >= 1.0) return {0.0, 1.0};
  return {std::cos(angle), std::sin(angle)};
}

// How long the fade at a song's natural end lasts: the crossfade setting, but at most half
// the song, so that a short song is heard on its own for a while too. 0 when the song's
// length is not known or no crossfade is set.
inline qint64 NaturalLengthMs(qint64 crossfadeMs, qint64 durationMs) {
  if (crossfadeMs <= 0 || durationMs <= 0) return 0;
  return std::min(crossfadeMs, durationMs / 2);
}

// Where in the song the fade at its natural end starts, in milliseconds; -1 when none does.
inline qint64 NaturalStartMs(qint64 crossfadeMs, qint64 durationMs) {
  const qint64 length = NaturalLengthMs(crossfadeMs, durationMs);
  return length > 0 ? durationMs - length : -1;
}

// A container's claimed length is kept while the song's bytes place its end within this much
// of it (or within a quarter of the length, when that is more).
inline constexpr qint64 kLengthToleranceMs = 1500;
// The bytes are read for at least this long of the song before they place its end.
inline constexpr qint64 kLeastMeasuredMs = 1000;

// Where a song ends, in milliseconds of its stream, from what has been decoded of it: at
// `baseMs` of the song `baseBytes` of its `totalBytes` had been read, at `decodedMs`
// `readBytes` (read in step with decoding). The length the container claims (`claimedMs`) is
// kept while the bytes agree with it; a header that claims an hour for eight seconds, or half
// a second, is not. -1 while too little has been measured to tell.
inline qint64 MeasuredEndMs(qint64 claimedMs, qint64 baseMs, qint64 baseBytes, qint64 decodedMs, qint64 readBytes,
                            qint64 totalBytes) {
  const qint64 spanMs = decodedMs - baseMs;
  const qint64 spanBytes = readBytes - baseBytes;
  if (baseMs < 0 || spanMs < kLeastMeasuredMs || spanBytes <= 0 || totalBytes < readBytes) return -1;
  const double byBytes =
      static_cast<double>(decodedMs) +
      static_cast<double>(totalBytes - readBytes) * static_cast<double>(spanMs) / static_cast<double>(spanBytes);
  const double tolerance = std::max<double>(kLengthToleranceMs, static_cast<double>(claimedMs) / 4.0);
  if (claimedMs > 0 && std::abs(byBytes - static_cast<double>(claimedMs)) <= tolerance) return claimedMs;
  return std::llround(byBytes);
}

// How long the fade of a skip lasts.
inline qint64 SkipLengthMs(qint64 crossfadeMs) { return std::clamp<qint64>(crossfadeMs, 0, kLongestSkipMs); }

}  // namespace Crossfade
