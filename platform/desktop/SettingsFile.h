#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The settings file's lines as a person reads them: "key=value" under "[section]" (keys
// before any section belong to "General", as with QSettings), a value being everything after
// the first "=" with the blanks around it dropped. Lines that start with ";" or "#" are
// comments. A key is named "key" in [General] and "section/key" elsewhere ("\" in a key
// stands for "/", "%XX" for a character, as QSettings writes them).
//
// Values are kept as typed here; Decoded() and Encoded() read and write them in QSettings'
// INI syntax (quotes, backslash escapes, "," between the items of a list, ";" starting a
// comment, "@Point(x y)"), so that a file QSettings wrote reads the same. WithValue() changes
// one key and leaves every other line (comments, blank lines, keys the program does not
// know, their order) byte for byte.
class SettingsFile {
 public:
  static inline const QString kGeneral = QStringLiteral("General");

  struct Entry {
    QString section;
    QString key;
    QString value;  // as typed
    QString Name() const { return section == kGeneral ? key : section + u'/' + key; }
  };

  static SettingsFile Parse(const QByteArray& text);

  // False when a line is neither blank, a comment, a section nor "key=value" (an unclosed
  // "[", a line of prose): not a settings file.
  bool WellFormed() const { return wellFormed_; }
  // The value of the key `name`, as typed; the last one when the key is there twice.
  std::optional<QString> Value(const QString& name) const;
  const QList<Entry>& Entries() const { return entries_; }

  // The name of every entry not in `known`, each once.
  QStringList Unknown(const QStringList& known) const;

  // A value as typed, read in QSettings' syntax: a string, a list of strings, a point...
  static QVariant Decoded(const QString& typed);
  // `value` in that syntax; none for a type it has no form for.
  static std::optional<QString> Encoded(const QVariant& value);

  // `text` with the key `name` set to `value` as typed (its line changed in place, or added
  // at the end of its section), or taken out with every key under "name/" when there is no
  // value; every other line kept byte for byte. A value with a line break cannot be written
  // and gives no text.
  static std::optional<QByteArray> WithValue(const QByteArray& text, const QString& name,
                                             const std::optional<QString>& value);

 private:
  QList<Entry> entries_;
  bool wellFormed_ = true;
};
