/*
 * Reads and edits INI text in QSettings' syntax. Classify sorts single lines for both Parse, which
 * collects the entries in file order with their values still as typed, and WithValue, which edits
 * the raw text instead of the parsed entries so that lines it does not touch keep their bytes.
 * Decoded and Encoded translate between typed text and a QVariant; they are steps of their own, so
 * a caller can leave them out for keys whose text is taken literally.
 */
#include "SettingsFile.h"

#include <QPoint>
#include <QRect>
#include <QSet>
#include <QSize>

#include <utility>

namespace {

// Other covers blank lines, comments and lines with an empty key, which are skipped on reading; a
// Broken line makes the whole file count as not well formed. The key is unescaped, the value is
// not.
struct Line {
  enum class Kind { Other, Section, Entry, Broken };
  Kind kind = Kind::Other;
  QString name;  // the section's, or the entry's key
  QString value;
};

// "\" stands for "/", "%XX" and "%UXXXX" for a character: QSettings' escapes in key names.
QString UnescapedKey(const QString& text) {
  QString key;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\\') {
      key += u'/';
      continue;
    }
    if (c == u'%') {
      // For "%20" the digits start at 1 and i ends on 2; for "%U20AC" they start at 2 and i ends
      // on 5. The loop's ++i then steps past the escape. One cut short or without hex digits is
      // kept literally, "%" included.
      const qsizetype digits = i + 1 < text.size() && text[i + 1] == u'U' ? 4 : 2;
      const qsizetype first = i + 1 + (digits == 4 ? 1 : 0);
      bool ok = false;
      const ushort code = first + digits <= text.size() ? text.mid(first, digits).toUShort(&ok, 16) : 0;
      if (ok) {
        key += QChar(code);
        i = first + digits - 1;
        continue;
      }
    }
    key += c;
  }
  return key;
}

// The reverse of UnescapedKey, in plain ASCII: a space becomes "%20", a tab "%09" and the euro
// sign "%U20AC". The padding matters, since the reader takes exactly two or four digits. "="
// becomes "%3D", so a key cannot be cut at its own "=".
QByteArray EscapedKey(const QString& key) {
  QByteArray out;
  for (const QChar c : key) {
    const char16_t code = c.unicode();
    if (code == u'/') {
      out += '\\';
    } else if ((code >= u'a' && code <= u'z') || (code >= u'A' && code <= u'Z') || (code >= u'0' && code <= u'9') ||
               code == u'_' || code == u'-' || code == u'.') {
      out += static_cast<char>(code);
    } else if (code <= 0xFF) {
      out += '%' + QByteArray::number(code, 16).toUpper().rightJustified(2, '0');
    } else {
      out += "%U" + QByteArray::number(code, 16).toUpper().rightJustified(4, '0');
    }
  }
  return out;
}

Line Classify(const QByteArray& raw, bool first) {
  // Works on a copy: WithValue still needs the untouched line to write it back.
  QByteArray bytes = raw;
  if (bytes.endsWith('\r')) bytes.chop(1);
  if (first && bytes.startsWith("\xef\xbb\xbf")) bytes.remove(0, 3);  // a byte order mark
  const QString text = QString::fromUtf8(bytes).trimmed();
  Line line;
  if (text.isEmpty() || text.startsWith(u';') || text.startsWith(u'#')) return line;
  if (text.startsWith(u'[')) {
    // The first "]" ends the name, and what follows it on the line is ignored.
    const qsizetype end = text.indexOf(u']');
    if (end < 0) {
      line.kind = Line::Kind::Broken;
      return line;
    }
    line.kind = Line::Kind::Section;
    line.name = UnescapedKey(text.mid(1, end - 1).trimmed());
    return line;
  }
  // Only the first "=" divides: "a=b=c" is the key "a" with the value "b=c".
  const qsizetype equals = text.indexOf(u'=');
  if (equals < 0) {
    line.kind = Line::Kind::Broken;
    return line;
  }
  if (equals == 0) return line;  // no key: nothing to read
  line.kind = Line::Kind::Entry;
  line.name = UnescapedKey(text.left(equals).trimmed());
  line.value = text.mid(equals + 1).trimmed();
  return line;
}

