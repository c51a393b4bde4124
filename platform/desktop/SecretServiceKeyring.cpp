/*
 * Reads and writes secrets through QtKeychain jobs and reports each outcome to a callback. Read
 * and Write first ask NoBus, then set up a job and hand it to Run, which answers at most once:
 * from the finished job, from a timer, or, for an entry not found, after a D-Bus search that tells
 * a locked secret from a missing one. The callbacks are tied to the keyring object, so a request
 * still pending when it is destroyed gets no answer.
 */
#include "SecretServiceKeyring.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusObjectPath>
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

// Whether the Secret Service holds `name` in a locked collection: QtKeychain reads a locked
// secret as none at all, and the server would then get an empty password. SearchItems
// answers without a prompt.
void AnswerNotFound(Keyring* owner, const QString& name, const std::function<void(Keyring::Outcome)>& answer) {
  QDBusMessage search = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                       QStringLiteral("/org/freedesktop/secrets"),
                                                       QStringLiteral("org.freedesktop.Secret.Service"),
                                                       QStringLiteral("SearchItems"));
  // QtKeychain files a secret under these attributes.
  static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
  (void)registered;
  const QMap<QString, QString> attributes{{QStringLiteral("server"), kService}, {QStringLiteral("user"), name}};
  search << QVariant::fromValue(attributes);
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search), owner);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, owner, [watcher, name, answer] {
    watcher->deleteLater();
    // The reply lists the unlocked matches first and the locked ones second, so a non-empty second
    // list means locked. A failed search counts as NotFound.
    const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *watcher;
    if (!reply.isError() && !reply.argumentAt<1>().isEmpty()) {
      qCWarning(lcKeyring).noquote() << "The keyring holding" << name << "is locked";
      answer(Keyring::Outcome::Locked);
      return;
    }
    answer(Keyring::Outcome::NotFound);
  });
}

// Runs `job` and answers once: with its result, or Unavailable when it takes too long.
void Run(QKeychain::Job* job, Keyring* owner, const QString& name, Keyring::Answer done) {
  // Shared by the job's handler and the timer's, which each hold a copy of `answer`: whichever
  // comes first sets it, and the other then does nothing.
  auto answered = std::make_shared<bool>(false);
  auto answer = [answered, done = std::move(done)](Keyring::Outcome outcome, const QString& secret) {
    if (*answered) return;
    *answered = true;
    done(outcome, secret);
  };
  QObject::connect(job, &QKeychain::Job::finished, owner, [answer, name, owner](QKeychain::Job* finished) {
    const QKeychain::Error error = finished->error();
    if (error == QKeychain::NoError) {
      // A write job ends here too; the cast then gives null and the secret is empty.
      const auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished);
      answer(Keyring::Outcome::Done, reader ? reader->textData() : QString());
    } else if (error == QKeychain::EntryNotFound) {
      // The timer below keeps running during this search, so both steps share one time limit.
      AnswerNotFound(owner, name, [answer](Keyring::Outcome outcome) { answer(outcome, {}); });
    } else if (error == QKeychain::AccessDenied || error == QKeychain::AccessDeniedByUser) {
      qCWarning(lcKeyring).noquote() << "The keyring is locked or refused" << name << ":" << finished->errorString();
      answer(Keyring::Outcome::Locked, {});
    } else {
      qCWarning(lcKeyring).noquote() << "The keyring did not keep or give" << name << ":" << finished->errorString();
      answer(Keyring::Outcome::Unavailable, {});
    }
  });
  // The answer on timeout is NoAnswer. The job is not stopped: a write may still reach the keyring
  // afterwards, and its late result is ignored.
  QTimer::singleShot(SecretServiceKeyring::kPatienceMs, owner, [answer, answered, name] {
    if (!*answered) qCWarning(lcKeyring).noquote() << "The keyring gave no answer for" << name << "in time";
    answer(Keyring::Outcome::NoAnswer, {});
  });
  // The job deletes itself once finished, so the callers keep no pointer to it. It starts last,
  // with its handler and the timer already in place.
  job->setAutoDelete(true);
  job->start();
}

}  // namespace

bool SecretServiceKeyring::Reachable() const { return HaveSessionBus(); }

void SecretServiceKeyring::Read(const QString& name, Answer done) {
  // NoBus copies the callback only when it answers itself, so it can still be moved into Run
  // below.
  if (NoBus(this, done)) return;
  auto* job = new QKeychain::ReadPasswordJob(kService, this);
  job->setKey(name);
  Run(job, this, name, std::move(done));
}

void SecretServiceKeyring::Write(const QString& name, const QString& secret, Answer done) {
  if (NoBus(this, done)) return;
  auto* job = new QKeychain::WritePasswordJob(kService, this);
  job->setKey(name);
  job->setTextData(secret);
  Run(job, this, name, std::move(done));
}
