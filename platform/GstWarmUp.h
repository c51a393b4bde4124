#pragma once

#include <thread>

// Starts GStreamer (its plugin registry) and loads the plugins that every song plays
// through, on a thread of its own, while the rest of the program starts: the window does
// not wait for them, and the first song finds them ready. GStreamer's own initialisation
// is guarded by a lock, so a player made meanwhile simply waits for it. The destructor
// waits for the thread.
class GstWarmUp {
 public:
  GstWarmUp();
  ~GstWarmUp();
  GstWarmUp(const GstWarmUp&) = delete;
  GstWarmUp& operator=(const GstWarmUp&) = delete;

 private:
  std::thread thread_;
};
