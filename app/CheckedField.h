#pragma once

#include <QString>

class QFormLayout;
class QLabel;
class QLineEdit;
class QWidget;

// A row of a settings page that takes typed text: its field, and the line under it that says
// why a value was refused (hidden until one is).
struct CheckedField {
  QLineEdit* edit = nullptr;
  QLabel* reason = nullptr;

  // The row `caption` (whose access key goes to the field) added to `form`, its widgets owned
  // by `page` and named `name` and `name`Reason.
  static CheckedField Add(QWidget* page, QFormLayout* form, const QString& caption, const char* name);
};
