#pragma once

#include "NetworkState.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The network's state as the desktop has it: NetworkManager's Metered property on the
// system bus (GNOME, KDE Plasma, Xfce with NetworkManager's applet). Without NetworkManager
// (or a system bus) the network never counts as metered.
//
// Read over D-Bus rather than through Qt's QNetworkInformation: Qt 6.4's NetworkManager
// backend reports a network metered when it loads as not metered (and so misses its turn
// back), and linking QtNetwork for it alone cost every start 1.5 MB of memory.
class DesktopNetworkState : public NetworkState {
  Q_OBJECT

 public:
  using NetworkState::NetworkState;

  // One call on the system bus (at most kAnswerMs) on the GUI thread, once.
  void Follow() override;
  bool Metered() const override { return metered_; }

  static constexpr int kAnswerMs = 1000;
  // NetworkManager's NMMetered: yes, or guessed yes (a phone's hotspot, a mobile modem).
  static bool IsMetered(uint nmMetered) { return nmMetered == 1 || nmMetered == 3; }

 private slots:
  // org.freedesktop.DBus.Properties.PropertiesChanged of NetworkManager's main object.
  void PropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

 private:
  void Take(bool metered);

  bool followed_ = false;
  bool metered_ = false;
};
