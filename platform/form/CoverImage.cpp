/*
 * Turns the bytes of a cover into a picture and paints it on a surface. DecodeCover checks the
 * scan count and then the declared size before it decodes, shrinks and converts to sRGB. The
 * DrawPicture overloads chain it to DrawCover, passing the area in device pixels as the size to
 * fit. A refused or undecodable cover travels on as a null image, for which DrawCover returns
 * false.
 */
#include "CoverImage.h"

#include "SourceLog.h"

#include <QBuffer>
#include <QColorSpace>
#include <QIcon>
#include <QImageReader>
#include <QPainter>

#include <algorithm>

int JpegScanCount(const QByteArray& Bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(Bytes.constData());
  const qsizetype n = Bytes.size();
  if (n < 4 || b[0] != 0xff || b[1] != 0xd8) return 0;
  int scans = 0;
  qsizetype i = 2;
  // Both bytes of a marker must lie within the data, so a truncated file ends the walk with the
  // scans found so far.
  while (i + 1 < n) {
    if (b[i] != 0xff) return scans;  // not a marker: the decoder judges what follows
    const unsigned char marker = b[i + 1];
    if (marker == 0xff) {  // fill byte before a marker
      ++i;
      continue;
    }
    if (marker == 0xd9) break;  // end of image
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // markers without a length
      i += 2;
      continue;
    }
    if (i + 3 >= n) break;
    // The length is big-endian and counts its own two bytes but not the marker's: 00 10 means 16,
    // so i moves on by 18.
    const int length = (b[i + 2] << 8) | b[i + 3];
    if (length < 2) break;
    i += 2 + length;
    if (marker != 0xda) continue;
    ++scans;
    // The scan's coded data runs to the next marker other than a stuffed 0xff 0x00 or a
    // restart marker.
    while (i + 1 < n && !(b[i] == 0xff && b[i + 1] != 0x00 && (b[i + 1] < 0xd0 || b[i + 1] > 0xd7))) ++i;
  }
  return scans;
}

void SetCoverFormat(QImageReader& Reader, const QByteArray& Bytes) {
  QByteArray format;
  if (Bytes.startsWith("\xff\xd8\xff")) format = "jpeg";
  else if (Bytes.startsWith("\x89PNG\r\n\x1a\n")) format = "png";
  else if (Bytes.startsWith("GIF87a") || Bytes.startsWith("GIF89a")) format = "gif";
  else if (Bytes.startsWith("BM")) format = "bmp";
  else if (Bytes.startsWith("RIFF") && Bytes.mid(8, 4) == "WEBP") format = "webp";
  if (format.isEmpty()) return;
  Reader.setFormat(format);
  Reader.setAutoDetectImageFormat(false);
}

QImage DecodeCover(const QByteArray& Bytes, const QSize& Fit) {
  const int scans = JpegScanCount(Bytes);
  if (scans > kMostCoverScans) {
    qCWarning(lcSource, "cover refused: it has %d scans, more than %d", scans, kMostCoverScans);
    return QImage();
  }
  // The reader keeps a pointer to this buffer, so the buffer is declared first and outlives it.
  QBuffer stream;
  stream.setData(Bytes);
  stream.open(QIODevice::ReadOnly);
  QImageReader reader(&stream);
  SetCoverFormat(reader, Bytes);
  // Room for the largest picture accepted, as 32-bit pixels, in megabytes.
  reader.setAllocationLimit(kLargestCoverSide * kLargestCoverSide * 4 / (1024 * 1024));
  const QSize declared = reader.size();
  if (declared.isValid() &&
      (declared.width() > kLargestCoverSide || declared.height() > kLargestCoverSide)) {
    qCWarning(lcSource, "cover refused: it declares %d x %d pixels, more than %d in a direction",
              declared.width(), declared.height(), kLargestCoverSide);
    return QImage();
  }
  // Each direction is limited by itself, so proportions can change: 1000 x 300 with a Fit of 500 x
  // 500 decodes to 500 x 300. The scaled size has to be set before read().
  if (declared.isValid() && Fit.isValid() &&
      (declared.width() > Fit.width() || declared.height() > Fit.height())) {
    // Only ever smaller: a small picture is stretched by the drawing, as it always was.
    reader.setScaledSize(QSize(std::min(declared.width(), Fit.width()),
                               std::min(declared.height(), Fit.height())));
  }
  QImage image = reader.read();
  if (image.isNull()) {
    // Empty input gives a null image without a warning.
    if (!Bytes.isEmpty()) qCWarning(lcSource) << "cover not drawn:" << reader.errorString();
    return QImage();
  }
  if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace::SRgb) {
    // Colour conversion needs pixels of their own, not a palette.
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono ||
        image.format() == QImage::Format_MonoLSB) {
      image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    image.convertToColorSpace(QColorSpace::SRgb);
  }
  return image;
}

QImage DecodeCover(QIODevice& Stream, const QSize& Fit) { return DecodeCover(Stream.readAll(), Fit); }

bool DrawCover(const QImage& Image, QImage& Surface, const QRect& Area) {
  if (Image.isNull()) return false;
  QPainter painter(&Surface);
  painter.drawImage(QRect(Area.left(), Area.top(), Area.width(), Area.height()), Image);
  return true;
}

bool DrawPicture(QIODevice& Stream, QImage& Surface, const QRect& Area) {
  // At a pixel ratio of 2, an area of 200 x 200 decodes to at most 400 x 400, keeping the detail
  // the surface can hold.
  return DrawCover(DecodeCover(Stream, Area.size() * Surface.devicePixelRatio()), Surface, Area);
}

bool DrawPicture(const QByteArray& Bytes, QImage& Surface, const QRect& Area) {
  return DrawCover(DecodeCover(Bytes, Area.size() * Surface.devicePixelRatio()), Surface, Area);
}

void DrawPlaceholder(QImage& Surface, const QRect& Area) {
  QPainter painter(&Surface);
  painter.fillRect(Area, QColor::fromRgba(kPlaceholderBackground));
  const int side = std::min(Area.width(), Area.height()) / 2;
  // QRect::center() rounds down for even sizes, hence the + 1: an area of 100 x 100 at 0,0 has its
  // centre at 49 and a side of 50, so the icon starts at 25.
  const QRect icon(Area.center().x() - side / 2 + 1, Area.center().y() - side / 2 + 1, side, side);
  const QImage picture(QStringLiteral(":/MAINICON"), "PNG");
  if (!picture.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(icon, picture);
  }
}
