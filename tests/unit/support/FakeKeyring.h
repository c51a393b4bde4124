#pragma once

#include "Keyring.h"

#include <QMap>
#include <QStringList>
#include <QTimer>

#include <optional>

// A keyring in memory that answers from the event loop, as the real one does; or, when
// `present` is false, one that never answers anything but Unavailable; or, with `refusal`
// set, one that is there and answers every call with it (Locked, NoAnswer).
class FakeKeyring : public Keyring {
 public:
  bool Reachable() const override { return present; }
  void Read(const QString& name, Answer done) override {
    reads.append(name);
    const Outcome outcome = refusal ? *refusal
                            : !present ? Outcome::Unavailable
                            : secrets.contains(name) ? Outcome::Done
                                                     : Outcome::NotFound;
    const QString secret = outcome == Outcome::Done ? secrets.value(name) : QString();
    QTimer::singleShot(0, this, [done, outcome, secret] { done(outcome, secret); });
  }
  void Write(const QString& name, const QString& secret, Answer done) override {
    if (present && !refusal) secrets.insert(name, secret);
    const Outcome outcome = refusal ? *refusal : present ? Outcome::Done : Outcome::Unavailable;
    QTimer::singleShot(0, this, [done, outcome] { done(outcome, {}); });
  }

  bool present = true;
  std::optional<Outcome> refusal;
  QMap<QString, QString> secrets;
  QStringList reads;
};

