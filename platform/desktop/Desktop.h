#pragma once

class QWidget;

// Window-system services the window needs beyond what Qt's widgets offer.
namespace Desktop {

// Installs the application-wide mouse-press tracking that SystemMove() relies on. main()
// calls it once after creating the application; SystemMove() and SetSkipTaskbar() install
// it themselves when it is missing, but a press that happened before that goes unseen.
void Install();

// Keeps `window` off every taskbar and pager. Under X11 it puts _NET_WM_STATE_SKIP_TASKBAR
// and _NET_WM_STATE_SKIP_PAGER on the window each time it is about to be shown (before it is
// mapped, so the window manager sees them from the start; Qt merges its own states into
// them) and asks the window manager for them again once it is shown. No-op elsewhere.
void SetSkipTaskbar(QWidget* window);

// Releases any mouse grab held by a widget of the application.
void ReleaseCapture();

// Who moves the window during a drag: the program itself, following the pointer, or the
// window manager, asked once per press. Under X11 the program does: a window manager reads
// a move request when it gets to it, and one that reads it after the button came up again
// begins a move that no release ends (the window follows the pointer until the next
// click). A Wayland client cannot place its windows, so there the compositor does.
enum class MoveBy { Program, WindowManager };
MoveBy DefaultMoveBy();

// Moves `window` (its top-level window) with the pointer while the left button is held,
// once the pointer has moved past QApplication::startDragDistance() from where the button
// went down: the press of a quick click moves nothing. Called from the mouse-move handler.
// By the program: the window keeps the offset from the pointer that it had at the press,
// on every call of this press and at the release. By the window manager: asked only once
// per press, since asking again, or with no button held, leaves it stuck in a move.
// Returns true when it moved the window or asked (whatever the window manager answered).
bool SystemMove(QWidget* window);  // by DefaultMoveBy()
bool SystemMove(QWidget* window, MoveBy how);

// True when SystemMove() moved or asked during the current press, or the last one if no
// button is held now: a drag that moved the window is not also a click.
bool SystemMoveDuringPress();

}  // namespace Desktop
