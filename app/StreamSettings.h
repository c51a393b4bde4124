#pragma once

#include "StreamQuality.h"

#include <QString>
#include <QStringList>

#include <optional>

class Settings;

// What a Subsonic server is asked to stream songs as, from the settings file:
//   max-bitrate           kbit/s, 0 (default: as the server stores the song) or 8 to 10000
//   format                empty (default: the server's choice), raw (never converted), or a
//                         format's name the server offers (opus, mp3, ...)
//   metered-bitrate       kbit/s at most while the network is metered (default 128); 0: as
//                         max-bitrate
//   offline-when-metered  on | off (default): songs kept on this computer come first while
//                         the network is metered
struct StreamSettings {
  static inline const QString kMaxBitrateKey = QStringLiteral("max-bitrate");
  static inline const QString kFormatKey = QStringLiteral("format");
  static inline const QString kMeteredBitrateKey = QStringLiteral("metered-bitrate");
  static inline const QString kOfflineWhenMeteredKey = QStringLiteral("offline-when-metered");
  static constexpr int kLowestKbps = 8;  // what MP3 and Opus encoders go down to
  static constexpr int kHighestKbps = 10'000;
  static constexpr int kDefaultMeteredKbps = 128;
  static inline const QString kRaw = QStringLiteral("raw");

  int maxKbps = 0;
  QString format;
  int meteredKbps = kDefaultMeteredKbps;
  bool offlineWhenMetered = false;

  // The settings as the file has them; a value that cannot be understood is left at its
  // default, and `problems` gets one line naming it.
  static StreamSettings Read(const Settings& settings, QStringList* problems = nullptr);
  // A bitrate as typed ("96", "96 kbit/s"): 0 or kLowestKbps to kHighestKbps; none otherwise.
  static std::optional<int> BitrateOf(const QString& text);
  // A format as typed: empty, raw, or letters and digits (lower-cased); none otherwise.
  static std::optional<QString> FormatOf(const QString& text);

  // What songs are asked for as, on a metered network or not. While metered, the bitrate is
  // at most meteredKbps, and "raw" gives way to the server's choice: a song never converted
  // keeps its bitrate whatever is asked.
  StreamQuality QualityFor(bool metered) const;

  bool operator==(const StreamSettings&) const = default;
};
