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

// Asks the window manager to move `window` (its top-level window) with the pointer, but
// only while the left button is held, only once the pointer has moved past
// QApplication::startDragDistance() from where the button went down, and only once per
// press: asking with no button held, or on the press of a quick click, leaves X11 window
// managers stuck in a move. "Held" is asked of the X server, not read from the event: when
// the moves are read after the button came up again, the window follows the rest of the
// press's moves by itself instead. Returns true when it asked (whatever the window manager
// answered) or moved the window itself.
bool SystemMove(QWidget* window);

// True when SystemMove() asked during the current press, or the last one if no button is
// held now: a drag that moved the window is not also a click.
bool SystemMoveDuringPress();

}  // namespace Desktop
