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

const char* const kPasswordVariable = "TUNEWISP_PASSWORD";
const char* const kKeyVariable = "TUNEWISP_API_KEY";

// A server named without a user is signed in to by API key.
bool ByKey(const SourceSpec& spec) { return spec.user.isEmpty(); }

// The settings file's key that holds the secret where no keyring answers.
QString SettingOf(const SourceSpec& spec) {
  return ByKey(spec) ? QStringLiteral("api-key") : QStringLiteral("password");
}

// For the log: what the secret is.
const char* SecretWord(const SourceSpec& spec) { return ByKey(spec) ? "API key" : "password"; }

// TUNEWISP_PASSWORD or TUNEWISP_API_KEY, and the key of the server it is for.
struct EnvironmentPassword {
  QString key;
  QString password;
};
std::optional<EnvironmentPassword>& FromEnvironment() {
  static std::optional<EnvironmentPassword> password;
  return password;
}

// unsetenv only drops the entry from `environ`: the strings the program was started with
// stay, and /proc/PID/environ shows them to every process of the user until overwritten.
// Nothing has set the variable since the start, so its entries are still those strings.
void Scrub(const char* variable) {
  const std::size_t name = std::strlen(variable);
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, variable, name) == 0 && (*entry)[name] == '=')
      explicit_bzero(*entry + name + 1, std::strlen(*entry + name + 1));
  }
  qunsetenv(variable);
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
  const char* const wanted = ByKey(startedWith) ? kKeyVariable : kPasswordVariable;
  if (startedWith.kind == SourceSpec::Kind::Subsonic && qEnvironmentVariableIsSet(wanted))
    FromEnvironment() = EnvironmentPassword{KeyOf(startedWith), qEnvironmentVariable(wanted)};
  // Both go, the one this source does not use too: nothing the program starts inherits either.
  for (const char* variable : {kPasswordVariable, kKeyVariable})
    if (qEnvironmentVariableIsSet(variable)) Scrub(variable);
}

QString PasswordStore::KeyOf(const SourceSpec& spec) {
  const QUrl server = spec.address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                            QUrl::StripTrailingSlash);
  if (ByKey(spec)) return QStringLiteral("API key for ") + server.toString(QUrl::FullyEncoded);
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
  if (!owner || !settings.Contains(SettingOf(*owner))) {
    done(std::nullopt);
    return;
  }
  const QString setting = SettingOf(*owner);
  const QString password = settings.Value(setting).toString();
  const QString key = KeyOf(*owner);
  const char* const word = SecretWord(*owner);
  const bool belongs = wanted != nullptr && KeyOf(*wanted) == key;
  keyring_.Write(key, password, [this, password, key, setting, word, belongs, done](Keyring::Outcome outcome, const QString&) {
    if (outcome != Keyring::Outcome::Done) {
      qCWarning(lcSource).noquote() << "No keyring: the" << word << "for" << key << "stays in the settings file"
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
    // Only the secret that was moved: one typed in meanwhile is not lost.
    if (settings.Value(setting).toString() == password) {
      settings.Remove(setting);
      settings.Sync();
    }
    qCInfo(lcSource).noquote() << "The" << word << "for" << key << "moved from the settings file into the keyring";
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
    keyring_.Read(key, [this, key, spec, server, found](Keyring::Outcome outcome, const QString& secret) {
      if (outcome == Keyring::Outcome::Unavailable) {
        NoKeyring();
        // Without a keyring the settings file's secret is the one for its own server.
        const Settings settings(settingsPath_);
        const std::optional<SourceSpec> owner = FileOwner(settings, nullptr);
        found(owner && KeyOf(*owner) == key ? settings.Value(SettingOf(*owner)).toString() : QString(), {});
        return;
      }
      // An empty secret would go out and the server be blamed for refusing it.
      if (outcome == Keyring::Outcome::Locked || outcome == Keyring::Outcome::NoAnswer) {
        const bool locked = outcome == Keyring::Outcome::Locked;
        const QString said =
            ByKey(spec)
                ? (locked ? QCoreApplication::translate("SongSource", "No songs: the keyring is locked; no API key was sent to %1")
                          : QCoreApplication::translate("SongSource", "No songs: the keyring does not answer; no API key was sent to %1"))
                      .arg(server)
                : (locked ? QCoreApplication::translate("SongSource", "No songs: the keyring is locked; no password was sent for %1 at %2")
                          : QCoreApplication::translate("SongSource", "No songs: the keyring does not answer; no password was sent for %1 at %2"))
                      .arg(spec.user, server);
        qCWarning(lcSource).noquote() << said;
        found({}, said);
        return;
      }
      if (outcome == Keyring::Outcome::NotFound)
        qCWarning(lcSource).noquote() << "The keyring holds no" << SecretWord(spec) << "for" << key;
      found(secret, {});
    });
  });
}

void PasswordStore::Save(const SourceSpec& spec, const QString& password, Saved saved) {
  const QString key = KeyOf(spec);
  const QString setting = SettingOf(spec);
  const char* const word = SecretWord(spec);
  keyring_.Write(key, password, [this, key, setting, word, password, saved](Keyring::Outcome outcome, const QString&) {
    Settings settings(settingsPath_);
    if (outcome == Keyring::Outcome::Done) {
      settings.Remove(setting);
      settings.Sync();
      saved(true);
      return;
    }
    NoKeyring();
    qCWarning(lcSource).noquote() << "No keyring: the" << word << "for" << key << "is kept in the settings file"
                                  << settingsPath_ << "(readable by its owner only)";
    settings.SetValue(setting, password);
    settings.Sync();
    saved(false);
  });
}
