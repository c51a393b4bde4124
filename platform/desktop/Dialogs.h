#pragma once

#include <functional>
#include <string>

// The program's message dialogs. Every dialog goes through one presenter, which shows a
// modal QMessageBox; tests install a presenter of their own to see what would be shown.
namespace Dialogs {

enum class Kind {
  Message,      // the plain message dialog: text, application title, no icon, OK
  MessageBox,   // a message box with explicit caption and style flags
  ErrorReport,  // the report of an error that escaped a handler
};

struct Request {
  Kind kind;
  std::string text;     // UTF-8
  std::string caption;  // UTF-8
  unsigned flags;       // message-box style flags (icon in 0xF0, buttons in 0x0F)
};

// Message-box style flags the program uses.
constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONINFORMATION = 0x40;

using Presenter = std::function<int(const Request&)>;

// Replaces the presenter; an empty function restores the real one. Returns the old one.
Presenter SetPresenter(Presenter presenter);

// The plain message dialog: `text`, the application title as caption, no icon, one OK
// button, centred on the screen, modal.
void ShowMessage(const std::string& text);

// A modal message box with the given caption and style flags. Returns the button pressed
// (1 = OK).
int MessageBox(const std::string& text, const std::string& caption, unsigned flags);

// Shows an error that escaped a handler: its text, with "." appended when the text's last
// character sorts after ".", the application title as caption, an error icon and OK.
void ShowError(const std::string& message);

// The text ShowError shows for `message`.
std::string ErrorText(const std::string& message);

}  // namespace Dialogs
