#include "Settings.h"

#include "Redact.h"
#include "SettingsFile.h"
#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kSourceKey = QStringLiteral("source");
// Genres are separated by ";", which INI takes for a comment.
const QString kGenreKey = QStringLiteral("genre");
Q_LOGGING_CATEGORY(lcSettings, "tunewisp.settings", QtWarningMsg)

struct Secrets {
  QMutex mutex;
  QStringList keys;
};
Secrets& SecretsOfTheProgram() {
  static Secrets secrets;
  return secrets;
}

// The file's text as read now, or why it is not to be read. A missing file is fine: it is made.
struct FileRead {
  QByteArray text;
  SettingsFile file;
  QString refusal;
};

QString Failure(const char* what, int error) {
  return QStringLiteral("%1 (%2)").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

FileRead ReadFile(const QString& path) {
  FileRead read;
  const QByteArray name = QFile::encodeName(path);
  struct stat status {};
  // A FIFO or a device would block the reading, or never end: not even opened when it is
  // one already, and found out by the descriptor's own status when it became one since.
  if (::stat(name.constData(), &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) read.refusal = Failure("it cannot be read", errno);
    return read;
  }
  if (!S_ISREG(status.st_mode)) {
    read.refusal = QStringLiteral("it is not a regular file");
    return read;
  }
  const UniqueFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) {
    if (errno != ENOENT) read.refusal = Failure("it cannot be read", errno);
    return read;
  }
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    read.refusal = QStringLiteral("it is not a regular file");
    return read;
  }
  const auto tooLarge = [&read](qint64 size) {
    read.refusal = QStringLiteral("it is %1 bytes, more than the %2 a settings file may have")
                       .arg(size)
                       .arg(Settings::kLargestFile);
  };
  if (status.st_size > Settings::kLargestFile) {
    tooLarge(status.st_size);
    return read;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read.refusal = Failure("it cannot be read", errno);
      return read;
    }
    if (got == 0) break;
    read.text.append(buffer, got);
    if (read.text.size() > Settings::kLargestFile) {  // it grew while being read
      tooLarge(read.text.size());
      return read;
    }
  }
  // Most binary files would read as settings (any line with a "=" is a key), and would be
  // written back as such.
  if (read.text.contains('\0')) {
    read.refusal = QStringLiteral("it is not a text file");
    return read;
  }
  read.file = SettingsFile::Parse(read.text);
  if (!read.file.WellFormed()) read.refusal = QStringLiteral("it cannot be read as settings");
  return read;
}

// One program's settings are written by several objects, on more than one thread: each
// write reads the file and puts its changes into what it holds, alone.
QMutex& WriteLock() {
  static QMutex mutex;
  return mutex;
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
                                   QStringLiteral("crossfade"),
                                   QStringLiteral("learn"),
                                   QStringLiteral("max-bitrate"),
                                   QStringLiteral("format"),
                                   QStringLiteral("metered-bitrate"),
                                   QStringLiteral("offline-when-metered"),
                                   kGenreKey,
                                   QStringLiteral("from-year"),
                                   QStringLiteral("to-year"),
                                   QStringLiteral("offline-cache")};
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
  const FileRead read = ReadFile(path);
  if (!read.refusal.isEmpty()) {
    qCWarning(lcSettings).noquote() << "The settings file" << path << "is not used:" << read.refusal
                                    << "- it is left as it is, and this run starts from the defaults"
                                    << "and keeps its changes until it ends.";
    return;
  }
  usesFile_ = true;
  file_ = read.file;
  unknown_ = file_.Unknown(KnownKeys());
}

Settings::~Settings() {
  if (!changes_.isEmpty()) Sync();
}

bool Settings::IsTyped(const QString& key) const {
  return key == kSourceKey || key == kGenreKey || secretKeys_.contains(key);
}

bool Settings::HoldsSecret(const SettingsFile& file) const {
  for (const QString& key : secretKeys_)
    if (file.Value(key)) return true;
  return false;
}

