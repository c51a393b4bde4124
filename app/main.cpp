#include "Application.h"
#include "ComponentRegistry.h"
#include "Desktop.h"
#include "GstWarmUp.h"
#include "MprisBridge.h"
#include "SessionPlatform.h"
#include "untMusic.h"
#include "version.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>

#include <memory>

int main(int argc, char* argv[]) {
  // Qt scales for the screen's pixel density: the layout's pixels are device-independent,
  // and the cover and the title are drawn at the screen's resolution.
  SessionPlatform::Apply();
  // GStreamer starts beside the window system rather than before or after it.
  const GstWarmUp gstreamer;
  QApplication app(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral(TUNEWISP_VERSION));
  // The sizes a window or tray icon is shown at. Every size given is decoded and sent to
  // the X server with each window (the 256 px one alone is a 256 KiB property), which
  // delays the window's first showing; launchers take the installed theme icons instead.
  QIcon icon;
  for (const int size : {16, 32, 48, 64}) icon.addFile(QStringLiteral(":/MAINICON-%1").arg(size));
  QApplication::setWindowIcon(icon);
  // The program ends when its window closes, not when its last visible window (a dialog
  // while the window is hidden) does.
  QApplication::setQuitOnLastWindowClosed(false);
  Desktop::Install();
  ComponentRegistry::RegisterStandardComponents();

  auto frmusic = Application::CreateForm<Tfrmusic>();
  // The media keys and the desktop's media controls; without a session bus, none.
  auto mpris = std::make_unique<MprisBridge>(*frmusic);
  mpris->Register(QDBusConnection::sessionBus());
  const int code = Application::Run();
  mpris.reset();
  frmusic.reset();  // the window with its components: the player stops, the tray icon goes
  return code;
}
