#pragma once

#include <thread>

// Starts GStreamer (its plugin registry) and loads the plugins that every song plays
// through, on a thread of its own, while the rest of the program starts: the window does
// not wait for them, and the first song finds them ready. GStreamer's own initialisation
// is guarded by a lock, so a player made meanwhile simply waits for it. With songs to come
// over HTTP, a second thread loads the transport module that the songs stream through
// beside it. The destructor waits for both.
class GstWarmUp {
 public:
  explicit GstWarmUp(bool httpSongs);
  ~GstWarmUp();
  GstWarmUp(const GstWarmUp&) = delete;
  GstWarmUp& operator=(const GstWarmUp&) = delete;

 private:
  std::thread thread_;
};
