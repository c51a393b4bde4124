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

// Applies Choose() to the program's environment, and has Qt hand the window's pixels to
// the X server in its requests rather than through MIT-SHM shared memory (see
// ImageTransferAsked). Call before the application object is made.
void Apply();

// Takes back what Apply() set for the application object alone, so that the programs this
// one starts get the environment it was given. Call once the application object is made.
void Settle();

// Whether the program sets QT_XCB_NO_MITSHM, given its value (nullptr when unset): only when
// the user did not. With shared memory, Qt waits for a round trip to the X server before it
// paints over pixels it handed over at the last flush, so that the server is not reading
// them while they change; the title's step repaints the same strip every 50 ms and paid that
// wait each time. The strip is a few kilobytes, which a request carries as cheaply.
bool ImageTransferAsked(const char* noMitShm);

}  // namespace SessionPlatform
