/*
 * Keeps settings in one INI file by two routes: QSettings handles ordinary keys, while the source
 * and password live in typed_ and go through SettingsFile. Reads and writes pick the route by
 * isTyped. The order in sync, which the destructor also runs, matters: QSettings writes first,
 * then the typed keys are put right in the file it left.
 */
#include "Settings.h"

#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QSettings>

namespace {
const QString kPasswordKey = QStringLiteral("password");
const QString kSourceKey = QStringLiteral("source");
Q_LOGGING_CATEGORY(lcSettings, "tunewisp.settings")

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}
}  // namespace

const QStringList& Settings::KnownKeys() {
  static const QStringList keys = {kSourceKey, kPasswordKey, QStringLiteral("volume"),
                                   QStringLiteral("window/pos"), QStringLiteral("sourcesShown")};
  return keys;
}

QString Settings::DefaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and is ignored, as other desktop programs do.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/tunewisp/tunewisp.conf");
}

Settings::Settings(const QString& path)
    : path_(path), settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
  const SettingsFile file = SettingsFile::Parse(ReadAll(path));
  // Both keys get an entry even when the file has no value for them, so isTyped recognises them
  // and typed_.at cannot throw.
  for (const QString& key : {kSourceKey, kPasswordKey}) typed_[key] = file.value(key);
  // Taken once at load; later changes do not alter this list.
  unknown_ = file.unknown(KnownKeys());
}

bool Settings::isTyped(const QString& key) const { return typed_.count(key) != 0; }

Settings::~Settings() { sync(); }

QVariant Settings::value(const QString& key, const QVariant& fallback) const {
  if (isTyped(key)) {
    const std::optional<QString>& typed = typed_.at(key);
    // A stored empty string is returned as it is; the fallback is for an absent value only.
    return typed ? QVariant(*typed) : fallback;
  }
  return settings_->value(key, fallback);
}

bool Settings::contains(const QString& key) const {
  return isTyped(key) ? typed_.at(key).has_value() : settings_->contains(key);
}

void Settings::setValue(const QString& key, const QVariant& value) {
  if (isTyped(key)) {
    typed_[key] = value.toString();
    // QSettings writes it in its own syntax first; writeTypedValues then puts it as typed.
  }
  settings_->setValue(key, value);
}

void Settings::remove(const QString& key) {
  // Empties the optional but keeps the entry, so the key still counts as typed.
  if (isTyped(key)) typed_[key].reset();
  settings_->remove(key);
}

QStringList Settings::unknownKeys() const { return unknown_; }

void Settings::sync() {
  settings_->sync();
  if (settings_->status() != QSettings::NoError) return;
  writeTypedValues();
  // Repeated on each successful sync while a password is held, even when writeTypedValues had
  // nothing to change.
  if (typed_.at(kPasswordKey) && QFileInfo::exists(path_)) {
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
  }
}

void Settings::writeTypedValues() {
  const QByteArray before = ReadAll(path_);
  const SettingsFile file = SettingsFile::Parse(before);
  QByteArray text = before;
  for (const auto& [key, value] : typed_) {
    // Edits build up in text, so the second key is applied on top of the first; a value the file
    // already gives is left alone.
    if (file.value(key) == value) continue;
    const std::optional<QByteArray> changed = SettingsFile::WithValue(text, key, value);
    if (!changed) {
      qCWarning(lcSettings).noquote() << "The value of" << key << "has a line break and is not saved in" << path_;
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
  // Narrowed before the write, so the password does not go into a file with wider permissions.
  if (typed_.at(kPasswordKey)) out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  out.write(text);
  if (!out.commit()) qCWarning(lcSettings).noquote() << "Cannot write" << path_ << ":" << out.errorString();
}

bool Settings::passwordExposed() const {
  if (!typed_.at(kPasswordKey)) return false;
  const QFileInfo info(path_);
  if (!info.exists()) return false;
  // Any one of these bits is enough: mode 0640 has ReadGroup and gives true, 0600 gives false.
  const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
  return (info.permissions() & others) != 0;
}
