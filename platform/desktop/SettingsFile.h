#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The settings file's lines as a person reads them: "key=value" under "[section]" (keys
// before any section belong to "General", as with QSettings), a value being everything after
// the first "=" with the blanks around it dropped, nothing unescaped, unquoted or split at
// commas. Lines that start with ";" or "#" are comments. Also writes a value back the same
// way, leaving every other line as it was.
class SettingsFile {
 public:
  static inline const QString kGeneral = QStringLiteral("General");

  struct Entry {
    QString section;
    QString key;
    QString value;
  };

  static SettingsFile Parse(const QByteArray& text);

  // The value of `key` in [General]; the last one when the key is there twice.
  std::optional<QString> value(const QString& key) const;
  const QList<Entry>& entries() const { return entries_; }

  // "section/key" (or "key" for [General]) of every entry not in `known`, each once.
  QStringList unknown(const QStringList& known) const;

  // `text` with `key` of [General] set to `value`, or taken out when there is no value;
  // every other line kept byte for byte. A value with a line break cannot be written and
  // gives no text.
  static std::optional<QByteArray> WithValue(const QByteArray& text, const QString& key,
                                             const std::optional<QString>& value);

 private:
  QList<Entry> entries_;
};
