#pragma once

#include "SongSource.h"
#include "Track.h"

#include <QMetaType>
#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>

Q_DECLARE_METATYPE(Track)
Q_DECLARE_METATYPE(NextTrack)

// Runs a song source on a worker thread of its own, so that its requests, scans and tag
// reading never hold up the window. Made and used on the GUI thread; results come back to
// it as queued signals.
class SongFinder : public QObject {
  Q_OBJECT
 public:
  explicit SongFinder(std::unique_ptr<SongSource> source, QObject* parent = nullptr);
  // Asks the source to give up what it is doing, then waits for the worker to end.
  ~SongFinder() override;

  // Asks the source for its next song; Found() follows. Requests made while one is under
  // way are answered one after the other.
  void Request();
  // Tell the source that a song reached Playing, and that it is over.
  void Started(const Track& track);
  void Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd);
  // Switches to another source. What the old one is doing is cancelled and its results
  // dropped; a request still unanswered is answered by the new one.
  void Replace(std::unique_ptr<SongSource> source);

  // Requests not answered yet.
  int Pending() const { return pending_; }

  static void RegisterMetaTypes();
  // What makes the listener's database for the finders made from now on; run on each
  // finder's worker thread before its first song. None: sources get no store.
  static void SetStoreMaker(StoreMaker maker);

 signals:
  void Found(const NextTrack& next);

 private:
  // Runs `task` on the worker thread, after whatever is queued there already.
  template <typename Task>
  void OnWorker(Task&& task);
  void Ask(int generation);
  // On the worker: opens the store if needed and hands it to a source that has none yet.
  void GiveStore();
  static StoreMaker& Maker();

  QThread thread_;
  QObject* worker_ = nullptr;  // lives on thread_; the context of every task
  std::mutex sourceMutex_;     // guards source_ against Cancel() from the GUI thread
  std::unique_ptr<SongSource> source_;  // used on the worker only
  std::unique_ptr<ListenerStore> store_;  // made, used and freed on the worker only
  bool storeGiven_ = false;               // source_ has store_; worker only
  int generation_ = 0;  // bumped by Replace(): results of older sources are dropped
  int pending_ = 0;
};
