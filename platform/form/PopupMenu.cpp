/*
 * Relays the menu's own aboutToShow signal as OnPopup, with itself as Sender.
 */
#include "PopupMenu.h"

PopupMenu::PopupMenu(QWidget* parent) : QMenu(parent) {
  connect(this, &QMenu::aboutToShow, this, [this] { emit OnPopup(this); });
}
