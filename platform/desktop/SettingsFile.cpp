#include "SettingsFile.h"

#include <QSet>

namespace {

struct Line {
  enum class Kind { Other, Section, Entry };
  Kind kind = Kind::Other;
  QString name;  // the section's, or the entry's key
  QString value;
};

Line Classify(const QByteArray& raw) {
  QByteArray bytes = raw;
  if (bytes.endsWith('\r')) bytes.chop(1);
  const QString text = QString::fromUtf8(bytes).trimmed();
  Line line;
  if (text.isEmpty() || text.startsWith(u';') || text.startsWith(u'#')) return line;
  if (text.startsWith(u'[') && text.endsWith(u']')) {
    line.kind = Line::Kind::Section;
    line.name = text.mid(1, text.size() - 2).trimmed();
    return line;
  }
  const qsizetype equals = text.indexOf(u'=');
  if (equals <= 0) return line;
  line.kind = Line::Kind::Entry;
  line.name = text.left(equals).trimmed();
  line.value = text.mid(equals + 1).trimmed();
  return line;
}

bool IsGeneral(const QString& section) {
  return section.isEmpty() || section.compare(SettingsFile::kGeneral, Qt::CaseInsensitive) == 0;
}

}  // namespace

SettingsFile SettingsFile::Parse(const QByteArray& text) {
  SettingsFile file;
  QString section = kGeneral;
  for (const QByteArray& raw : text.split('\n')) {
    const Line line = Classify(raw);
    if (line.kind == Line::Kind::Section) {
      section = IsGeneral(line.name) ? kGeneral : line.name;
    } else if (line.kind == Line::Kind::Entry) {
      file.entries_.append({section, line.name, line.value});
    }
  }
  return file;
}

std::optional<QString> SettingsFile::value(const QString& key) const {
  std::optional<QString> found;
  for (const Entry& entry : entries_)
    if (entry.section == kGeneral && entry.key == key) found = entry.value;
  return found;
}

QStringList SettingsFile::unknown(const QStringList& known) const {
  QStringList names;
  QSet<QString> seen;
  for (const Entry& entry : entries_) {
    const QString name = entry.section == kGeneral ? entry.key : entry.section + u'/' + entry.key;
    if (known.contains(name) || seen.contains(name)) continue;
    seen.insert(name);
    names.append(name);
  }
  return names;
}

std::optional<QByteArray> SettingsFile::WithValue(const QByteArray& text, const QString& key,
                                                  const std::optional<QString>& value) {
  if (value && (value->contains(u'\n') || value->contains(u'\r'))) return std::nullopt;
  const QByteArray entry = value ? key.toUtf8() + '=' + value->toUtf8() : QByteArray();

  QList<QByteArray> lines = text.split('\n');
  // split() gives an empty last piece for text that ends with a line break.
  const bool endsWithBreak = text.isEmpty() || text.endsWith('\n');
  if (endsWithBreak) lines.removeLast();

  bool inGeneral = true;
  bool written = false;
  qsizetype generalEnd = -1;  // after the last entry of [General], where a new key goes
  bool generalHeader = false;
  QList<QByteArray> out;
  for (const QByteArray& raw : lines) {
    const Line line = Classify(raw);
    if (line.kind == Line::Kind::Section) {
      inGeneral = IsGeneral(line.name);
      if (inGeneral) {
        generalHeader = true;
        generalEnd = out.size() + 1;
      }
    } else if (line.kind == Line::Kind::Entry && inGeneral) {
      if (line.name == key) {
        // The first one takes the value; a second one of the same key would win on reading.
        if (value && !written) {
          out.append(raw.endsWith('\r') ? entry + '\r' : entry);
          written = true;
          generalEnd = out.size();
        }
        continue;
      }
      generalEnd = out.size() + 1;
    }
    out.append(raw);
  }
  if (value && !written) {
    if (generalHeader || generalEnd >= 0) {
      out.insert(generalEnd, entry);
    } else {
      // QSettings puts [General] first; so do we.
      const bool separate = !out.isEmpty();
      out.prepend(QByteArray("[General]"));
      out.insert(1, entry);
      if (separate) out.insert(2, QByteArray());
    }
  }
  QByteArray result = out.join('\n');
  if (!out.isEmpty()) result += '\n';
  return result;
}