bool IsGeneral(const QString& section) {
  return section.isEmpty() || section.compare(SettingsFile::kGeneral, Qt::CaseInsensitive) == 0;
}

// Gives every spelling of the general section, "[general]" and "[]" among them, one name, so that
// sections can be compared with ==.
QString SectionName(const QString& section) { return IsGeneral(section) ? SettingsFile::kGeneral : section; }

// One item of a value, without its quotes and escapes, as QSettings reads it.
QVariant ItemValue(const QString& item) {
  if (!item.startsWith(u'@')) return item;
  // Undoes the "@" that Encoded doubles: "@@home" is the plain text "@home".
  if (item.startsWith(QLatin1String("@@"))) return item.mid(1);
  if (item == QLatin1String("@Invalid()")) return {};
  if (!item.endsWith(u')')) return item;
  // `from` is the length of the prefix with its "(". In "@Point(10 20)", 13 characters long, 13 -
  // 7 - 1 = 5 characters are left, "10 20", which split into the two numbers wanted. With another
  // count the item stays plain text.
  const auto numbers = [&item](qsizetype from, qsizetype count) -> std::optional<QList<int>> {
    const QStringList parts = item.mid(from, item.size() - from - 1).split(u' ');
    if (parts.size() != count) return std::nullopt;
    QList<int> out;
    for (const QString& part : parts) out.append(part.toInt());
    return out;
  };
  if (item.startsWith(QLatin1String("@Point("))) {
    if (const auto n = numbers(7, 2)) return QPoint((*n)[0], (*n)[1]);
  } else if (item.startsWith(QLatin1String("@Size("))) {
    if (const auto n = numbers(6, 2)) return QSize((*n)[0], (*n)[1]);
  } else if (item.startsWith(QLatin1String("@Rect("))) {
    if (const auto n = numbers(6, 4)) return QRect((*n)[0], (*n)[1], (*n)[2], (*n)[3]);
  } else if (item.startsWith(QLatin1String("@String("))) {
    return item.mid(8, item.size() - 9);
  } else if (item.startsWith(QLatin1String("@ByteArray("))) {
    return item.mid(11, item.size() - 12).toLatin1();
  }
  return item;
}

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// Writes text so that Decoded gives it back: control characters, quotes and backslashes as
// escapes, and quotes around the whole where a separator or an outer blank would otherwise be
// lost.
QString EscapedItem(const QString& item) {
  QString out;
  bool quotes = false;
  bool afterHex = false;  // "\x" takes every hex digit after it: one that follows is escaped too
  for (const QChar c : item) {
    const char16_t code = c.unicode();
    if (code == u';' || code == u',' || code == u'=') quotes = true;
    // Character 1 followed by "b" is written "\x1\x62": as "\x1b" it would read back as one
    // character, 27. The flag is cleared before the switch because its cases skip the rest of the
    // loop.
    const bool hex = afterHex && IsHexDigit(code);
    afterHex = false;
    switch (code) {
      case u'\a': out += QLatin1String("\\a"); continue;
      case u'\b': out += QLatin1String("\\b"); continue;
      case u'\f': out += QLatin1String("\\f"); continue;
      case u'\n': out += QLatin1String("\\n"); continue;
      case u'\r': out += QLatin1String("\\r"); continue;
      case u'\t': out += QLatin1String("\\t"); continue;
      case u'\v': out += QLatin1String("\\v"); continue;
      case u'"':
      case u'\\':
        out += u'\\';
        out += c;
        continue;
      default:
        break;
    }
    if (code < 0x20 || hex) {
      out += QLatin1String("\\x") + QString::number(code, 16);
      afterHex = true;
    } else {
      out += c;
    }
  }
  if (quotes || out.startsWith(u' ') || out.endsWith(u' ')) out = u'"' + out + u'"';
  return out;
}

}  // namespace

SettingsFile SettingsFile::Parse(const QByteArray& text) {
  SettingsFile file;
  // Entries before the first section header belong to [General].
  QString section = kGeneral;
  bool first = true;
  for (const QByteArray& raw : text.split('\n')) {
    const Line line = Classify(raw, std::exchange(first, false));
    if (line.kind == Line::Kind::Section) {
      section = SectionName(line.name);
    } else if (line.kind == Line::Kind::Entry) {
      file.entries_.append({section, line.name, line.value});
    } else if (line.kind == Line::Kind::Broken) {
      file.wellFormed_ = false;
    }
  }
  return file;
}

