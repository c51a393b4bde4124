#include "SongFinder.h"

#include <QPointer>

#include <algorithm>
#include <utility>

void SongFinder::RegisterMetaTypes() {
  qRegisterMetaType<Track>();
  qRegisterMetaType<NextTrack>();
}

SongFinder::SongFinder(std::unique_ptr<SongSource> source, QObject* parent)
    : QObject(parent), source_(std::move(source)) {
  RegisterMetaTypes();
  thread_.setObjectName(QStringLiteral("songfinder"));
  worker_ = new QObject;  // deleted on its own thread when the thread ends
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

SongFinder::~SongFinder() {
  {
    std::lock_guard lock(sourceMutex_);
    if (source_) source_->Cancel();
  }
  // The source goes on the thread it worked on, after whatever it is doing now.
  OnWorker([this] {
    std::unique_ptr<SongSource> gone;
    {
      std::lock_guard lock(sourceMutex_);
      gone = std::move(source_);
    }
    gone.reset();
    store_.reset();  // after the source that used it
    thread_.quit();
  });
  thread_.wait();
}

template <typename Task>
void SongFinder::OnWorker(Task&& task) {
  QMetaObject::invokeMethod(worker_, std::forward<Task>(task), Qt::QueuedConnection);
}

StoreMaker& SongFinder::Maker() {
  static StoreMaker maker;
  return maker;
}

void SongFinder::SetStoreMaker(StoreMaker maker) { Maker() = std::move(maker); }

void SongFinder::GiveStore() {
  if (storeGiven_ || !source_) return;
  storeGiven_ = true;
  // Opened here, on the worker: the database is never touched on the GUI thread.
  if (!store_ && Maker()) store_ = Maker()();
  if (store_) source_->UseStore(store_.get());
}

void SongFinder::Request() {
  ++pending_;
  Ask(generation_);
}

void SongFinder::Ask(int generation) {
  QPointer<SongFinder> self(this);
  OnWorker([this, self, generation] {
    // source_ changes only on this thread, so it can be used here without the lock.
    GiveStore();
    NextTrack next = source_ ? source_->Next() : NextTrack{};
    QMetaObject::invokeMethod(
        this,
        [this, self, generation, next = std::move(next)] {
          if (!self || generation != generation_) return;  // from a source since replaced
          pending_ = std::max(0, pending_ - 1);
          emit Found(next);
        },
        Qt::QueuedConnection);
  });
}

void SongFinder::Started(const Track& track) {
  OnWorker([this, track] {
    if (source_) source_->Started(track);
  });
}

void SongFinder::Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) {
  OnWorker([this, track, playedMs, durationMs, reachedEnd] {
    if (source_) source_->Finished(track, playedMs, durationMs, reachedEnd);
  });
}

void SongFinder::Replace(std::unique_ptr<SongSource> source) {
  {
    std::lock_guard lock(sourceMutex_);
    if (source_) source_->Cancel();
  }
  ++generation_;
  // A shared holder: the task must be copyable, and the source is freed even if the task
  // never runs.
  auto incoming = std::make_shared<std::unique_ptr<SongSource>>(std::move(source));
  OnWorker([this, incoming] {
    std::unique_ptr<SongSource> gone;
    {
      std::lock_guard lock(sourceMutex_);
      gone = std::exchange(source_, std::move(*incoming));
    }
    storeGiven_ = false;
  });
  // What was asked of the old source is asked of the new one.
  for (int i = 0; i < pending_; ++i) Ask(generation_);
}
