#pragma once

#include <QString>
#include <QStringList>

class Settings;

// When a song change is shown as a desktop notification, from the settings file:
//   notify   hidden (default: only while the window is hidden) | always | never
namespace NotifySetting {

enum class When { Hidden, Always, Never };

inline const QString kKey = QStringLiteral("notify");

// The value as the file spells it.
QString Name(When when);
// The file's value; a value that cannot be understood gives the default, and `problems` a
// line naming it ("notify=loud is not one of hidden, always, never; using hidden").
When Read(const Settings& settings, QStringList* problems = nullptr);

}  // namespace NotifySetting