// The last entry of a repeated key wins. "key=" gives an empty string, an absent key gives
// nullopt.
std::optional<QString> SettingsFile::Value(const QString& name) const {
  std::optional<QString> found;
  for (const Entry& entry : entries_)
    if (entry.Name() == name) found = entry.value;
  return found;
}

QStringList SettingsFile::Unknown(const QStringList& known) const {
  QStringList names;
  QSet<QString> seen;
  for (const Entry& entry : entries_) {
    const QString name = entry.Name();
    if (known.contains(name) || seen.contains(name)) continue;
    seen.insert(name);
    names.append(name);
  }
  return names;
}

// Walks the text once, cutting items at commas outside quotes: `"a, b", c` gives the list "a, b"
// and "c". Without such a comma the result is a single value.
QVariant SettingsFile::Decoded(const QString& typed) {
  QStringList items;
  QString item;
  bool inQuotes = false;
  bool quoted = false;     // the item had quotes: its blanks are its own
  qsizetype keep = 0;      // blanks before here came from escapes
  bool list = false;
  // Trailing blanks go unless they were quoted or escaped. In `a\x20 ` the escape sets `keep` to
  // 2, so of the two blanks only the second is cut.
  const auto endItem = [&] {
    if (!quoted) {
      while (item.size() > keep && (item.endsWith(u' ') || item.endsWith(u'\t'))) item.chop(1);
    }
    items.append(item);
    item.clear();
    quoted = false;
    keep = 0;
  };
  qsizetype i = 0;
  const auto skipBlanks = [&] {
    while (i < typed.size() && (typed[i] == u' ' || typed[i] == u'\t')) ++i;
  };
  while (i < typed.size()) {
    const QChar c = typed[i++];
    if (c == u'\\' && i < typed.size()) {
      const QChar e = typed[i++];
      static const QString named = QStringLiteral("abfnrtv\"?'\\");
      // Matches `named` position by position; the two must be changed together.
      static const QString meant = QStringLiteral("\a\b\f\n\r\t\v\"?'\\");
      if (const qsizetype at = named.indexOf(e); at >= 0) {
        item += meant[at];
      } else if (e == u'x' || (e >= u'0' && e <= u'7')) {
        const bool isHex = e == u'x';
        // An octal escape has its first digit in `e` already: "\101" goes 1, 8, 65, which is "A".
        char16_t code = isHex ? 0 : e.unicode() - u'0';
        while (i < typed.size() && (isHex ? IsHexDigit(typed[i].unicode()) : typed[i] >= u'0' && typed[i] <= u'7')) {
          code = static_cast<char16_t>(code * (isHex ? 16 : 8) + QString(typed[i++]).toUShort(nullptr, 16));
        }
        item += QChar(code);
      }  // any other escaped character is dropped, as QSettings does
      keep = item.size();
    } else if (c == u'"') {
      inQuotes = !inQuotes;
      quoted = true;
      if (!inQuotes) skipBlanks();
    } else if (!inQuotes && c == u';') {
      break;  // a comment to the end of the line
    } else if (!inQuotes && c == u',') {
      list = true;
      endItem();
      skipBlanks();
    } else {
      item += c;
    }
  }
  // Runs even for empty text, so there is at least one item for first() below.
  endItem();
  // Only a single value can be a point, size or other "@" form; in a list just the doubled "@" is
  // undone.
  if (!list) return ItemValue(items.first());
  for (QString& each : items)
    if (each.startsWith(QLatin1String("@@"))) each.remove(0, 1);
  return items;
}