const Settings::Change* Settings::ChangeOf(const QString& key) const {
  for (auto change = changes_.crbegin(); change != changes_.crend(); ++change) {
    if (change->key == key) return &*change;
    // A removed key takes the keys under it, as QSettings' remove() does.
    if (!change->value && (change->key.isEmpty() || key.startsWith(change->key + u'/'))) return &*change;
  }
  return nullptr;
}

QVariant Settings::Value(const QString& key, const QVariant& fallback) const {
  if (const Change* change = ChangeOf(key)) return change->value.value_or(fallback);
  const std::optional<QString> typed = file_.Value(key);
  if (!usesFile_ || !typed) return fallback;
  return IsTyped(key) ? QVariant(*typed) : SettingsFile::Decoded(*typed);
}

bool Settings::Contains(const QString& key) const {
  if (const Change* change = ChangeOf(key)) return change->value.has_value();
  return usesFile_ && file_.Value(key).has_value();
}

void Settings::SetValue(const QString& key, const QVariant& value) {
  changes_.removeIf([&key](const Change& change) { return change.key == key; });
  changes_.append({key, IsTyped(key) ? QVariant(value.toString()) : value});
}

void Settings::Remove(const QString& key) {
  const QString group = key + u'/';
  changes_.removeIf([&](const Change& change) {
    return key.isEmpty() || change.key == key || change.key.startsWith(group);
  });
  changes_.append({key, std::nullopt});
}

QStringList Settings::UnknownKeys() const { return unknown_; }

void Settings::Sync() {
  if (!usesFile_) return;
  const QMutexLocker lock(&WriteLock());
  // What the file holds now: another writer (a password moved to the keyring) may have
  // changed it since this object read it, and only what changed here is this object's.
  const FileRead read = ReadFile(path_);
  if (!read.refusal.isEmpty()) {
    if (read.refusal != refused_) {
      qCWarning(lcSettings).noquote() << "The settings file" << path_ << "is not read or written now:" << read.refusal
                                      << "- it is left as it is, and this run's changes are kept until it is"
                                      << "a settings file again.";
    }
    refused_ = read.refusal;
    return;
  }
  refused_.clear();
  QByteArray text = read.text;
  for (const Change& change : changes_) {
    std::optional<QString> typed;
    if (change.value) {
      typed = IsTyped(change.key) ? std::optional(change.value->toString()) : SettingsFile::Encoded(*change.value);
      if (!typed) {
        qCWarning(lcSettings).noquote() << "The value of" << change.key << "is a" << change.value->typeName()
                                        << "; a settings file cannot hold one, and it is not saved in" << path_;
        continue;
      }
    }
    std::optional<QByteArray> changed = SettingsFile::WithValue(text, change.key, typed);
    if (!changed) {
      // Typed as is, a line break would end the value: that line goes, so that the file holds
      // no value of it at all rather than another one.
      qCWarning(lcSettings).noquote() << "The value of" << change.key << "has a line break and is not saved in" << path_;
      changed = SettingsFile::WithValue(text, change.key, std::nullopt);
    }
    text = changed.value_or(text);
  }
  const SettingsFile written = SettingsFile::Parse(text);
  if (text != read.text && !Write(text, HoldsSecret(written))) {
    file_ = read.file;  // the changes stay, for the next sync
    return;
  }
  file_ = written;
  changes_.clear();
  if (HoldsSecret(file_) && QFileInfo::exists(path_)) {
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
  }
}

bool Settings::Write(const QByteArray& text, bool secret) const {
  QDir().mkpath(QFileInfo(path_).absolutePath());
  // Replaced whole or not at all: a crash or a full disk leaves the old file.
  QSaveFile out(path_);
  if (!out.open(QIODevice::WriteOnly)) {
    qCWarning(lcSettings).noquote() << "Cannot write" << path_ << ":" << out.errorString();
    return false;
  }
  if (secret) out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  out.write(text);
  if (!out.commit()) {
    qCWarning(lcSettings).noquote() << "Cannot write" << path_ << ":" << out.errorString();
    return false;
  }
  return true;
}

bool Settings::PasswordExposed() const {
  if (!usesFile_ || !HoldsSecret(file_)) return false;
  const QFileInfo info(path_);
  if (!info.exists()) return false;
  const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
  return (info.permissions() & others) != 0;
}
