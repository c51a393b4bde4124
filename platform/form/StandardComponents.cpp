/*
 * Fills the component registry, pairing each type name with a factory that builds the component
 * for the owner it is handed.
 */
#include "ComponentRegistry.h"
#include "GstPlayer.h"
#include "Label.h"
#include "MenuItem.h"
#include "Picture.h"
#include "PopupMenu.h"
#include "Timer.h"
#include "TrayIcon.h"

#include <QWidget>

namespace ComponentRegistry {
namespace {
// Gives null for an owner that is not a widget; the component then starts with no Qt parent to
// free it.
QWidget* AsWidget(QObject* owner) { return qobject_cast<QWidget*>(owner); }
}  // namespace

// Every component is created with its owner as Qt parent, which frees it.
void RegisterStandardComponents() {
  Register("Picture", [](QObject* owner) { return new Picture(AsWidget(owner)); });
  Register("Label", [](QObject* owner) { return new Label(AsWidget(owner)); });
  Register("Timer", [](QObject* owner) { return new Timer(owner); });
  Register("PopupMenu", [](QObject* owner) { return new PopupMenu(AsWidget(owner)); });
  Register("MenuItem", [](QObject* owner) { return new MenuItem(owner); });
  Register("TrayIcon", [](QObject* owner) { return new TrayIcon(owner); });
  // The registered name differs from the class: "MediaPlayer" yields a GstPlayer.
  Register("MediaPlayer", [](QObject* owner) { return new GstPlayer(owner); });
}

}  // namespace ComponentRegistry
