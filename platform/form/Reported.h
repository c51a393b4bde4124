#pragma once

#include "Application.h"

#include <exception>

namespace Application {

// Runs work that the event loop started outside a form's event handler (a timer, a queued
// answer, a key): a failure is reported as one that escapes any event handler.
template <typename Work>
void Reported(Work&& work) {
  try {
    work();
  } catch (const std::exception& error) {
    HandleException(error);
  } catch (...) {
    HandleUnknownException();
  }
}

}  // namespace Application
