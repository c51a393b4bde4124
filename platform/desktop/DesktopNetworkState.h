#pragma once

#include "NetworkState.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The network's state as the desktop has it: NetworkManager's Metered property on the
// system bus (GNOME, KDE Plasma, Xfce with NetworkManager's applet), else what Qt's
// QNetworkInformation learns from another backend (GLib's, which a sandbox's portal
// answers). With neither (no NetworkManager, no system bus) the network never counts as
// metered.
//
// NetworkManager is read directly: Qt 6.4's own backend for it reports a network that is
// metered when it loads as not metered, and so also misses its turn back to not metered.
class DesktopNetworkState : public NetworkState {
  Q_OBJECT

 public:
  using NetworkState::NetworkState;

  // One call on the system bus (at most kAnswerMs), or the loading of Qt's backend, on the
  // GUI thread, once.
  void Follow() override;
  bool Metered() const override { return metered_; }

  static constexpr int kAnswerMs = 1000;
  // NetworkManager's NMMetered: yes, or guessed yes (a phone's hotspot, a mobile modem).
  static bool IsMetered(uint nmMetered) { return nmMetered == 1 || nmMetered == 3; }

 private slots:
  // org.freedesktop.DBus.Properties.PropertiesChanged of NetworkManager's main object.
  void PropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  bool FollowNetworkManager();
  void Take(bool metered);

  bool followed_ = false;
  bool metered_ = false;
};
