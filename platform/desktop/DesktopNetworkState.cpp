/*
 * Reads NetworkManager's metered state once over the system bus, then keeps it current from change
 * signals. The first reading and later changes both pass through one function, which stores the
 * state and emits a signal only when it differs.
 */
#include "DesktopNetworkState.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLoggingCategory>

#include <utility>

namespace {
Q_LOGGING_CATEGORY(lcNetwork, "tunewisp.network", QtWarningMsg)

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kMetered = QStringLiteral("Metered");
}  // namespace

void DesktopNetworkState::Follow() {
  // The flag is set before the call, so a failed first attempt is not repeated by later calls.
  if (std::exchange(followed_, true)) return;
  QDBusConnection bus = QDBusConnection::systemBus();
  QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
  get << kService << kMetered;
  // Without a bus the default message is of invalid type, so it takes the same early return as an
  // error reply.
  const QDBusMessage reply = bus.isConnected() ? bus.call(get, QDBus::Block, kAnswerMs) : QDBusMessage();
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    qCInfo(lcNetwork).noquote() << "The desktop does not say whether the network is metered (no NetworkManager on"
                                << "the system bus:" << (bus.isConnected() ? reply.errorMessage() : bus.lastError().message())
                                << "): songs are asked for as on any network";
    return;
  }
  // Bound by name: QtDBus delivers a signal to a slot it finds by its signature.
  bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
              SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
  // Get wraps the value in a D-Bus variant, hence the double unwrapping. A value that is no number
  // converts to 0, which is not metered.
  Take(IsMetered(qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt()));
}

void DesktopNetworkState::PropertiesChanged(const QString& interface, const QVariantMap& changed,
                                            const QStringList& invalidated) {
  (void)invalidated;  // NetworkManager sends the new values themselves
  // The signal serves all interfaces of the object, and a change to other properties arrives
  // without this key.
  if (interface != kService || !changed.contains(kMetered)) return;
  Take(IsMetered(changed.value(kMetered).toUInt()));
}

void DesktopNetworkState::Take(bool metered) {
  // Going from 1 to 3 stays metered and emits nothing, nor does a first reading of not metered.
  if (metered == metered_) return;
  metered_ = metered;
  qCInfo(lcNetwork) << (metered ? "The network is metered now" : "The network is not metered now");
  emit MeteredChanged(metered);
}
