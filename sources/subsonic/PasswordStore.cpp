#include "PasswordStore.h"

#include "Keyring.h"
#include "Settings.h"
#include "SourceLog.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstring>

#include <string.h>
#include <unistd.h>

namespace {

const QString kPasswordKey = QStringLiteral("password");
const char* const kEnvironmentVariable = "TUNEWISP_PASSWORD";

// TUNEWISP_PASSWORD, and the key of the server it is for.
struct EnvironmentPassword {
  QString key;
  QString password;
};
std::optional<EnvironmentPassword>& FromEnvironment() {
  static std::optional<EnvironmentPassword> password;
  return password;
}

// The Subsonic server a password in the settings file belongs to: the file's own source,
// else (a file with a password and no source) the one this run plays.
std::optional<SourceSpec> FileOwner(const Settings& settings, const SourceSpec* wanted) {
  if (settings.Contains(QStringLiteral("source"))) {
    const auto spec = ParseSource(settings.Value(QStringLiteral("source")).toString());
    if (spec && spec->kind == SourceSpec::Kind::Subsonic) return spec;
    return std::nullopt;
  }
  if (wanted != nullptr && wanted->kind == SourceSpec::Kind::Subsonic) return *wanted;
  return std::nullopt;
}

}  // namespace

PasswordStore::PasswordStore(Keyring& keyring, QString settingsPath, QObject* parent)
    : QObject(parent), keyring_(keyring), settingsPath_(std::move(settingsPath)) {}

void PasswordStore::TakeEnvironmentPassword(const SourceSpec& startedWith) {
  if (!qEnvironmentVariableIsSet(kEnvironmentVariable)) return;
  if (startedWith.kind == SourceSpec::Kind::Subsonic)
    FromEnvironment() = EnvironmentPassword{KeyOf(startedWith), qEnvironmentVariable(kEnvironmentVariable)};
  // unsetenv only drops the entry from `environ`: the strings the program was started with
  // stay, and /proc/PID/environ shows them to every process of the user until overwritten.
  // Nothing has set the variable since the start, so its entries are still those strings.
  const std::size_t name = std::strlen(kEnvironmentVariable);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kEnvironmentVariable, name) == 0 && (*entry)[name] == '=')
      explicit_bzero(*entry + name + 1, std::strlen(*entry + name + 1));
  }
  qunsetenv(kEnvironmentVariable);
}

QString PasswordStore::KeyOf(const SourceSpec& spec) {
  const QUrl server = spec.address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                            QUrl::StripTrailingSlash);
  return spec.user + u'@' + server.toString(QUrl::FullyEncoded);
}

bool PasswordStore::KeyringAvailable() const { return keyringAvailable_ && keyring_.Reachable(); }

void PasswordStore::NoKeyring() {
  if (!keyringAvailable_) return;
  keyringAvailable_ = false;
  emit KeyringUnavailable();
}

void PasswordStore::MoveFromFile(const SourceSpec* wanted, std::function<void(const std::optional<QString>&)> done) {
  const Settings settings(settingsPath_);
  const std::optional<SourceSpec> owner = FileOwner(settings, wanted);
  if (!settings.Contains(kPasswordKey) || !owner) {
    done(std::nullopt);
    return;
  }
  const QString password = settings.Value(kPasswordKey).toString();
  const QString key = KeyOf(*owner);
  const bool belongs = wanted != nullptr && KeyOf(*wanted) == key;
  keyring_.Write(key, password, [this, password, key, belongs, done](Keyring::Outcome outcome, const QString&) {
    if (outcome != Keyring::Outcome::Done) {
      qCWarning(lcSource).noquote() << "No keyring: the password for" << key << "stays in the settings file"
                                    << settingsPath_;
      NoKeyring();
      Settings settings(settingsPath_);
      if (settings.PasswordExposed())
        qCWarning(lcSource).noquote() << "The settings file" << settingsPath_
                                      << "holds a password that others could read; it is now readable by its owner only";
      settings.Sync();
      done(belongs ? std::optional<QString>(password) : std::nullopt);
      return;
    }
    Settings settings(settingsPath_);
    // Only the password that was moved: one typed in meanwhile is not lost.
    if (settings.Value(kPasswordKey).toString() == password) {
      settings.Remove(kPasswordKey);
      settings.Sync();
    }
    qCInfo(lcSource).noquote() << "The password for" << key << "moved from the settings file into the keyring";
    done(std::nullopt);
  });
}

void PasswordStore::Find(const SourceSpec& spec, Found found) {
  const std::optional<EnvironmentPassword>& environment = FromEnvironment();
  if (environment && environment->key == KeyOf(spec)) {
    found(environment->password, {});
    return;
  }
  // From the event loop: the first call of the keyring connects to the session bus, which
  // the window's first showing need not wait for.
  QTimer::singleShot(0, this, [this, spec, found] { LookUp(spec, found); });
}

void PasswordStore::LookUp(const SourceSpec& spec, const Found& found) {
  const QString key = KeyOf(spec);
  MoveFromFile(&spec, [this, key, spec, found](const std::optional<QString>& inFile) {
    if (inFile) {
      found(*inFile, {});
      return;
    }
    const QString server = spec.address.adjusted(QUrl::RemoveUserInfo).authority();
    keyring_.Read(key, [this, key, user = spec.user, server, found](Keyring::Outcome outcome, const QString& secret) {
      if (outcome == Keyring::Outcome::Unavailable) {
        NoKeyring();
        // Without a keyring the settings file's password is the one for its own server.
        const Settings settings(settingsPath_);
        const std::optional<SourceSpec> owner = FileOwner(settings, nullptr);
        found(owner && KeyOf(*owner) == key ? settings.Value(kPasswordKey).toString() : QString(), {});
        return;
      }
      // An empty password would go out and the server be blamed for refusing it.
      if (outcome == Keyring::Outcome::Locked || outcome == Keyring::Outcome::NoAnswer) {
        const QString failure =
            outcome == Keyring::Outcome::Locked
                ? QCoreApplication::translate("SongSource", "No songs: the keyring is locked; no password was sent for %1 at %2")
                : QCoreApplication::translate("SongSource", "No songs: the keyring does not answer; no password was sent for %1 at %2");
        const QString said = failure.arg(user, server);
        qCWarning(lcSource).noquote() << said;
        found({}, said);
        return;
      }
      if (outcome == Keyring::Outcome::NotFound)
        qCWarning(lcSource).noquote() << "The keyring holds no password for" << key;
      found(secret, {});
    });
  });
}

void PasswordStore::Save(const SourceSpec& spec, const QString& password, Saved saved) {
  const QString key = KeyOf(spec);
  keyring_.Write(key, password, [this, key, password, saved](Keyring::Outcome outcome, const QString&) {
    Settings settings(settingsPath_);
    if (outcome == Keyring::Outcome::Done) {
      settings.Remove(kPasswordKey);
      settings.Sync();
      saved(true);
      return;
    }
    NoKeyring();
    qCWarning(lcSource).noquote() << "No keyring: the password for" << key << "is kept in the settings file"
                                  << settingsPath_ << "(readable by its owner only)";
    settings.SetValue(kPasswordKey, password);
    settings.Sync();
    saved(false);
  });
}
