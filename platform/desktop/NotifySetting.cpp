/*
 * Turns the notify setting's text into a When and back through one table of spellings, ignoring
 * case and surrounding blanks on reading.
 */
#include "NotifySetting.h"

#include "Settings.h"

#include <array>
#include <utility>

namespace NotifySetting {

namespace {
constexpr std::array<std::pair<When, const char*>, 3> kNames{
    {{When::Hidden, "hidden"}, {When::Always, "always"}, {When::Never, "never"}}};
}

QString Name(When when) {
  for (const auto& [value, name] : kNames)
    if (value == when) return QString::fromLatin1(name);
  // Only a value outside the enum's three gets here; it is named by the first row, which is also
  // Read's default.
  return QString::fromLatin1(kNames.front().second);
}

When Read(const Settings& settings, QStringList* problems) {
  if (!settings.Contains(kKey)) return When::Hidden;
  const QString text = settings.Value(kKey).toString().trimmed();
  for (const auto& [value, name] : kNames)
    if (text.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return value;
  if (problems != nullptr)
    *problems << QStringLiteral("%1=%2 is not one of hidden, always, never; using hidden").arg(kKey, text);
  return When::Hidden;
}

}  // namespace NotifySetting
