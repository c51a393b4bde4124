#include "Desktop.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// ---- Pointer tracking for SystemMove ----

struct PressState {
  bool leftDown = false;
  ulong pressTimestamp = 0;
  QPoint pressPos;   // global position where the left button went down
  QPoint latestPos;  // global position of the latest event of this press
  bool asked = false;
  QPointer<QWidget> follower;  // the window that follows this press's moves by hand
  QPoint windowStart;          // where it was when it began to follow them
};

PressState press;

void follow() {
  if (press.follower) press.follower->move(press.windowStart + press.latestPos - press.pressPos);
}

class PressTracker : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        OnPress(static_cast<QMouseEvent*>(event));
        break;
      case QEvent::MouseButtonRelease: {
        const auto* release = static_cast<QMouseEvent*>(event);
        if (release->button() == Qt::LeftButton && press.leftDown) {
          press.leftDown = false;
          // The window ends where the button came up, whatever moves were skipped.
          press.latestPos = release->globalPosition().toPoint();
          follow();
        }
        break;
      }
      case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (!(move->buttons() & Qt::LeftButton))
          press.leftDown = false;  // the release went elsewhere, e.g. to the window manager
        else if (press.leftDown)
          press.latestPos = move->globalPosition().toPoint();
        break;
      }
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static void OnPress(const QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // One press reaches the filter several times (its window, the widget, parents that it
    // propagates to), always with the same timestamp. A press whose release never arrived
    // (the window manager took it during a move) is followed by one with a new timestamp.
    if (press.leftDown && event->timestamp() == press.pressTimestamp) return;
    press = PressState{true, event->timestamp(), event->globalPosition().toPoint(),
                       event->globalPosition().toPoint(), false, nullptr, {}};
  }
};

QPointer<PressTracker> tracker;

// ---- X11 window states ----

xcb_connection_t* x11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct SkipAtoms {
  xcb_atom_t state = XCB_ATOM_NONE;
  std::array<xcb_atom_t, 2> skip{XCB_ATOM_NONE, XCB_ATOM_NONE};  // taskbar, pager
  bool Valid() const { return state != XCB_ATOM_NONE && skip[0] != XCB_ATOM_NONE && skip[1] != XCB_ATOM_NONE; }
};

SkipAtoms skipAtoms(xcb_connection_t* c) {
  static xcb_connection_t* cachedFor = nullptr;
  static SkipAtoms cached;
  if (cachedFor != c) {
    cached.state = internAtom(c, "_NET_WM_STATE");
    cached.skip = {internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"), internAtom(c, "_NET_WM_STATE_SKIP_PAGER")};
    cachedFor = c;
  }
  return cached;
}

// Adds the skip states to the window's _NET_WM_STATE property, keeping what is there. This
// is how a client states them before the window is mapped; Qt adds its own states to the
// property when it maps the window.
void addSkipStatesToProperty(xcb_connection_t* c, xcb_window_t window, const SkipAtoms& atoms) {
  std::vector<xcb_atom_t> states;
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, atoms.state, XCB_ATOM_ATOM, 0, 1024), nullptr));
  if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
    const auto* begin = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    states.assign(begin, begin + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
  }
  const std::size_t before = states.size();
  for (xcb_atom_t atom : atoms.skip)
    if (std::find(states.begin(), states.end(), atom) == states.end()) states.push_back(atom);
  if (states.size() == before) return;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atoms.state, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(states.size()), states.data());
  xcb_flush(c);
}

// Asks the window manager to add the skip states to a mapped window.
void requestSkipStates(xcb_connection_t* c, xcb_window_t window, const SkipAtoms& atoms) {
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atoms.state;
  message.data.data32[0] = 1;  // _NET_WM_STATE_ADD
  message.data.data32[1] = atoms.skip[0];
  message.data.data32[2] = atoms.skip[1];
  message.data.data32[3] = 1;  // source: a normal application
  xcb_send_event(c, 0, tree->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
}

void applySkipStates(QWidget* window, bool mapped) {
  xcb_connection_t* c = x11Connection();
  if (!c || !window->testAttribute(Qt::WA_WState_Created)) return;
  const SkipAtoms atoms = skipAtoms(c);
  if (!atoms.Valid()) return;
  const auto id = static_cast<xcb_window_t>(window->winId());
  if (mapped)
    requestSkipStates(c, id, atoms);
  else
    addSkipStatesToProperty(c, id, atoms);
}

// Lives as a child of the window it keeps off the taskbar.
class SkipTaskbarKeeper : public QObject {
 public:
  static constexpr const char* kName = "tunewisp-skip-taskbar";

  explicit SkipTaskbarKeeper(QWidget* window) : QObject(window), window_(window) {
    setObjectName(kName);
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A widget gets its Show event after its native window is created and before it is
    // mapped. The native window may be new (Qt re-creates it when the window flags change),
    // and window managers drop _NET_WM_STATE when a window is withdrawn, so set it each time.
    if (watched == window_ && event->type() == QEvent::Show) {
      applySkipStates(window_, false);
      // Once mapped, ask again through the window manager in case it already managed the
      // window without reading the property.
      QTimer::singleShot(0, this, [this] {
        if (window_->isVisible()) applySkipStates(window_, true);
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
};

}  // namespace

namespace Desktop {

void Install() {
  if (!tracker && qApp) {
    tracker = new PressTracker(qApp);  // owned by the application
    qApp->installEventFilter(tracker);
  }
}

void SetSkipTaskbar(QWidget* window) {
  Install();
  if (!window || !x11Connection()) return;
  window = window->window();
  if (!window->findChild<QObject*>(SkipTaskbarKeeper::kName, Qt::FindDirectChildrenOnly))
    new SkipTaskbarKeeper(window);  // owned by the window
  applySkipStates(window, window->isVisible());
}

void ReleaseCapture() {
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
}

MoveBy DefaultMoveBy() {
  // A Wayland client cannot place its windows; elsewhere the program moves its own.
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ? MoveBy::WindowManager
                                                                              : MoveBy::Program;
}

bool SystemMove(QWidget* window) { return SystemMove(window, DefaultMoveBy()); }

bool SystemMove(QWidget* window, MoveBy how) {
  Install();
  if (!window || !press.leftDown) return false;
  QWidget* top = window->window();
  if (press.follower == top) {
    follow();
    return true;
  }
  if (press.asked) return false;
  if ((press.latestPos - press.pressPos).manhattanLength() < QApplication::startDragDistance())
    return false;
  if (how == MoveBy::Program) {
    press.asked = true;
    press.follower = top;
    press.windowStart = top->pos();
    follow();
    return true;
  }
  QWindow* handle = top->windowHandle();
  if (!handle) return false;
  press.asked = true;
  // The answer only says whether the window manager supports moves; the press has had its
  // one request either way.
  handle->startSystemMove();
  return true;
}

bool SystemMoveDuringPress() {
  return press.asked;
}

}  // namespace Desktop
