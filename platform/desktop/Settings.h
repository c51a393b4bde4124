#pragma once

#include "SettingsFile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The user's settings file, $XDG_CONFIG_HOME/tunewisp/tunewisp.conf (~/.config when the
// variable is unset), INI in QSettings' syntax (see SettingsFile). Keys: "source", the secret
// keys that the kinds of source name (SetSecretKeys: a Subsonic server's "password"), and
// what the program remembers of the user's choices.
//
// "source", "genre" and the secret keys are read and written exactly as a person types them: INI
// syntax would split a value at "," and cut it at ";", and would take "\\" and quotes as
// escapes.
//
// The program's writes change only the lines of the keys it sets or removes: comments, blank
// lines, keys it does not know and their order stay as the person wrote them. The file is
// replaced whole or not at all (a crash or a full disk leaves the old one).
//
// A file that is not one this program could have written (larger than kLargestFile, not a
// regular file, or not readable as settings) is refused with a logged reason and left as it
// is: the values then live in memory until the object goes, and the file is never written.
// The checks are made at every read, the one before each write included, on the descriptor
// that is read (a FIFO put in the file's place never blocks the program); a write the file
// refuses then is logged and kept for the next Sync().
class Settings {
 public:
  static QString DefaultPath();
  static constexpr qint64 kLargestFile = 1024 * 1024;
  // Every key the program reads, as "key" for [General] and "section/key" otherwise; the
  // secret keys among them.
  static QStringList KnownKeys();

  // The keys of [General] whose values are secrets (a server's password). Each is kept as
  // typed, a file that holds one is made readable by its owner only, PasswordExposed() tells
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

  QString Path() const { return path_; }
  QVariant Value(const QString& key, const QVariant& fallback = {}) const;
  bool Contains(const QString& key) const;
  void SetValue(const QString& key, const QVariant& value);
  void Remove(const QString& key);

  // Writes pending changes and reads what the file holds now. A file that holds a secret is
  // left readable by its owner only.
  void Sync();

  // True when the file holds a secret (a password) and others than its owner may read it.
  bool PasswordExposed() const;

  // The file's keys that the program does not know, each once.
  QStringList UnknownKeys() const;

  // False when the file was refused.
  bool UsesFile() const { return usesFile_; }

 private:
  // A key set (a value) or removed (none) through this object and not written yet.
  struct Change {
    QString key;
    std::optional<QVariant> value;
  };
  const Change* ChangeOf(const QString& key) const;
  bool IsTyped(const QString& key) const;
  bool HoldsSecret(const SettingsFile& file) const;
  bool Write(const QByteArray& text, bool secret) const;

  QString path_;
  bool usesFile_ = false;    // false when the file was refused
  SettingsFile file_;        // what the file held when last read or written
  QList<Change> changes_;    // oldest first; each key once
  QStringList secretKeys_;   // SecretKeys() when this object was made
  QStringList unknown_;
  QString refused_;          // why the file was last not read at a sync, logged once
};
