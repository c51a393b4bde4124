/*
 * Builds a request for each kind of dialog and passes it to the installed presenter, or to a modal
 * Qt message box when none is installed. The calling function resumes once the presenter returns
 * or the box is closed.
 */
#include "Dialogs.h"

#include "Application.h"
#include "Text.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace Dialogs {
namespace {

int ShowWithQt(const Request& request) {
  QMessageBox box;
  box.setWindowTitle(Text::ToQString(request.caption));
  box.setText(Text::ToQString(request.text));
  // Keeps Qt from rendering a message that looks like HTML as markup.
  box.setTextFormat(Qt::PlainText);
  // Only the icon bits count here: MB_OK | MB_ICONERROR gives 0x10, plain MB_OK gives 0 and no
  // icon.
  switch (request.flags & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case 0x20: box.setIcon(QMessageBox::Question); break;
    case 0x30: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
  box.setStandardButtons(QMessageBox::Ok);
  // Dialogs of this program have no parent window (the window may be hidden); they stay
  // on top like the window and open centred on the screen.
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  // The size must be settled before the centring below uses it.
  box.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
  }
  box.exec();
  return 1;
}

Presenter& CurrentPresenter() {
  // Starts as an empty function, which Present() takes as the cue for the Qt box.
  static Presenter presenter;
  return presenter;
}

int Present(const Request& request) {
  const Presenter& presenter = CurrentPresenter();
  return presenter ? presenter(request) : ShowWithQt(request);
}

}  // namespace

Presenter SetPresenter(Presenter presenter) {
  return std::exchange(CurrentPresenter(), std::move(presenter));
}

void ShowMessage(const std::string& text) {
  Present({Kind::Message, text, Application::Title(), MB_OK});
}

int MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  return Present({Kind::MessageBox, text, caption, flags});
}

std::string ErrorText(const std::string& message) {
  std::string text = message;
  // "Disk full" gains a full stop, "Done." and "Stop!" do not, but "Why?" does, as '?' sorts after
  // '.'. The casts make UTF-8 bytes from 0x80 up compare as large even where char is signed.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) {
    text += '.';
  }
  return text;
}

void ShowError(const std::string& message) {
  Present({Kind::ErrorReport, ErrorText(message), Application::Title(), MB_OK | MB_ICONERROR});
}

}  // namespace Dialogs
