/*
 * Turns the settings file's text into checked audio settings, and works out from them the gain for
 * one song. Reading starts from the defaults and overwrites a field only with a usable value,
 * adding a line to the problem list, when there is one, for a value it had to change or ignore.
 * The gain calculation checks its inputs for finiteness again, since they need not have come
 * through that reading.
 */
#include "AudioSettings.h"

#include "Settings.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A gain in dB: a number, with or without a "dB" after it, held within the bounds.
void readGain(const Settings& settings, const QString& key, double* gain, QStringList* problems) {
  if (!settings.Contains(key)) return;
  const QString text = settings.Value(key).toString().trimmed();
  QString number = text;
  // "-6.5 dB" becomes "-6.5 " here; the second trim below removes the space left behind.
  if (number.endsWith(QStringLiteral("db"), Qt::CaseInsensitive)) number.chop(2);
  bool ok = false;
  const double value = number.trimmed().toDouble(&ok);
  if (ok && AudioSettings::WithinBounds(value)) {
    *gain = value;
    return;
  }
  // A finite number out of range is moved to the nearer bound, so "30 dB" gives 15. Infinity and
  // NaN can parse successfully too, but go on to the message below.
  if (ok && std::isfinite(value)) {
    *gain = std::clamp(value, AudioSettings::kLowestDb, AudioSettings::kHighestDb);
    if (problems != nullptr)
      *problems << QStringLiteral("%1=%2 is beyond the gains ReplayGain gives (%3 to %4 dB); using %5")
                       .arg(key, text)
                       .arg(AudioSettings::kLowestDb)
                       .arg(AudioSettings::kHighestDb)
                       .arg(*gain);
    return;
  }
  // The gain is still untouched at this point, so the message names the value that stays in force.
  if (problems != nullptr)
    *problems << QStringLiteral("%1=%2 is not a gain in dB from %3 to %4; using %5")
                     .arg(key, text)
                     .arg(AudioSettings::kLowestDb)
                     .arg(AudioSettings::kHighestDb)
                     .arg(*gain);
}

// Turning NaN and infinity into "missing" lets the choices below pass on to the next candidate.
std::optional<double> finite(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}

double bounded(double db) { return std::clamp(db, AudioSettings::kLowestDb, AudioSettings::kHighestDb); }

}  // namespace

AudioSettings AudioSettings::Read(const Settings& settings, QStringList* problems) {
  AudioSettings result;
  if (settings.Contains(kReplayGainKey)) {
    const QString text = settings.Value(kReplayGainKey).toString().trimmed();
    const QString mode = text.toLower();
    if (mode == QLatin1String("track")) {
      result.replayGain = ReplayGain::Track;
    } else if (mode == QLatin1String("album")) {
      result.replayGain = ReplayGain::Album;
    } else if (mode == QLatin1String("off")) {
      result.replayGain = ReplayGain::Off;
    } else if (problems != nullptr) {
      *problems << QStringLiteral("%1=%2 is not one of track, album, off; using track").arg(kReplayGainKey, text);
    }
  }
  readGain(settings, kPreampKey, &result.preampDb, problems);
  readGain(settings, kFallbackKey, &result.fallbackDb, problems);
  if (settings.Contains(kCrossfadeKey)) {
    // Seconds, a fraction allowed ("1.5"), with or without an "s" after them.
    const QString text = settings.Value(kCrossfadeKey).toString().trimmed();
    QString number = text;
    if (number.endsWith(QLatin1Char('s'), Qt::CaseInsensitive)) number.chop(1);
    bool ok = false;
    const double seconds = number.trimmed().toDouble(&ok);
    if (ok && seconds >= 0.0 && seconds <= kLongestCrossfadeS) {
      // The cast truncates, so adding 0.5 rounds to the nearest millisecond: "1.5s" gives 1500.5,
      // stored as 1500.
      result.crossfadeMs = static_cast<int>(seconds * 1000.0 + 0.5);
    } else if (problems != nullptr) {
      *problems << QStringLiteral("%1=%2 is not a number of seconds from 0 to %3; using 0")
                       .arg(kCrossfadeKey, text)
                       .arg(kLongestCrossfadeS);
    }
  }
  return result;
}

double AudioSettings::SongGainDb(const SongGain& song) const {
  // Off returns before any peak is looked at, so the song is not lowered either.
  if (replayGain == ReplayGain::Off) return 0.0;
  const bool album = replayGain == ReplayGain::Album;
  const std::optional<double> track = finite(song.trackGain);
  const std::optional<double> albumGain = finite(song.albumGain);
  const std::optional<double> chosen = album ? (albumGain ? albumGain : track) : (track ? track : albumGain);
  const std::optional<double> advice = finite(song.fallbackGain);
  const double fallback = std::isfinite(fallbackDb) ? fallbackDb : 0.0;
  // The song's gain and the pre-amp are bounded separately, so their sum can still leave the
  // range: a +60 dB tag with a +10 dB pre-amp gives 15 + 10 = 25, which the last line cuts to 20.
  double db = bounded(chosen ? *chosen : advice ? *advice : fallback) + (std::isfinite(preampDb) ? bounded(preampDb) : 0.0);
  // The album's peak in album mode keeps the album's songs as loud as one another.
  const std::optional<double> trackPeak = finite(song.trackPeak);
  const std::optional<double> albumPeak = finite(song.albumPeak);
  const std::optional<double> peak = album ? (albumPeak ? albumPeak : trackPeak) : (trackPeak ? trackPeak : albumPeak);
  // The headroom below full scale caps the gain and never raises it: a peak of 0.5 leaves about 6
  // dB, so +9 becomes about +6 while +3 stays. A peak of 1.0 or more leaves 0 dB. Zero or negative
  // peaks are skipped, having no usable logarithm.
  if (peak && *peak > 0.0) db = std::min(db, -20.0 * std::log10(std::min(*peak, 1.0)));
  return std::min(db, kMostRaisedDb);
}
