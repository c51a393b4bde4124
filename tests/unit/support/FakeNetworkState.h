#pragma once

#include "NetworkState.h"

// A network whose metered state the test sets.
class FakeNetworkState : public NetworkState {
 public:
  bool Metered() const override { return metered_; }
  void SetMetered(bool metered) {
    if (metered == metered_) return;
    metered_ = metered;
    emit MeteredChanged(metered);
  }

 private:
  bool metered_ = false;
};
