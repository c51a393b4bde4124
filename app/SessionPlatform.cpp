/*
 * Adjusts the environment that Qt reads at startup: Apply sets variables before the application
 * object exists, and a flag remembers whether Settle has one to remove afterwards.
 */
#include "SessionPlatform.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>

namespace SessionPlatform {

namespace {
bool Given(const char* value) { return value != nullptr && *value != '\0'; }

constexpr const char* kNoMitShm = "QT_XCB_NO_MITSHM";
// True only when Apply itself set the variable, so Settle never removes a value the user gave.
bool setNoMitShm = false;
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
  // Qt reads it once, when it connects to the X server.
  if (ImageTransferAsked(std::getenv(kNoMitShm))) setNoMitShm = qputenv(kNoMitShm, "1");
}

void Settle() {
  if (setNoMitShm) qunsetenv(kNoMitShm);
  setNoMitShm = false;
}

// Unlike in Given, an empty value counts as the user's choice here.
bool ImageTransferAsked(const char* noMitShm) { return noMitShm == nullptr; }

}  // namespace SessionPlatform
