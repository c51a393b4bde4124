#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

// The player's stored settings as they sit in the window layout: a 32-bit header 0x0300,
// 23 tagged values in a fixed order, then the control's extent in 0.01 mm. Everything is
// little-endian. A text is stored as a 32-bit byte count and UTF-16LE including its
// terminating zero; a count of 0 means "no text", which differs from an empty text
// (count 2), so texts are optional here to keep that difference through a round trip.
struct ControlData {
  using Text = std::optional<std::u16string>;

  Text URL;
  double rate = 1.0;
  std::int32_t balance = 0;
  double currentPosition = 0.0;
  Text defaultFrame = u"";
  std::int32_t playCount = 1;
  bool autoStart = true;
  std::int32_t currentMarker = 0;
  bool invokeURLs = true;
  Text baseURL = u"";
  std::int32_t volume = 50;
  bool mute = false;
  Text uiMode = u"full";
  bool stretchToFit = false;
  bool windowlessVideo = false;
  bool enabled = true;
  bool enableContextMenu = true;
  bool fullScreen = false;
  Text SAMIStyle = u"";
  Text SAMILang = u"";
  Text SAMIFilename = u"";
  Text captioningID = u"";
  bool enableErrorDialogs = false;
  std::int32_t extentWidth = 6482;
  std::int32_t extentHeight = 6350;

  // The settings a freshly placed player stores (162 bytes once serialised).
  static ControlData Defaults() { return {}; }

  // Throws std::runtime_error naming the offset and the value when the data is malformed:
  // wrong header, a value with an unexpected tag, a bad text count, a text without its
  // terminating zero, a truth value other than 0 or 0xFFFF, or data cut short or trailing.
  static ControlData Parse(const QByteArray& data);
  QByteArray Serialize() const;

  bool operator==(const ControlData&) const = default;
};
