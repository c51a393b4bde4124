#pragma once

#include "Keyring.h"

#include <QMap>
#include <QStringList>
#include <QTimer>

// A keyring in memory that answers from the event loop, as the real one does; or, when
// `present` is false, one that never answers anything but Unavailable.
class FakeKeyring : public Keyring {
 public:
  bool reachable() const override { return present; }
  void read(const QString& name, Answer done) override {
    reads.append(name);
    const Outcome outcome = !present ? Outcome::Unavailable : secrets.contains(name) ? Outcome::Done : Outcome::NotFound;
    const QString secret = secrets.value(name);
    QTimer::singleShot(0, this, [done, outcome, secret] { done(outcome, secret); });
  }
  void write(const QString& name, const QString& secret, Answer done) override {
    if (present) secrets.insert(name, secret);
    const Outcome outcome = present ? Outcome::Done : Outcome::Unavailable;
    QTimer::singleShot(0, this, [done, outcome] { done(outcome, {}); });
  }

  bool present = true;
  QMap<QString, QString> secrets;
  QStringList reads;
};

