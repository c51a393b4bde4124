/*
 * Turns encoded picture bytes into pixels on the caller's image, or paints a placeholder. The
 * byte-array overload wraps its data in a buffer and hands it to the stream version, which checks
 * the declared size, decodes, converts to sRGB and scales, in that order. Painting starts only
 * after decoding has succeeded, so a false return leaves the surface untouched and ready for the
 * placeholder.
 */
#include "CoverImage.h"

#include "SourceLog.h"

#include <QBuffer>
#include <QColorSpace>
#include <QIcon>
#include <QImageReader>
#include <QPainter>

bool DrawPicture(QIODevice& Stream, QImage& Surface, const QRect& Area) {
  QImageReader reader(&Stream);
  // Room for the largest picture accepted, as 32-bit pixels, in megabytes.
  reader.setAllocationLimit(kLargestCoverSide * kLargestCoverSide * 4 / (1024 * 1024));
  // An invalid size means the format does not state one up front. Such a picture still goes to
  // read(), where the allocation limit of 4096 * 4096 * 4 bytes = 64 MB applies.
  const QSize declared = reader.size();
  if (declared.isValid() &&
      (declared.width() > kLargestCoverSide || declared.height() > kLargestCoverSide)) {
    qCWarning(lcSource, "cover refused: it declares %d x %d pixels, more than %d in a direction",
              declared.width(), declared.height(), kLargestCoverSide);
    return false;
  }
  QImage image = reader.read();
  if (image.isNull()) {
    if (Stream.size() > 0) qCWarning(lcSource) << "cover not drawn:" << reader.errorString();
    return false;
  }
  if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace::SRgb) {
    // Colour conversion needs pixels of their own, not a palette.
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono ||
        image.format() == QImage::Format_MonoLSB) {
      image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    image.convertToColorSpace(QColorSpace::SRgb);
  }
  QPainter painter(&Surface);
  painter.drawImage(QRect(Area.left(), Area.top(), Area.width(), Area.height()), image);
  return true;
}

bool DrawPicture(const QByteArray& Bytes, QImage& Surface, const QRect& Area) {
  QBuffer stream;
  stream.setData(Bytes);
  stream.open(QIODevice::ReadOnly);
  return DrawPicture(stream, Surface, Area);
}

void DrawPlaceholder(QImage& Surface, const QRect& Area) {
  QPainter painter(&Surface);
  painter.fillRect(Area, QColor::fromRgba(kPlaceholderBackground));
  const int side = std::min(Area.width(), Area.height()) / 2;
  // QRect::center() rounds down, hence the + 1: for a 100-pixel side starting at 0 it gives 49,
  // and 49 - 25 + 1 = 25 leaves 25 pixels on both sides of the 50-pixel icon.
  const QRect icon(Area.center().x() - side / 2 + 1, Area.center().y() - side / 2 + 1, side, side);
  const QImage picture(QStringLiteral(":/MAINICON"), "PNG");
  if (!picture.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(icon, picture);
  }
}
