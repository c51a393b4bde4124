// Starts a program and reports how long after its start a 120 x 120 window of it was
// mapped on the desktop (the window itself, or the window manager's frame holding it, mapped
// as a child of the root window). The program is then ended by its process id. With --any,
// any window of at least 64 x 64 counts (another program's main window).
//
//     bench_mapwatch [--any] TIMEOUT_MS PROGRAM [ARGS...]
//
// Prints the time in milliseconds; exits 1 when no such window was mapped in time.

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSide = 120;
constexpr int kAnySide = 64;
bool anyWindow = false;

struct ConnectionDeleter {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Whether `window` or one of its descendants (two levels: frame, then client) is a mapped
// 120 x 120 window.
bool HoldsTheWindow(xcb_connection_t* c, xcb_window_t window, int depth) {
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!geometry || !attributes) return false;
  if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) return false;
  if (anyWindow ? geometry->width >= kAnySide && geometry->height >= kAnySide
                : geometry->width == kSide && geometry->height == kSide)
    return true;
  if (depth == 0) return false;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree) return false;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
    if (HoldsTheWindow(c, children[i], depth - 1)) return true;
  return false;
}

void End(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(20'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc > 1 && std::string_view(argv[1]) == "--any") {
    anyWindow = true;
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_mapwatch [--any] TIMEOUT_MS PROGRAM [ARGS...]\n");
    return 2;
  }
  const int timeoutMs = std::atoi(argv[1]);
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> c(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(c.get())) {
    std::fprintf(stderr, "bench_mapwatch: no X display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  Reply<xcb_generic_error_t> error(xcb_request_check(
      c.get(), xcb_change_window_attributes_checked(c.get(), root, XCB_CW_EVENT_MASK, &mask)));
  if (error) {
    std::fprintf(stderr, "bench_mapwatch: cannot watch the root window\n");
    return 2;
  }

  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }

  const int fd = xcb_get_file_descriptor(c.get());
  for (;;) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c.get())}) {
      if ((event->response_type & ~0x80) != XCB_MAP_NOTIFY) continue;
      const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event.get());
      if (map->event != root || map->override_redirect) continue;
      const auto mapped = Clock::now();
      if (HoldsTheWindow(c.get(), map->window, 2)) {
        std::printf("%.2f\n", std::chrono::duration<double, std::milli>(mapped - start).count());
        End(pid);
        return 0;
      }
    }
    if (xcb_connection_has_error(c.get())) break;
    const int left = timeoutMs - static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      Clock::now() - start).count());
    if (left <= 0) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "bench_mapwatch: %s ended before mapping its window\n", argv[2]);
      return 1;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, std::min(left, 50));
  }
  std::fprintf(stderr, "bench_mapwatch: no %s window of %s within %d ms\n",
               anyWindow ? "64 x 64 or larger" : "120 x 120", argv[2],
               timeoutMs);
  End(pid);
  return 1;
}
