/*
 * Recomputes the quality when the settings are replaced or the network's metered state changes,
 * and signals only a real difference.
 */
#include "StreamBudget.h"

#include "NetworkState.h"

StreamBudget::StreamBudget(NetworkState& network, StreamSettings settings, QObject* parent)
    : QObject(parent), network_(network), settings_(std::move(settings)) {
  announced_ = Quality();
  connect(&network_, &NetworkState::MeteredChanged, this, &StreamBudget::Announce);
}

bool StreamBudget::Metered() const { return network_.Metered(); }

void StreamBudget::SetSettings(const StreamSettings& settings) {
  settings_ = settings;
  Announce();
}

void StreamBudget::Announce() {
  if (const StreamQuality quality = Quality(); quality != announced_) {
    // Stored before the signal, so a slot that calls SetSettings compares with the new value.
    announced_ = quality;
    emit QualityChanged(quality);
  }
}
