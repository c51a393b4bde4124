#include "Settings.h"

#include "Redact.h"
#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSettings>

#include <sys/stat.h>

namespace {
const QString kSourceKey = QStringLiteral("source");
Q_LOGGING_CATEGORY(lcSettings, "tunewisp.settings", QtWarningMsg)

struct Secrets {
  QMutex mutex;
  QStringList keys;
};
Secrets& SecretsOfTheProgram() {
  static Secrets secrets;
  return secrets;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(Settings::kLargestFile + 1);
}

// Why the file at `path` is not to be read, or empty. A missing file is fine: it is made.
QString Refusal(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return {};
  // A FIFO or a device would block the reading, or never end.
  if (!S_ISREG(status.st_mode)) return QStringLiteral("it is not a regular file");
  if (status.st_size > Settings::kLargestFile)
    return QStringLiteral("it is %1 bytes, more than the %2 a settings file may have")
        .arg(status.st_size)
        .arg(Settings::kLargestFile);
  // QSettings takes most binary files for settings (any line with a "=" is a key), and
  // would write them back as such.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};  // QSettings says why
  if (file.read(Settings::kLargestFile + 1).contains('\0')) return QStringLiteral("it is not a text file");
  return {};
}
}  // namespace

QStringList Settings::KnownKeys() {
  static const QStringList keys = {kSourceKey,
                                   QStringLiteral("volume"),
                                   QStringLiteral("window/pos"),
                                   QStringLiteral("sourcesShown"),
                                   QStringLiteral("allow-plain-password"),
                                   QStringLiteral("replaygain"),
                                   QStringLiteral("replaygain-preamp"),
                                   QStringLiteral("replaygain-fallback"),
                                   QStringLiteral("notify"),
                                   QStringLiteral("crossfade")};
  return keys + SecretKeys();
}

void Settings::SetSecretKeys(const QStringList& keys) {
  QStringList taken;
  for (const QString& key : keys) {
    if (key.isEmpty() || key == kSourceKey || taken.contains(key)) continue;
    if (key.contains(u'/')) {
      // Only [General]'s values are read and written as typed (SettingsFile).
      qCWarning(lcSettings).noquote() << "The secret key" << key << "is not one of [General]; it is not kept as a secret";
      continue;
    }
    taken.append(key);
  }
  AddSecretParameters(taken);
  Secrets& secrets = SecretsOfTheProgram();
  const QMutexLocker lock(&secrets.mutex);
  secrets.keys = taken;
}

QStringList Settings::SecretKeys() {
  Secrets& secrets = SecretsOfTheProgram();
  const QMutexLocker lock(&secrets.mutex);
  return secrets.keys;
}

QString Settings::DefaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and is ignored, as other desktop programs do.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/tunewisp/tunewisp.conf");
}

Settings::Settings(const QString& path) : path_(path), secretKeys_(SecretKeys()) {
  QString why = Refusal(path);
  if (why.isEmpty()) {
    // QSettings reads the whole file here, once.
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (settings_->status() != QSettings::NoError) {
      why = settings_->status() == QSettings::FormatError ? QStringLiteral("it cannot be read as settings")
                                                          : QStringLiteral("it cannot be read");
      settings_.reset();  // nothing changed yet: nothing is written
    }
  }
  if (!why.isEmpty()) {
    qCWarning(lcSettings).noquote() << "The settings file" << path << "is not used:" << why
                                    << "- it is left as it is, and this run starts from the defaults"
                                    << "and keeps its changes until it ends.";
    return;
  }
  const SettingsFile file = SettingsFile::Parse(ReadAll(path));
  typed_[kSourceKey] = file.value(kSourceKey);
  for (const QString& key : secretKeys_) typed_[key] = file.value(key);
  unknown_ = file.unknown(KnownKeys());
}

bool Settings::isTyped(const QString& key) const { return typed_.count(key) != 0; }

