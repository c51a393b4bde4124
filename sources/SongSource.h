#pragma once

#include "ListenerStore.h"
#include "Track.h"

#include <QtGlobal>

// Where songs come from. A source is made on the GUI thread and from then on used only on
// its worker thread (SongFinder), so that its slow work, requests, scans and tag reading,
// never holds up the window. Only Cancel() is called from another thread.
class SongSource {
 public:
  virtual ~SongSource();
  SongSource() = default;
  SongSource(const SongSource&) = delete;
  SongSource& operator=(const SongSource&) = delete;

  // Finds the next song. May block for as long as its requests or its scan take.
  virtual NextTrack Next() = 0;

  // The song reached Playing for the first time.
  virtual void Started(const Track&) {}
  // The song is over: it played to its end (reachedEnd) or was left for another. playedMs
  // is how long it played; durationMs is its length, or -1 when the player never knew it.
  virtual void Finished(const Track&, qint64 playedMs, qint64 durationMs, bool reachedEnd) {
    (void)playedMs, (void)durationMs, (void)reachedEnd;
  }

  // Which folder, server and user, or service this is, as the listener's database keys its
  // songs (SongKey::source). Never holds a secret.
  virtual std::string Identity() const { return {}; }

  // The listener's database, given on the worker thread before the first Next() and kept
  // alive for as long as the source; a source leaves banned songs out of what it offers.
  virtual void UseStore(ListenerStore* store) { (void)store; }

  // Thread-safe: asks a Next() that is under way to give up soon (the program is closing
  // or the source is being replaced). The source is not used again afterwards.
  virtual void Cancel() {}
};
