/*
 * Picks Qt's platform from the environment: Choose decides from plain strings, and Apply reads the
 * variables and sets QT_QPA_PLATFORM only for a non-empty choice.
 */
#include "SessionPlatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>

namespace SessionPlatform {

namespace {
// A variable set to an empty text counts as unset.
bool Given(const char* value) { return value != nullptr && *value != '\0'; }
}  // namespace

std::string Choose(const char* qpaPlatform, const char* waylandDisplay, const char* display) {
  if (Given(qpaPlatform)) return {};
  if (Given(waylandDisplay) && Given(display)) return "xcb";
  return {};
}

void Apply() {
  const std::string platform = Choose(std::getenv("QT_QPA_PLATFORM"), std::getenv("WAYLAND_DISPLAY"),
                                      std::getenv("DISPLAY"));
  if (!platform.empty()) qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform));
}

}  // namespace SessionPlatform
