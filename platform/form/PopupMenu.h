#pragma once

#include <QMenu>

// A popup menu component. OnPopup runs each time the menu is about to open, before it is
// drawn, wherever it opens from.
class PopupMenu : public QMenu {
  Q_OBJECT

 public:
  explicit PopupMenu(QWidget* parent = nullptr);

 signals:
  void OnPopup(QObject* Sender);
};
