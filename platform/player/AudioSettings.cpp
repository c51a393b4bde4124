#include "AudioSettings.h"

#include "Settings.h"

namespace {

// A gain in dB: a number, with or without a "dB" after it.
void readGain(const Settings& settings, const QString& key, double* gain, QStringList* problems) {
  if (!settings.contains(key)) return;
  const QString text = settings.value(key).toString().trimmed();
  QString number = text;
  if (number.endsWith(QStringLiteral("db"), Qt::CaseInsensitive)) number.chop(2);
  bool ok = false;
  const double value = number.trimmed().toDouble(&ok);
  if (ok && value >= AudioSettings::kLowestDb && value <= AudioSettings::kHighestDb) {
    *gain = value;
    return;
  }
  if (problems != nullptr)
    *problems << QStringLiteral("%1=%2 is not a gain in dB from %3 to %4; using %5")
                     .arg(key, text)
                     .arg(AudioSettings::kLowestDb)
                     .arg(AudioSettings::kHighestDb)
                     .arg(*gain);
}

}  // namespace

AudioSettings AudioSettings::Read(const Settings& settings, QStringList* problems) {
  AudioSettings result;
  if (settings.contains(kReplayGainKey)) {
    const QString text = settings.value(kReplayGainKey).toString().trimmed();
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
  if (settings.contains(kCrossfadeKey)) {
    // Seconds, a fraction allowed ("1.5"), with or without an "s" after them.
    const QString text = settings.value(kCrossfadeKey).toString().trimmed();
    QString number = text;
    if (number.endsWith(QLatin1Char('s'), Qt::CaseInsensitive)) number.chop(1);
    bool ok = false;
    const double seconds = number.trimmed().toDouble(&ok);
    if (ok && seconds >= 0.0 && seconds <= kLongestCrossfadeS) {
      result.crossfadeMs = static_cast<int>(seconds * 1000.0 + 0.5);
    } else if (problems != nullptr) {
      *problems << QStringLiteral("%1=%2 is not a number of seconds from 0 to %3; using 0")
                       .arg(kCrossfadeKey, text)
                       .arg(kLongestCrossfadeS);
    }
  }
  return result;
}
