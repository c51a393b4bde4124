#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

class QIODevice;
class QImageReader;

// The largest picture decoded, in either direction. A cover comes from outside: a few
// kilobytes can declare a picture of hundreds of megabytes, so the declared size is read
// before anything is decoded. Every check of a cover's size uses this bound.
inline constexpr int kLargestCoverSide = 4096;

// The most scans a JPEG cover may have. Each scan of a progressive JPEG is decoded over the
// whole picture again, so a small file that repeats one scan thousands of times costs
// minutes; an ordinary progressive JPEG has about ten.
inline constexpr int kMostCoverScans = 100;

// The number of scans (start-of-scan markers) of a JPEG, counted without decoding; 0 for
// bytes that are not a JPEG.
int JpegScanCount(const QByteArray& Bytes);

// Tells Reader the picture format that the first bytes of Bytes name (JPEG, PNG, GIF, BMP,
// WebP), and then not to guess: guessing loads every image plugin installed to ask each
// (Qt 6.4 does so even for a format it was told, PNG among them). Bytes that name none are
// left to the guess.
void SetCoverFormat(QImageReader& Reader, const QByteArray& Bytes);

// Decodes a cover and applies the colour profile it carries. A picture larger than Fit in a
// direction is scaled down to Fit in that direction while it is decoded (an invalid Fit
// decodes at full size); the drawing stretches it the rest of the way. Returns a null image,
// with the reason logged, for bytes that do not decode, a picture that declares more than
// kLargestCoverSide pixels in either direction, or a JPEG of more than kMostCoverScans scans.
// Slow for large pictures: meant for a worker thread.
QImage DecodeCover(QIODevice& Stream, const QSize& Fit = QSize());
QImage DecodeCover(const QByteArray& Bytes, const QSize& Fit = QSize());

// Draws a decoded cover scaled to fill Area of Surface, over what is there. A null image
// draws nothing. Returns whether something was drawn.
bool DrawCover(const QImage& Image, QImage& Surface, const QRect& Area);

// Decodes a picture from Stream (from its current position) at the size of Area on Surface
// and draws it there: DecodeCover, then DrawCover.
bool DrawPicture(QIODevice& Stream, QImage& Surface, const QRect& Area);
bool DrawPicture(const QByteArray& Bytes, QImage& Surface, const QRect& Area);

// The picture of a song that has none: the program's icon on a neutral background.
void DrawPlaceholder(QImage& Surface, const QRect& Area);

// The placeholder's background.
inline constexpr QRgb kPlaceholderBackground = 0xff4a4f55;
