#pragma once

#include "NotificationServer.h"

#include <QDBusConnection>
#include <QObject>

// org.freedesktop.Notifications on a D-Bus connection. Every call is asynchronous: the
// answer comes through a QDBusPendingCallWatcher, never by waiting on the calling thread.
// Notices carry the program's icon name, its desktop entry, no sound, and the picture as
// the "image-data" hint (width, height, rowstride, alpha, 8 bits, 4 channels, RGBA bytes).
class DBusNotificationServer : public QObject, public NotificationServer {
  Q_OBJECT
 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kAppName = "Tunewisp";
  static constexpr const char* kAppIcon = "tunewisp";
  // A picture is sent at most this large in either direction.
  static constexpr int kLargestImageSide = 256;

  explicit DBusNotificationServer(QDBusConnection bus, QObject* parent = nullptr);

  void Capabilities(Capable done) override;
  void Notify(const Notice& notice, uint replacesId, Shown done) override;

 private:
  QDBusConnection bus_;
};
