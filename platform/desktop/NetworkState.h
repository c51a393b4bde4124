#pragma once

#include <QObject>

// What the desktop says of the network the computer is on, as the program uses it: whether
// it is metered (charged by the amount, such as a phone's hotspot or a mobile connection).
// A desktop that says nothing of it counts as not metered.
class NetworkState : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Starts following the desktop, if not yet: the state is read from then on (until then
  // not metered). Done only when a song's cost depends on it, so that a program that plays
  // from a folder never reaches the system bus.
  virtual void Follow() {}
  virtual bool Metered() const = 0;

 signals:
  void MeteredChanged(bool metered);
};
