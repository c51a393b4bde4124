/*
 * Builds a form row that stacks the input over a hidden red label, which the caller fills and
 * shows when it refuses a value.
 */
#include "CheckedField.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CheckedField CheckedField::Add(QWidget* page, QFormLayout* form, const QString& caption, const char* name) {
  CheckedField field;
  field.edit = new QLineEdit(page);
  field.edit->setObjectName(QLatin1String(name));
  field.reason = new QLabel(page);
  field.reason->setObjectName(QLatin1String(name) + QStringLiteral("Reason"));
  field.reason->setStyleSheet(QStringLiteral("color: #b00020"));
  field.reason->setWordWrap(true);
  field.reason->hide();
  auto* column = new QVBoxLayout;
  column->addWidget(field.edit);
  column->addWidget(field.reason);
  auto* label = new QLabel(caption, page);
  // Set by hand: addRow makes a buddy only from a caption string and a field widget.
  label->setBuddy(field.edit);
  form->addRow(label, column);
  return field;
}