// Gives nullopt for a type that has no written form here. Numbers and booleans are written as
// plain text and come back from Decoded as strings, for the caller to convert.
std::optional<QString> SettingsFile::Encoded(const QVariant& value) {
  switch (value.metaType().id()) {
    case QMetaType::UnknownType:
      return QStringLiteral("@Invalid()");
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Bool:
    case QMetaType::Double:
    case QMetaType::Float: {
      QString text = value.toString();
      if (text.startsWith(u'@')) text.prepend(u'@');
      return EscapedItem(text);
    }
    case QMetaType::QStringList: {
      const QStringList items = value.toStringList();
      // An empty list would otherwise be written as empty text, which reads back as an empty
      // string.
      if (items.isEmpty()) return QStringLiteral("@Invalid()");
      QStringList out;
      for (const QString& item : items) out.append(EscapedItem(item.startsWith(u'@') ? u'@' + item : item));
      return out.join(QLatin1String(", "));
    }
    case QMetaType::QPoint: {
      const QPoint p = value.toPoint();
      return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    case QMetaType::QSize: {
      const QSize s = value.toSize();
      return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QRect: {
      const QRect r = value.toRect();
      return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    default:
      return std::nullopt;
  }
}

// With a value, sets the key; without one, removes the key and those under it, leaving section
// headers in place. The result is the whole new text, or nullopt when the value has a line break.
std::optional<QByteArray> SettingsFile::WithValue(const QByteArray& text, const QString& name,
                                                  const std::optional<QString>& value) {
  if (value && (value->contains(u'\n') || value->contains(u'\r'))) return std::nullopt;
  const qsizetype slash = name.indexOf(u'/');
  // Only the first "/" separates the section: "a/b/c" is the key "b/c", written "b\c", in section
  // "a".
  const QString section = slash < 0 ? kGeneral : name.left(slash);
  const QByteArray entry =
      value ? EscapedKey(slash < 0 ? name : name.mid(slash + 1)) + '=' + value->toUtf8() : QByteArray();
  const QString group = name + u'/';

  QList<QByteArray> lines = text.split('\n');
  // split() gives an empty last piece for text that ends with a line break.
  const bool endsWithBreak = text.isEmpty() || text.endsWith('\n');
  if (endsWithBreak) lines.removeLast();

  QString current = kGeneral;
  bool written = false;
  qsizetype sectionEnd = -1;  // after the last entry of the key's section, where a new key goes
  QList<QByteArray> out;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray& raw = lines[i];
    const Line line = Classify(raw, i == 0);
    if (line.kind == Line::Kind::Section) {
      current = SectionName(line.name);
      // The + 1 counts this header, which is appended only at the loop's end. If the section
      // appears more than once, the last one takes a new key.
      if (current == section) sectionEnd = out.size() + 1;
    } else if (line.kind == Line::Kind::Entry) {
      const QString entryName = Entry{current, line.name, {}}.Name();
      // An equal value keeps its line as it was, blanks around "=" included, so setting what is
      // already there does not alter the line. A removed key and later duplicates are dropped by
      // the continue.
      if (entryName == name) {
        // The first one takes the value; a second one of the same key would win on reading.
        if (value && !written) {
          out.append(line.value == *value ? raw : raw.endsWith('\r') ? entry + '\r' : entry);
          written = true;
          if (current == section) sectionEnd = out.size();
        }
        continue;
      }
      if (!value && entryName.startsWith(group)) continue;
      if (current == section) sectionEnd = out.size() + 1;
    }
    out.append(raw);
  }
  if (value && !written) {
    // With "[General]", "a=1", a blank line and "[window]", sectionEnd is 2: a new general key
    // goes right after "a=1", before the blank line.
    if (sectionEnd >= 0) {
      // With the line end of the line before it: a file of "\r\n" lines stays one.
      out.insert(sectionEnd, sectionEnd > 0 && out[sectionEnd - 1].endsWith('\r') ? entry + '\r' : entry);
    } else if (section == kGeneral) {
      // QSettings puts [General] first; so do we.
      const bool separate = !out.isEmpty();
      // Reached only when the text has neither a [General] header nor a key of that section.
      out.prepend(QByteArray("[General]"));
      out.insert(1, entry);
      if (separate) out.insert(2, QByteArray());
    } else {
      if (!out.isEmpty() && !out.last().trimmed().isEmpty()) out.append(QByteArray());
      out.append('[' + EscapedKey(section) + ']');
      out.append(entry);
    }
  }
  QByteArray result = out.join('\n');
  // A last line that had no line break gets one; text left without lines stays empty.
  if (!out.isEmpty()) result += '\n';
  return result;
}
