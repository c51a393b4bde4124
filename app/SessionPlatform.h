#pragma once

#include <string>

// The window system the program runs on. The window keeps itself on top and off the
// taskbar through X11 properties that a Wayland compositor does not honour, so in a Wayland
// session that offers XWayland the program runs through XWayland. A platform the user
// chose with QT_QPA_PLATFORM is always kept.
namespace SessionPlatform {

// The Qt platform to use ("xcb"), or empty to leave Qt's own choice, from the values of
// QT_QPA_PLATFORM, WAYLAND_DISPLAY and DISPLAY (nullptr when unset).
std::string Choose(const char* qpaPlatform, const char* waylandDisplay, const char* display);

// Applies Choose() to the program's environment. Call before the application object is
// made.
void Apply();

}  // namespace SessionPlatform
