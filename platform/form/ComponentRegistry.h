#pragma once

#include <QObject>

#include <functional>
#include <string>

// The component classes a stored layout may name, by class name. A layout's "MediaPlayer"
// is whatever player is registered under that name: the program registers the GStreamer
// player, tests register a fake.
namespace ComponentRegistry {

// Makes a component owned by `owner` (its Qt parent).
using Factory = std::function<QObject*(QObject* owner)>;

void Register(const std::string& className, Factory factory);
// Throws std::runtime_error for a class that was never registered.
QObject* Create(const std::string& className, QObject* owner);
bool IsRegistered(const std::string& className);

// Registers the program's own components: Picture, Label, Timer, PopupMenu, MenuItem,
// TrayIcon and the GStreamer MediaPlayer.
void RegisterStandardComponents();

}  // namespace ComponentRegistry
