/*
 * Turns settings-file text into checked stream settings, and those into the quality to ask for.
 * Read passes the bitrates and the format it finds through BitrateOf and FormatOf, where nullopt
 * means refused text: the default then stays and a problem line is added. QualityFor works on the
 * stored values alone, applying the metered limit.
 */
#include "StreamSettings.h"

#include "Settings.h"

#include <QRegularExpression>

#include <algorithm>

std::optional<int> StreamSettings::BitrateOf(const QString& text) {
  QString number = text.trimmed();
  for (const QLatin1String unit : {QLatin1String("kbit/s"), QLatin1String("kbps")})
    if (number.endsWith(unit, Qt::CaseInsensitive)) number.chop(unit.size());
  bool ok = false;
  // Trimmed again for the space before a unit: "96 kbit/s" is "96 " by now. Empty text fails here.
  const int kbps = number.trimmed().toInt(&ok);
  if (!ok || (kbps != 0 && (kbps < kLowestKbps || kbps > kHighestKbps))) return std::nullopt;
  return kbps;
}

std::optional<QString> StreamSettings::FormatOf(const QString& text) {
  static const QRegularExpression name(QStringLiteral("^[a-z0-9]{0,16}$"));
  const QString format = text.trimmed().toLower();
  if (!name.match(format).hasMatch()) return std::nullopt;
  return format;
}

StreamSettings StreamSettings::Read(const Settings& settings, QStringList* problems) {
  StreamSettings read;
  const auto complain = [problems](const QString& key, const QString& text, const QString& expected,
                                   const QString& used) {
    if (problems != nullptr) *problems << QStringLiteral("%1=%2 is not %3; using %4").arg(key, text, expected, used);
  };
  const QString kbpsExpected = QStringLiteral("0 or a bitrate in kbit/s from %1 to %2").arg(kLowestKbps).arg(kHighestKbps);
  // Each pointer aims at a field still holding its default, so a refused value needs no reset and
  // the message can quote *value as the one used.
  for (auto [key, value] : {std::pair{kMaxBitrateKey, &read.maxKbps}, std::pair{kMeteredBitrateKey, &read.meteredKbps}}) {
    if (!settings.Contains(key)) continue;
    const QString text = settings.Value(key).toString();
    if (const std::optional<int> kbps = BitrateOf(text)) *value = *kbps;
    else complain(key, text, kbpsExpected, QString::number(*value));
  }
  if (settings.Contains(kFormatKey)) {
    const QString text = settings.Value(kFormatKey).toString();
    if (const std::optional<QString> format = FormatOf(text)) read.format = *format;
    else complain(kFormatKey, text, QStringLiteral("raw or a format's name (letters and digits)"),
                  QStringLiteral("the server's choice"));
  }
  if (settings.Contains(kOfflineWhenMeteredKey)) {
    const QString text = settings.Value(kOfflineWhenMeteredKey).toString().trimmed();
    if (text.compare(u"on", Qt::CaseInsensitive) == 0) read.offlineWhenMetered = true;
    else if (text.compare(u"off", Qt::CaseInsensitive) != 0)
      complain(kOfflineWhenMeteredKey, text, QStringLiteral("one of on, off"), QStringLiteral("off"));
  }
  return read;
}

StreamQuality StreamSettings::QualityFor(bool metered) const {
  StreamQuality quality{maxKbps, format};
  if (!metered || meteredKbps == 0) return quality;
  // 0 means no limit, so std::min alone would wrongly pick it: 0 with 128 gives 128, 320 with 128
  // gives 128, 96 with 128 stays 96.
  quality.maxKbps = maxKbps == 0 ? meteredKbps : std::min(maxKbps, meteredKbps);
  if (quality.format == kRaw) quality.format.clear();
  return quality;
}
