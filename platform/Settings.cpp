/*
 * Wraps one INI file and narrows its permissions when it holds a password. Changes go to
 * QSettings, and sync() writes them out before it touches the mode.
 */
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace {
const QString kPasswordKey = QStringLiteral("password");
}

QString Settings::DefaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and is ignored, as other desktop programs do.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/tunewisp/tunewisp.conf");
}

Settings::Settings(const QString& path)
    : path_(path), settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

// Runs while settings_ still exists, so the last pending changes are written and the mode is set
// after them.
Settings::~Settings() { sync(); }

QVariant Settings::value(const QString& key, const QVariant& fallback) const {
  return settings_->value(key, fallback);
}

bool Settings::contains(const QString& key) const { return settings_->contains(key); }

void Settings::setValue(const QString& key, const QVariant& value) { settings_->setValue(key, value); }

void Settings::remove(const QString& key) { settings_->remove(key); }

void Settings::sync() {
  settings_->sync();
  // This has to follow the write: the write replaces the file, and a mode set earlier would be
  // lost with the old one.
  if (settings_->contains(kPasswordKey) && QFileInfo::exists(path_)) {
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
  }
}

bool Settings::passwordExposed() const {
  if (!settings_->contains(kPasswordKey)) return false;
  const QFileInfo info(path_);
  if (!info.exists()) return false;
  // Mode 0600 has none of these bits; 0644 has ReadGroup and ReadOther, which gives true.
  const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
  return (info.permissions() & others) != 0;
}
