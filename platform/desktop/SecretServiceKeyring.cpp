#include "SecretServiceKeyring.h"

#include <QDBusConnection>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

Q_LOGGING_CATEGORY(lcKeyring, "tunewisp.keyring")

const QString kService = QStringLiteral("tunewisp");

// Without a session bus there is nobody to ask; QtKeychain would try anyway.
bool HaveSessionBus() { return QDBusConnection::sessionBus().isConnected(); }

// Without a bus, answers Unavailable (later, as every answer comes) and says true.
bool NoBus(Keyring* owner, const Keyring::Answer& done) {
  if (HaveSessionBus()) return false;
  qCInfo(lcKeyring) << "No session bus: no keyring to ask";
  QTimer::singleShot(0, owner, [done] { done(Keyring::Outcome::Unavailable, {}); });
  return true;
}

// Runs `job` and answers once: with its result, or Unavailable when it takes too long.
void Run(QKeychain::Job* job, Keyring* owner, const QString& name, Keyring::Answer done) {
  auto answered = std::make_shared<bool>(false);
  auto answer = [answered, done = std::move(done)](Keyring::Outcome outcome, const QString& secret) {
    if (*answered) return;
    *answered = true;
    done(outcome, secret);
  };
  QObject::connect(job, &QKeychain::Job::finished, owner, [answer, name](QKeychain::Job* finished) {
    const QKeychain::Error error = finished->error();
    if (error == QKeychain::NoError) {
      const auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished);
      answer(Keyring::Outcome::Done, reader ? reader->textData() : QString());
    } else if (error == QKeychain::EntryNotFound) {
      answer(Keyring::Outcome::NotFound, {});
    } else if (error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser) {
      qCWarning(lcKeyring).noquote() << "The keyring is locked or refused" << name << ":" << finished->errorString();
      answer(Keyring::Outcome::Locked, {});
    } else {
      qCWarning(lcKeyring).noquote() << "The keyring did not keep or give" << name << ":" << finished->errorString();
      answer(Keyring::Outcome::Unavailable, {});
    }
  });
  QTimer::singleShot(SecretServiceKeyring::kPatienceMs, owner, [answer, answered, name] {
    if (!*answered) qCWarning(lcKeyring).noquote() << "The keyring gave no answer for" << name << "in time";
    answer(Keyring::Outcome::NoAnswer, {});
  });
  job->setAutoDelete(true);
  job->start();
}

}  // namespace

bool SecretServiceKeyring::reachable() const { return HaveSessionBus(); }

void SecretServiceKeyring::read(const QString& name, Answer done) {
  if (NoBus(this, done)) return;
  auto* job = new QKeychain::ReadPasswordJob(kService, this);
  job->setKey(name);
  Run(job, this, name, std::move(done));
}

void SecretServiceKeyring::write(const QString& name, const QString& secret, Answer done) {
  if (NoBus(this, done)) return;
  auto* job = new QKeychain::WritePasswordJob(kService, this);
  job->setKey(name);
  job->setTextData(secret);
  Run(job, this, name, std::move(done));
}
