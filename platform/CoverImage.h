#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

class QIODevice;

// The largest picture decoded, in either direction. A cover comes from outside: a few
// kilobytes can declare a picture of hundreds of megabytes, so the declared size is read
// before anything is decoded.
inline constexpr int kLargestCoverSide = 4096;

// Decodes a picture from Stream (from its current position), applies the colour profile it
// carries, and draws it scaled to fill Area of Surface, over what is there. A picture that
// does not decode, or that declares more than kLargestCoverSide pixels in either direction,
// draws nothing. Returns whether something was drawn.
bool DrawPicture(QIODevice& Stream, QImage& Surface, const QRect& Area);
bool DrawPicture(const QByteArray& Bytes, QImage& Surface, const QRect& Area);

// The picture of a song that has none: the program's icon on a neutral background.
void DrawPlaceholder(QImage& Surface, const QRect& Area);

// The placeholder's background.
inline constexpr QRgb kPlaceholderBackground = 0xff4a4f55;
