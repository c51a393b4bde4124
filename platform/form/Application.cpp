#include "Application.h"

#include "Dialogs.h"
#include "Form.h"
#include "Text.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace Application {
namespace {
QPointer<Form>& TheMainForm() {
  static QPointer<Form> form;
  return form;
}
}  // namespace

std::string TitleFromFileName(const std::string& fileName) {
  QString name = QFileInfo(Text::ToQString(fileName)).fileName();
  const qsizetype dot = name.indexOf(QLatin1Char('.'));
  if (dot >= 0) name.truncate(dot);
  if (name.isEmpty()) return {};
  // The first character may be a surrogate pair; keep it whole.
  const qsizetype first = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return Text::FromQString(name.left(first) + name.mid(first).toLower());
}

std::string Title() {
  return TitleFromFileName(Text::FromQString(QCoreApplication::applicationFilePath()));
}

Form* MainForm() { return TheMainForm(); }
void SetMainForm(Form* form) { TheMainForm() = form; }

int Run() {
  if (Form* form = MainForm()) form->Show();
  return QApplication::exec();
}

void Terminate() {
  // Posted, so that whatever is already queued is still handled before the loop ends.
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void HandleException(const std::exception& error) { Dialogs::ShowError(error.what()); }

void HandleUnknownException() { Dialogs::ShowError("Unknown error"); }

}  // namespace Application
