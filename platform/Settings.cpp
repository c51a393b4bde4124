#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcSettings, "tunewisp.settings", QtWarningMsg)

namespace {
const QString kPasswordKey = QStringLiteral("password");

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

QString Settings::DefaultPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is invalid and is ignored, as other desktop programs do.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/tunewisp/tunewisp.conf");
}

Settings::Settings(const QString& path) : path_(path) {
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
  if (!why.isEmpty())
    qCWarning(lcSettings).noquote() << "The settings file" << path << "is not used:" << why
                                    << "- it is left as it is, and this run starts from the defaults"
                                    << "and keeps its changes until it ends.";
}

Settings::~Settings() { sync(); }

QVariant Settings::value(const QString& key, const QVariant& fallback) const {
  if (!settings_) return memory_.value(key, fallback);
  return settings_->value(key, fallback);
}

bool Settings::contains(const QString& key) const {
  if (!settings_) return memory_.contains(key);
  return settings_->contains(key);
}

void Settings::setValue(const QString& key, const QVariant& value) {
  if (!settings_) {
    memory_.insert(key, value);
    return;
  }
  settings_->setValue(key, value);
}

void Settings::remove(const QString& key) {
  if (settings_) return settings_->remove(key);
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

void Settings::sync() {
  if (!settings_) return;
  settings_->sync();
  if (settings_->status() != QSettings::NoError)
    qCWarning(lcSettings) << "cannot write the settings file" << path_ << "( status" << settings_->status() << ")";
  if (settings_->contains(kPasswordKey) && QFileInfo::exists(path_)) {
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
  }
}

bool Settings::passwordExposed() const {
  if (!settings_ || !settings_->contains(kPasswordKey)) return false;
  const QFileInfo info(path_);
  if (!info.exists()) return false;
  const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
  return (info.permissions() & others) != 0;
}
