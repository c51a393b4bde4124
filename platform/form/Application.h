#pragma once

#include <exception>
#include <memory>
#include <string>

class Form;
struct FormDeleter;

// The application object: its title, the main form, the message loop and the standard
// report of errors that escape an event handler.
namespace Application {

// The application title. The program sets none of its own: it is derived from the
// executable's file name, without its folder, cut at its first ".", its first character
// kept and the rest lower-cased.
std::string Title();
std::string TitleFromFileName(const std::string& fileName);

// Creates a form of class T: builds it from its stored layout, which also runs its OnCreate
// handler. The first form created becomes the main form; closing the main form ends the
// message loop.
template <typename T>
std::unique_ptr<T, FormDeleter> CreateForm();

Form* MainForm();
void SetMainForm(Form* form);

// Shows the main form and runs the message loop until the application is told to terminate.
// Returns the exit code.
int Run();

// Tells the message loop to end. Events already queued are still dispatched first.
void Terminate();

// The standard error report for an exception that escaped an event handler. The program
// then goes on.
void HandleException(const std::exception& error);
void HandleUnknownException();

}  // namespace Application

#include "Form.h"

template <typename T>
std::unique_ptr<T, FormDeleter> Application::CreateForm() {
  std::unique_ptr<T, FormDeleter> form(new T());
  if (MainForm() == nullptr) SetMainForm(form.get());
  form->Load();
  return form;
}
