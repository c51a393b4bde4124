#include "LocalPath.h"

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The length of the UTF-8 sequence that a lead byte opens, or 0 when it opens none.
qsizetype SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool IsEscape(QChar c) { return c.unicode() >= kEscapeBase + 0x80 && c.unicode() <= kEscapeBase + 0xFF; }

}  // namespace

QString PathFromBytes(QByteArrayView bytes) {
  if (bytes.isValidUtf8()) return QString::fromUtf8(bytes);
  QString path;
  path.reserve(bytes.size());
  qsizetype i = 0;
  while (i < bytes.size()) {
    const qsizetype length = SequenceLength(static_cast<unsigned char>(bytes[i]));
    // Whole sequences only: a lead byte whose sequence is cut or malformed is escaped
    // alone, and what follows it is read afresh.
    if (length > 0 && i + length <= bytes.size() && bytes.sliced(i, length).isValidUtf8()) {
      path += QString::fromUtf8(bytes.sliced(i, length));
      i += length;
    } else {
      path += QChar(char16_t(kEscapeBase + static_cast<unsigned char>(bytes[i])));
      ++i;
    }
  }
  return path;
}

QByteArray PathToBytes(QStringView path) {
  QByteArray bytes;
  bytes.reserve(path.size());
  qsizetype runStart = 0;
  for (qsizetype i = 0; i < path.size(); ++i) {
    // A low surrogate right after a high one is half of a real character, not an escape.
    const bool paired = i > 0 && path[i - 1].isHighSurrogate();
    if (!IsEscape(path[i]) || paired) continue;
    bytes += path.sliced(runStart, i - runStart).toUtf8();
    bytes += static_cast<char>(path[i].unicode() - kEscapeBase);
    runStart = i + 1;
  }
  bytes += path.sliced(runStart).toUtf8();
  return bytes;
}
