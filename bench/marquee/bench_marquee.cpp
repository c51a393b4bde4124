// The cost of one step of the title, against Qt's own label move.
//
//     bench_marquee [STEPS] [ROUNDS]          CPU time per step (this thread), medians
//     bench_marquee --only ours|qt|hidden|idle STEPS   just the steps (for callgrind's
//                                                      --toggle-collect=*RunSteps*)
//
// Ours: the window's picture with a cover and the title label over it at y 24 (the layout's
// font and colour, a CJK title), the label's Left moved by one pixel per step. Qt's: a
// widget painting the same cover and a QLabel with the same text moved by one pixel per
// step. Each step is followed by the event processing that paints it and hands it to the
// X server, so a step's cost is everything the GUI thread does for it. Hidden: our window
// hidden, the same steps. Idle: the event processing alone, with no step (what a hidden
// step is compared with).
//
// Prints the medians and "FIGURE|..." lines for bench/run.py.

#include "Label.h"
#include "Picture.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

namespace {

const QString kTitle = QStringLiteral("晨曦 Morning Light~测试乐队");
constexpr int kSide = 120;
constexpr int kTop = 24;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

QImage Cover() {
  QImage image(kSide, kSide, QImage::Format_RGB32);
  QPainter painter(&image);
  QLinearGradient gradient(0, 0, kSide, kSide);
  gradient.setColorAt(0, QColor(250, 240, 200));
  gradient.setColorAt(1, QColor(40, 90, 160));
  painter.fillRect(image.rect(), gradient);
  return image;
}

QFont TitleFont(const QFont& base) {
  QFont font = base;
  font.setFamilies({QStringLiteral("微软雅黑")});
  font.setPixelSize(12);
  return font;
}

QWidget* NewWindow() {
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  window->setFixedSize(kSide, kSide);
  window->setAutoFillBackground(true);
  return window;
}

// The window as the program has it: a picture and the title over it.
struct Ours {
  std::unique_ptr<QWidget> window{NewWindow()};
  Picture* picture = new Picture(window.get());
  Label* label = new Label(window.get());
  Ours() {
    picture->setGeometry(0, 0, kSide, kSide);
    QPainter(&picture->Canvas()).drawImage(QRect(0, 0, kSide, kSide), Cover());
    label->setFontSpec({{"Name", QStringLiteral("微软雅黑")}, {"Height", -12}, {"Color", "clBtnFace"}});
    label->setTop(kTop);
    label->setCaptionText(kTitle);
    window->move(100, 100);
  }
  void Step() {
    label->setLeft(label->Left() - 1);
    if (label->Left() + label->Width() <= 0) label->setLeft(kSide);
  }
};

// Qt's own: a widget that paints the cover, a QLabel moved over it.
class CoverWidget : public QWidget {
 public:
  using QWidget::QWidget;
  QImage cover = Cover();

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).drawImage(0, 0, cover); }
};

struct Plain {
  std::unique_ptr<QWidget> window{NewWindow()};
  CoverWidget* picture = new CoverWidget(window.get());
  QLabel* label = new QLabel(kTitle, window.get());
  Plain() {
    picture->setGeometry(0, 0, kSide, kSide);
    label->setFont(TitleFont(label->font()));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, QGuiApplication::palette().color(QPalette::Button));
    label->setPalette(colours);
    label->adjustSize();
    label->move(0, kTop);
    window->move(300, 100);
  }
  void Step() {
    int left = label->x() - 1;
    if (left + label->width() <= 0) left = kSide;
    label->move(left, kTop);
  }
};

// No step at all: what one pass of the event processing costs by itself.
struct Idle {
  void Step() {}
};

template <typename Window>
__attribute__((noinline)) void RunSteps(Window& window, int steps) {
  for (int i = 0; i < steps; ++i) {
    window.Step();
    QCoreApplication::processEvents();
  }
}

template <typename Window>
double SecondsPerStep(Window& window, int steps) {
  const double start = ThreadSeconds();
  RunSteps(window, steps);
  return (ThreadSeconds() - start) / steps;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  Ours ours;
  Plain plain;
  ours.window->show();
  plain.window->show();
  if (!QTest::qWaitForWindowExposed(ours.window.get()) ||
      !QTest::qWaitForWindowExposed(plain.window.get())) {
    std::fprintf(stderr, "bench_marquee: the windows were not shown\n");
    return 1;
  }
  QTest::qWait(200);

  if (argc >= 4 && std::strcmp(argv[1], "--only") == 0) {
    const int steps = std::atoi(argv[3]);
    const std::string which = argv[2];
    if (which == "hidden") ours.window->hide();
    Idle idle;
    if (which == "qt") {
      RunSteps(plain, steps);
    } else if (which == "idle") {
      RunSteps(idle, steps);
    } else {
      RunSteps(ours, steps);
    }
    return 0;
  }

  const int steps = argc > 1 ? std::max(10, std::atoi(argv[1])) : 600;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  RunSteps(ours, 100);  // warm: glyph caches, the first tile, the backing stores
  RunSteps(plain, 100);
  std::vector<double> oursTimes;
  std::vector<double> plainTimes;
  for (int r = 0; r < rounds; ++r) {  // alternating
    oursTimes.push_back(SecondsPerStep(ours, steps));
    plainTimes.push_back(SecondsPerStep(plain, steps));
  }
  ours.window->hide();
  QCoreApplication::processEvents();
  std::vector<double> hiddenTimes;
  std::vector<double> idleTimes;
  Idle idle;
  for (int r = 0; r < rounds; ++r) {
    hiddenTimes.push_back(SecondsPerStep(ours, steps));
    idleTimes.push_back(SecondsPerStep(idle, steps));
  }

  const double a = Median(oursTimes) * 1e6;
  const double b = Median(plainTimes) * 1e6;
  const double h = Median(hiddenTimes) * 1e6;
  const double i = Median(idleTimes) * 1e6;
  std::printf("title step (ours)       %8.2f us  (rounds:", a);
  for (double v : oursTimes) std::printf(" %.2f", v * 1e6);
  std::printf(")\nQLabel move (Qt's own)  %8.2f us  (rounds:", b);
  for (double v : plainTimes) std::printf(" %.2f", v * 1e6);
  std::printf(")\ntitle step, hidden      %8.3f us\nevent processing alone  %8.3f us\n", h, i);
  // CPU time on a shared machine varies from round to round; the instruction counts that
  // bench/run.py takes with callgrind are the figures held to a goal.
  std::printf("FIGURE|Title step: GUI-thread CPU time per step, vs Qt's own QLabel move|%.1f µs|%.1f µs|%.2f|—\n",
              a, b, a / b);
  std::printf("FIGURE|Title step with the window hidden, beyond the event processing alone, vs a shown step|%.2f µs|%.1f µs|%.3f|—\n",
              std::max(0.0, h - i), a, std::max(0.0, h - i) / a);
  return 0;
}
