#pragma once

#include <QString>

#include <string>
#include <string_view>

// Text helpers. The program keeps its texts as UTF-8 bytes in std::string, the single-byte
// text of the desktop's locale (Qt 6 treats local 8-bit text as UTF-8 on Linux).
namespace Text {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF, no sequence cut short).
bool IsValidUtf8(std::string_view bytes);

// Converts a UTF-8 reply to the local text. The local text is UTF-8 itself, so valid input
// comes back unchanged; input that does not decode is rejected as a whole (empty text),
// never turned into a partial text.
std::string Utf8ToLocal(std::string_view bytes);

inline QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string FromQString(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace Text
