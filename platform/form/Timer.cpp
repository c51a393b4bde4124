/*
 * Emits OnTimer at each timeout, every 1000 ms from construction until the interval or enabled
 * state changes.
 */
#include "Timer.h"

Timer::Timer(QObject* parent) : QTimer(parent) {
  setInterval(1000);
  connect(this, &QTimer::timeout, this, [this] { emit OnTimer(this); });
  start();
}

void Timer::setInterval_(int ms) {
  setInterval(ms);
  // While disabled, the new interval is only stored.
  if (enabled_) start();
}

void Timer::setEnabled(bool on) {
  enabled_ = on;
  if (on) {
    start();  // a fresh interval
  } else {
    stop();
  }
}
