#pragma once

#include <QTimer>

// A timer component. Enabled from creation on (unless the layout says otherwise). Switching
// it off cancels the pending interval; switching it on starts a fresh one.
class Timer : public QTimer {
  Q_OBJECT
  Q_PROPERTY(int Interval READ Interval WRITE setInterval_)
  Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)

 public:
  explicit Timer(QObject* parent = nullptr);

  int Interval() const { return interval(); }
  void setInterval_(int ms);
  bool Enabled() const { return enabled_; }
  void setEnabled(bool on);

 signals:
  void OnTimer(QObject* Sender);

 private:
  bool enabled_ = true;
};
