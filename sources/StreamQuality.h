#pragma once

#include <QString>

// What a server that converts songs is asked to stream them as (a Subsonic server's
// maxBitRate and format): at most maxKbps kbit/s (0: as the server stores the song), in
// `format` (empty: the server's choice; "raw": never converted; else a format's name, such as
// "opus" or "mp3").
struct StreamQuality {
  int maxKbps = 0;
  QString format;
  // Songs kept on this computer (the offline cache) come first: offline-when-metered, while
  // the network is metered.
  bool preferKept = false;
  bool operator==(const StreamQuality&) const = default;
};
