#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <memory>
#include <optional>
#include <set>

class QSettings;

// The user's settings file, $XDG_CONFIG_HOME/tunewisp/tunewisp.conf (~/.config when the
// variable is unset), INI as QSettings writes it. Keys: "source", the secret keys that the
// kinds of source name (SetSecretKeys: a Subsonic server's "password"), and what the program
// remembers of the user's choices.
//
// "source" and the secret keys are read and written exactly as a person types them (see
// SettingsFile): QSettings' INI syntax would split a value at "," and cut it at ";", and
// would take "\\" and quotes as escapes.
//
// A file that is not one this program could have written (larger than kLargestFile, not a
// regular file, or not readable as settings) is refused with a logged reason and left as it
// is: the values then live in memory until the object goes, and the file is never written.
class Settings {
 public:
  static QString DefaultPath();
  static constexpr qint64 kLargestFile = 1024 * 1024;
  // Every key the program reads, as "key" for [General] and "section/key" otherwise; the
  // secret keys among them.
  static QStringList KnownKeys();

  // The keys of [General] whose values are secrets (a server's password). Each is kept as
  // typed, a file that holds one is made readable by its owner only, passwordExposed() tells
  // when others may read it, and Redacted() takes the value of a query parameter of that
  // name out of every logged text. Set at the start, before the first Settings is made, from
  // the kinds of source the program knows (this layer knows none); a Settings object keeps
  // the keys that were set when it was made. Thread-safe.
  static void SetSecretKeys(const QStringList& keys);
  static QStringList SecretKeys();

  explicit Settings(const QString& path = DefaultPath());
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  QString path() const { return path_; }
  QVariant value(const QString& key, const QVariant& fallback = {}) const;
  bool contains(const QString& key) const;
  void setValue(const QString& key, const QVariant& value);
  void remove(const QString& key);

  // Writes pending changes. A file that holds a secret is left readable by its owner only
  // (QSettings replaces the file on every write, with the umask's mode).
  void sync();

  // True when the file holds a secret (a password) and others than its owner may read it.
  bool passwordExposed() const;

  // The file's keys that the program does not know, each once.
  QStringList unknownKeys() const;

  // False when the file was refused.
  bool usesFile() const { return settings_ != nullptr; }

 private:
  bool isTyped(const QString& key) const;
  bool holdsSecret() const;
  void writeTypedValues();

  QString path_;
  std::unique_ptr<QSettings> settings_;  // none when the file was refused
  QVariantMap memory_;                   // in its place
  // The values read as typed, by key; no value for a key the file does not have.
  std::map<QString, std::optional<QString>> typed_;
  std::set<QString> changed_;  // typed keys set or removed through this object
  QStringList secretKeys_;     // SecretKeys() when this object was made
  QStringList unknown_;
};