bool Settings::holdsSecret() const {
  for (const QString& key : secretKeys_) {
    const auto typed = typed_.find(key);
    if (typed != typed_.end() && typed->second) return true;
  }
  return false;
}

Settings::~Settings() { sync(); }

QVariant Settings::value(const QString& key, const QVariant& fallback) const {
  if (!settings_) return memory_.value(key, fallback);
  if (isTyped(key)) {
    const std::optional<QString>& typed = typed_.at(key);
    return typed ? QVariant(*typed) : fallback;
  }
  return settings_->value(key, fallback);
}

bool Settings::contains(const QString& key) const {
  if (!settings_) return memory_.contains(key);
  return isTyped(key) ? typed_.at(key).has_value() : settings_->contains(key);
}

void Settings::setValue(const QString& key, const QVariant& value) {
  if (!settings_) {
    memory_.insert(key, value);
    return;
  }
  if (isTyped(key)) {
    typed_[key] = value.toString();
    changed_.insert(key);
    // QSettings writes it in its own syntax first; writeTypedValues then puts it as typed.
  }
  settings_->setValue(key, value);
}

void Settings::remove(const QString& key) {
  if (settings_) {
    if (isTyped(key)) {
      typed_[key].reset();
      changed_.insert(key);
    }
    settings_->remove(key);
    return;
  }
  // As QSettings does: the key and the group of that name.
  const QString group = key + QLatin1Char('/');
  for (auto it = memory_.begin(); it != memory_.end();) {
    if (key.isEmpty() || it.key() == key || it.key().startsWith(group)) {
      it = memory_.erase(it);
    } else {
      ++it;
    }
  }
}

QStringList Settings::unknownKeys() const { return unknown_; }

void Settings::sync() {
  if (!settings_) return;
  // What the file holds as typed now: another writer (a password moved to the keyring) may
  // have changed it since this object read it, and only what changed here is this object's.
  const SettingsFile current = SettingsFile::Parse(ReadAll(path_));
  for (auto& [key, value] : typed_) {
    if (!changed_.count(key)) value = current.value(key);
  }
  settings_->sync();
  if (settings_->status() != QSettings::NoError) {
    qCWarning(lcSettings) << "cannot write the settings file" << path_ << "( status" << settings_->status() << ")";
    return;
  }
  writeTypedValues();
  changed_.clear();
  if (holdsSecret() && QFileInfo::exists(path_)) {
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
  }
}

void Settings::writeTypedValues() {
  const QByteArray before = ReadAll(path_);
  const SettingsFile file = SettingsFile::Parse(before);
  QByteArray text = before;
  for (const auto& [key, value] : typed_) {
    if (file.value(key) == value) continue;
    const std::optional<QByteArray> changed = SettingsFile::WithValue(text, key, value);
    if (!changed) {
      // QSettings has written it in its own escaped form, which reads back as another value
      // (a backslash and an "n"): that line goes, so that the file holds no value of it at all.
      qCWarning(lcSettings).noquote() << "The value of" << key << "has a line break and is not saved in" << path_;
      text = SettingsFile::WithValue(text, key, std::nullopt).value_or(text);
      continue;
    }
    text = *changed;
  }
  if (text == before) return;
  QDir().mkpath(QFileInfo(path_).absolutePath());
  // Replaced whole or not at all: a crash or a full disk leaves the old file.
  QSaveFile out(path_);
  if (!out.open(QIODevice::WriteOnly)) {
    qCWarning(lcSettings).noquote() << "Cannot write" << path_ << ":" << out.errorString();
    return;
  }
  if (holdsSecret()) out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  out.write(text);
  if (!out.commit()) qCWarning(lcSettings).noquote() << "Cannot write" << path_ << ":" << out.errorString();
}

bool Settings::passwordExposed() const {
  if (!settings_ || !holdsSecret()) return false;
  const QFileInfo info(path_);
  if (!info.exists()) return false;
  const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
  return (info.permissions() & others) != 0;
}
