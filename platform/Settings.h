#pragma once

#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

// The user's settings file, $XDG_CONFIG_HOME/tunewisp/tunewisp.conf (~/.config when the
// variable is unset), INI as QSettings writes it. Keys: "source", "password" (a Subsonic
// server's), and what the program remembers of the user's choices.
class Settings {
 public:
  static QString DefaultPath();

  explicit Settings(const QString& path = DefaultPath());
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  QString path() const { return path_; }
  QVariant value(const QString& key, const QVariant& fallback = {}) const;
  bool contains(const QString& key) const;
  void setValue(const QString& key, const QVariant& value);
  void remove(const QString& key);

  // Writes pending changes. A file that holds a password is left readable by its owner only
  // (QSettings replaces the file on every write, with the umask's mode).
  void sync();

  // True when the file holds a password and others than its owner may read it.
  bool passwordExposed() const;

 private:
  QString path_;
  std::unique_ptr<QSettings> settings_;
};
