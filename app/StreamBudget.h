#pragma once

#include "StreamQuality.h"
#include "StreamSettings.h"

#include <QObject>

class NetworkState;

// What songs are asked for as now: the stream settings on the network the desktop says the
// computer is on. A change of either, the network turning metered or not, is announced once.
class StreamBudget : public QObject {
  Q_OBJECT

 public:
  StreamBudget(NetworkState& network, StreamSettings settings, QObject* parent = nullptr);

  void SetSettings(const StreamSettings& settings);
  // With preferKept set while songs kept on this computer are to come first.
  StreamQuality Quality() const {
    StreamQuality quality = settings_.QualityFor(Metered());
    quality.preferKept = PreferOffline();
    return quality;
  }
  bool Metered() const;
  // Whether songs kept on this computer are to come first (offline-when-metered, while the
  // network is metered).
  bool PreferOffline() const { return settings_.offlineWhenMetered && Metered(); }

 signals:
  void QualityChanged(const StreamQuality& quality);

 private:
  void Announce();

  NetworkState& network_;
  StreamSettings settings_;
  StreamQuality announced_;
};
