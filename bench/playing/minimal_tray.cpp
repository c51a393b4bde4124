// The memory baseline of a playing window: a minimal Qt Widgets program with a 120 x 120
// borderless tool window and a tray icon with a tooltip, idle in its event loop.

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char* argv[]) {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  QWidget window(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window.setWindowTitle(QStringLiteral("minimal"));
  window.resize(120, 120);
  window.show();
  QPixmap pixmap(32, 32);
  pixmap.fill(QColor(40, 120, 200));
  QSystemTrayIcon tray{QIcon(pixmap)};
  tray.setToolTip(QStringLiteral("name~artist"));
  tray.show();
  return app.exec();
}
