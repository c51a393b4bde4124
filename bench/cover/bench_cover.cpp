// The window's cover step (the bytes written into an in-memory stream, decoded through
// QImageReader, colour space made sRGB when it is another one, stretched over the 120 x 120
// picture surface) against QImage::loadFromData + QPainter::drawImage of the same bytes.
//
// The window's step is the window's own DrawPicture, after the download.
//
// Prints the median time per cover of each, the ratio, and "FIGURE|..." lines for bench/run.py.

#include "untMusic.h"

#include <QBuffer>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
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
  return 0;
}
