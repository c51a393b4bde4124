// The window's cover step (the bytes written into an in-memory stream, decoded through
// QImageReader, colour space made sRGB when it is another one, stretched over the 120 x 120
// picture surface) against QImage::loadFromData + QPainter::drawImage of the same bytes.
//
// The step is DrawPicture after the download: the finder's decode (DecodeCover) and the
// window's draw (DrawCover) in one.
//
// Then a crafted cover: a progressive JPEG of 4096 px whose last scan comes 3,000 more times,
// refused by its scans, against the decode of the same picture without the extra scans.
//
// Prints the median time per cover of each, the ratio, and "FIGURE|..." lines for bench/run.py.

#include "untMusic.h"

#include <QBuffer>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmUp = 200;
constexpr int kDefaultRounds = 3000;

// A cover like the service's: 120 x 120, a gradient with a few shapes.
QImage MakeCover() {
  QImage image(120, 120, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, 120, 120);
  gradient.setColorAt(0, QColor(200, 40, 60));
  gradient.setColorAt(1, QColor(30, 80, 190));
  painter.fillRect(image.rect(), gradient);
  painter.setBrush(Qt::white);
  painter.drawEllipse(30, 30, 60, 60);
  painter.fillRect(10, 95, 100, 12, QColor(20, 20, 20));
  return image;
}

QByteArray Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

// The window's step: the transport writes the body into a fresh stream, the stream is
// rewound and decoded, then drawn over the surface.
void WindowCoverStep(const QByteArray& body, QImage& surface) {
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  stream.write(body);
  stream.seek(0);
  DrawPicture(stream, surface, surface.rect());
}

void BareCoverStep(const QByteArray& body, QImage& surface) {
  QImage image;
  image.loadFromData(body);
  QPainter painter(&surface);
  painter.drawImage(surface.rect(), image);
}

template <typename Step>
double TimeUs(Step&& step, const QByteArray& body, QImage& surface) {
  const auto start = Clock::now();
  step(body, surface);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;

  const QImage cover = MakeCover();
  std::printf("cover step, 120 x 120, median of %d    %12s %12s %7s\n", rounds, "window", "bare",
              "ratio");
  for (const char* format : {"JPEG", "PNG"}) {
    const QByteArray body = Encode(cover, format);
    // The picture's surface: RGB32 at the control's size, as the window makes it.
    QImage ours(120, 120, QImage::Format_RGB32), theirs(120, 120, QImage::Format_RGB32);
    ours.fill(Qt::white);
    theirs.fill(Qt::white);
    std::vector<double> a, b;
    for (int i = 0; i < kWarmUp + rounds; ++i) {
      // Interleaved so that both see the same caches and clock speed.
      const double x = TimeUs(WindowCoverStep, body, ours);
      const double y = TimeUs(BareCoverStep, body, theirs);
      if (i >= kWarmUp) {
        a.push_back(x);
        b.push_back(y);
      }
    }
    if (ours != theirs) {
      std::fprintf(stderr, "bench_cover: the two %s surfaces differ\n", format);
      return 1;
    }
    const double ma = Median(a), mb = Median(b);
    std::printf("%-4s (%5lld bytes)                     %9.1f us %9.1f us %7.3f\n", format,
                static_cast<long long>(body.size()), ma, mb, ma / mb);
    std::printf("FIGURE|Cover step, %s 120 × 120|%.1f µs|%.1f µs|%.3f|≤ 1.1\n", format, ma, mb,
                ma / mb);
  }

  // The crafted cover: refusing it must cost less than decoding an ordinary one.
  QByteArray progressive;
  {
    QBuffer buffer(&progressive);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setProgressiveScanWrite(true);
    // Flat areas: tiny scans, so that 3,000 more of them make a small file.
    QImage flat(4096, 4096, QImage::Format_RGB32);
    flat.fill(QColor(40, 90, 200));
    QPainter(&flat).fillRect(0, 0, 2048, 2048, Qt::yellow);
    writer.write(flat);
  }
  const qsizetype lastScan = progressive.lastIndexOf(QByteArray("\xff\xda", 2));
  const qsizetype end = progressive.lastIndexOf(QByteArray("\xff\xd9", 2));
  const QByteArray bomb = progressive.left(end) + progressive.mid(lastScan, end - lastScan).repeated(3000) +
                          progressive.mid(end);
  const int bombRounds = std::max(1, rounds / 100);
  std::vector<double> refused, decoded;
  for (int i = 0; i < bombRounds; ++i) {
    auto start = Clock::now();
    const bool none = DecodeCover(bomb, QSize(120, 120)).isNull();
    refused.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    start = Clock::now();
    const bool some = !DecodeCover(progressive, QSize(120, 120)).isNull();
    decoded.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!none || !some) {
      std::fprintf(stderr, "bench_cover: the crafted cover was %s, the ordinary one %s\n",
                   none ? "refused" : "decoded", some ? "decoded" : "refused");
      return 1;
    }
  }
  const double mr = Median(refused), md = Median(decoded);
  std::printf("crafted 4096 px JPEG, %lld bytes: refused in %.1f us; without its extra scans decoded in %.1f us\n",
              static_cast<long long>(bomb.size()), mr, md);
  std::printf("FIGURE|Crafted cover (4096 px, 3,000 extra scans) refused, vs decoding it without them|%.1f µs|%.1f µs|%.3f|≤ 1\n",
              mr, md, mr / md);
  return 0;
}
