/*
 * Turns the two requests of the notification interface into D-Bus method calls and hands each
 * reply to the caller's callback. Both methods build a message, send it without blocking and
 * attach the callback to a watcher. The watcher is a child of the server object, so destroying
 * that object drops answers still pending and their callbacks never run. A notice's picture is
 * shrunk, converted to RGBA and put among the hints as a struct, which the stream operators below
 * write in wire order.
 */
#include "DBusNotificationServer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <utility>

namespace {

constexpr const char* kInterface = "org.freedesktop.Notifications";

// The "image-data" hint: a raw picture, (iiibiiay).
struct NotificationImage {
  int width = 0;
  int height = 0;
  int rowstride = 0;
  bool hasAlpha = true;
  int bitsPerSample = 8;
  int channels = 4;
  QByteArray data;
};

}  // namespace

// This macro specialises a template of Qt's and so must stand at global scope, which is why the
// unnamed namespace closes before it and opens again after.
Q_DECLARE_METATYPE(NotificationImage)

namespace {

// QtDBus derives the struct's D-Bus signature from what is streamed here, so the order and types
// of these fields must stay as they are and match the reading operator.
QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& image) {
  out.beginStructure();
  out << image.width << image.height << image.rowstride << image.hasAlpha << image.bitsPerSample
      << image.channels << image.data;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage& image) {
  in.beginStructure();
  in >> image.width >> image.height >> image.rowstride >> image.hasAlpha >> image.bitsPerSample >>
      image.channels >> image.data;
  in.endStructure();
  return in;
}

NotificationImage ImageData(const QImage& picture) {
  QImage image = picture;
  const int side = DBusNotificationServer::kLargestImageSide;
  // Only larger pictures are scaled: 1000x500 becomes 256x128, while 64x64 keeps its size.
  if (image.width() > side || image.height() > side)
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  // Bytes in the order R, G, B, A, as the hint wants them, whatever the machine's byte order.
  image = image.convertToFormat(QImage::Format_RGBA8888);
  NotificationImage data;
  data.width = image.width();
  data.height = image.height();
  data.rowstride = static_cast<int>(image.bytesPerLine());
  // Copies the pixels, since `image` is gone once this returns. At 256x128 the rowstride is 1024
  // and the copy holds 131072 bytes.
  data.data = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
  return data;
}

NotificationServer::Answer Failure(const QDBusError& error) {
  return {std::nullopt, error.name(), error.message()};
}

}  // namespace

DBusNotificationServer::DBusNotificationServer(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Must come before the first notice with a picture, as QtDBus cannot marshal an unregistered
  // type.
  qDBusRegisterMetaType<NotificationImage>();
}

void DBusNotificationServer::Capabilities(Capable done) {
  const QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
      QStringLiteral("GetCapabilities"));
  // Notices wait for this answer: a server that is slow to give it is not waited for long.
  constexpr int kAnswerMs = 5000;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kAnswerMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
    // The watcher is still emitting its signal here, so its deletion is left to the event loop.
    w->deleteLater();
    const QDBusPendingReply<QStringList> reply = *w;
    if (reply.isError()) {
      done(std::nullopt, Failure(reply.error()));
      return;
    }
    done(reply.value(), {});
  });
}

void DBusNotificationServer::Notify(const Notice& notice, uint replacesId, Shown done) {
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kAppIcon));
  // A sound over the music is the last thing a song change needs.
  hints.insert(QStringLiteral("suppress-sound"), true);
  if (!notice.image.isNull()) hints.insert(QStringLiteral("image-data"), QVariant::fromValue(ImageData(notice.image)));
  // The server matches these by position and type: the empty list offers no actions, and -1 leaves
  // the display time to the server.
  call << QString::fromLatin1(kAppName) << replacesId << QString::fromLatin1(kAppIcon) << notice.summary
       << notice.body << QStringList() << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [done = std::move(done)](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // A reply whose type is not a single uint also counts as an error here.
    const QDBusPendingReply<uint> reply = *w;
    if (reply.isError()) {
      done(Failure(reply.error()));
      return;
    }
    done({reply.value(), {}, {}});
  });
}
