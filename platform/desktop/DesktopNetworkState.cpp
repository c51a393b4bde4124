#include "DesktopNetworkState.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QNetworkInformation>

#include <utility>

namespace {
Q_LOGGING_CATEGORY(lcNetwork, "tunewisp.network", QtWarningMsg)

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kMetered = QStringLiteral("Metered");
}  // namespace

void DesktopNetworkState::Follow() {
  if (std::exchange(followed_, true) || FollowNetworkManager()) return;
  if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Metered)) {
    qCInfo(lcNetwork) << "The desktop does not say whether the network is metered (no NetworkManager"
                      << "on the system bus): songs are asked for as on any network";
    return;
  }
  QNetworkInformation* information = QNetworkInformation::instance();
  qCDebug(lcNetwork) << "Whether the network is metered comes from Qt's" << information->backendName() << "backend";
  connect(information, &QNetworkInformation::isMeteredChanged, this, &DesktopNetworkState::Take);
  Take(information->isMetered());
}

bool DesktopNetworkState::FollowNetworkManager() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    qCDebug(lcNetwork) << "No system bus:" << bus.lastError().message();
    return false;
  }
  QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, kProperties, QStringLiteral("Get"));
  get << kService << kMetered;
  const QDBusMessage reply = bus.call(get, QDBus::Block, kAnswerMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    qCDebug(lcNetwork).noquote() << "NetworkManager does not answer:" << reply.errorName() << reply.errorMessage();
    return false;
  }
  // Bound by name: QtDBus delivers a signal to a slot it finds by its signature.
  bus.connect(kService, kPath, kProperties, QStringLiteral("PropertiesChanged"), this,
              SLOT(PropertiesChanged(QString, QVariantMap, QStringList)));
  Take(IsMetered(qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt()));
  return true;
}

void DesktopNetworkState::PropertiesChanged(const QString& interface, const QVariantMap& changed,
                                            const QStringList& invalidated) {
  (void)invalidated;  // NetworkManager sends the new values themselves
  if (interface != kService || !changed.contains(kMetered)) return;
  Take(IsMetered(changed.value(kMetered).toUInt()));
}

void DesktopNetworkState::Take(bool metered) {
  if (metered == metered_) return;
  metered_ = metered;
  qCInfo(lcNetwork) << (metered ? "The network is metered now" : "The network is not metered now");
  emit MeteredChanged(metered);
}
