#include "SongFinder.h"

#include "MemoryStore.h"
#include "SourceLog.h"
#include "TrackIntake.h"

#include <QDateTime>
#include <QPointer>

#include <algorithm>
#include <utility>

void SongFinder::RegisterMetaTypes() {
  qRegisterMetaType<Track>();
  qRegisterMetaType<NextTrack>();
}

SongFinder::SongFinder(std::unique_ptr<SongSource> source, StoreMaker store, QObject* parent)
    : QObject(parent), source_(std::move(source)), storeMaker_(std::move(store)) {
  RegisterMetaTypes();
  thread_.setObjectName(QStringLiteral("songfinder"));
  worker_ = new QObject;  // deleted on its own thread when the thread ends
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
  // The store before the source's first Next().
  OnWorker([this] {
    if (source_) source_->UseStore(&Store());
  });
}

ListenerStore& SongFinder::Store() {
  if (!store_) {
    try {
      if (storeMaker_) store_ = storeMaker_();
    } catch (const std::exception& error) {
      qCWarning(lcSource) << "cannot open the listener's store, remembering in memory only:" << error.what();
    }
    if (!store_) store_ = std::make_unique<MemoryStore>();
  }
  return *store_;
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
    store_.reset();  // after the source, which may hold it
    thread_.quit();
  });
  thread_.wait();
}

template <typename Task>
void SongFinder::OnWorker(Task&& task) {
  QMetaObject::invokeMethod(worker_, std::forward<Task>(task), Qt::QueuedConnection);
}

void SongFinder::Request() {
  ++pending_;
  Ask(generation_);
}

void SongFinder::Again(const Track& track) {
  ++pending_;
  Ask(generation_, track);
}

void SongFinder::RequestCloseTo(const Track& seed) {
  ++pending_;
  Ask(generation_, std::nullopt, false, seed);
}

void SongFinder::RequestAhead(std::optional<Track> closeTo) { Ask(generation_, std::nullopt, true, std::move(closeTo)); }

void SongFinder::AgainAhead(const Track& track) { Ask(generation_, track, true); }

void SongFinder::Mark(Track& track) {
  if (track.source.empty()) track.source = source_->Identity();
  ListenerStore& store = Store();
  const SongKey key = KeyOf(track);
  track.banned = store.IsBanned(key);
  if (!source_->KeepsLoves() || track.source != source_->Identity()) track.loved = store.IsLoved(key);
}

NextTrack SongFinder::Answer(const std::optional<Track>& again, const std::optional<Track>& closeTo) {
  // source_ changes only on this thread, so it can be used here without the lock.
  if (!source_) return {};
  if (again) {
    // A song of a source since replaced is played as it was kept.
    NextTrack next = again->source == source_->Identity() ? source_->Again(*again) : SongSource::AsItWas(*again);
    if (next.found) Mark(next.track);
    return next;
  }
  // Songs close to the seed while its source has them, then the source's usual run.
  bool close = closeTo && closeTo->source == source_->Identity() && source_->FindsCloseSongs();
  const auto ask = [&] {
    if (close) {
      NextTrack found = source_->CloseTo(*closeTo);
      if (found.found) {
        found.close = true;
        return found;
      }
      close = false;
    }
    return source_->Next();
  };
  NextTrack next = ask();
  // A source leaves banned songs out where it can; one that offers them anyway is asked
  // again, a few times.
  for (int asked = 0; next.found; ++asked) {
    Mark(next.track);
    if (!next.track.banned) break;
    // The song a failed lookup plays again is not asked for anew: the source has no other.
    if (asked == SongSource::kBannedAskedAgain || next.track.cover == Track::Cover::Keep) {
      qCInfo(lcSource) << "every song offered was banned";
      next = NextTrack{};
      next.reason = SongSource::AllBanned();
      break;
    }
    next = ask();
  }
  return next;
}

void SongFinder::Ask(int generation, std::optional<Track> again, bool ahead, std::optional<Track> closeTo) {
  QPointer<SongFinder> self(this);
  OnWorker([this, self, generation, again = std::move(again), ahead, closeTo = std::move(closeTo),
            coverSize = coverSize_] {
    if (source_ && coverSize.isValid()) source_->UseCoverSize(coverSize);
    NextTrack next = Answer(again, closeTo);
    if (next.found) TakeIn(next.track, coverSize);
    QMetaObject::invokeMethod(
        this,
        [this, self, generation, ahead, next = std::move(next)] {
          if (!self || generation != generation_) return;  // from a source since replaced
          if (ahead) {
            emit FoundAhead(next);
            return;
          }
          pending_ = std::max(0, pending_ - 1);
          emit Found(next);
        },
        Qt::QueuedConnection);
  });
}

bool SongFinder::CameFromSource(const Track& track) const {
  // A song of a source since replaced is not the new one's: telling it would hand that
  // source another's song (a local path to a server).
  return source_ && track.source == source_->Identity();
}

void SongFinder::Started(const Track& track) {
  startedAtMs_ = QDateTime::currentMSecsSinceEpoch();
  OnWorker([this, track] {
    if (CameFromSource(track)) source_->Started(track);
  });
}

void SongFinder::Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd, PlayEnd end) {
  OnWorker([this, track, playedMs, durationMs, reachedEnd] {
    if (CameFromSource(track)) source_->Finished(track, playedMs, durationMs, reachedEnd);
  });
  PlayRecord play{KeyOf(track), track.name, track.artist, track.album, startedAtMs_, playedMs, reachedEnd, durationMs, end};
  OnWorker([this, play] { Store().RecordPlay(play); });
}

void SongFinder::Love(const Track& track, bool loved) {
  OnWorker([this, track, loved] {
    if (source_ && source_->KeepsLoves() && track.source == source_->Identity()) source_->Love(track, loved);
    Store().SetLoved(KeyOf(track), loved);
  });
}

void SongFinder::Ban(const Track& track, bool banned) {
  OnWorker([this, track, banned] { Store().SetBanned(KeyOf(track), banned); });
}

void SongFinder::FindBanned(const QString& search) {
  QPointer<SongFinder> self(this);
  OnWorker([this, self, search] {
    std::vector<BannedSong> songs = Store().BannedSongs();
    const auto holds = [&search](const std::string& text) {
      return QString::fromStdString(text).contains(search, Qt::CaseInsensitive);
    };
    if (!search.isEmpty())
      std::erase_if(songs, [&](const BannedSong& song) {
        return !holds(song.title) && !holds(song.artist) && !holds(song.song.source);
      });
    QMetaObject::invokeMethod(
        this,
        [self, songs = std::move(songs)] {
          if (self) emit self->BannedFound(songs);
        },
        Qt::QueuedConnection);
  });
}

void SongFinder::LiftBan(const SongKey& song) {
  OnWorker([this, song] { Store().SetBanned(song, false); });
}

void SongFinder::SetLearning(bool on) {
  learning_ = on;
  OnWorker([this, on] {
    if (source_) source_->SetLearning(on);
  });
}

void SongFinder::SetStreamQuality(const StreamQuality& quality) {
  quality_ = quality;
  OnWorker([this, quality] {
    if (source_) source_->UseStreamQuality(quality);
  });
}

void SongFinder::SetFilter(const SongFilter& filter) {
  filter_ = filter;
  OnWorker([this, filter] {
    if (source_) source_->SetFilter(filter);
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
  OnWorker([this, incoming, learning = learning_, quality = quality_, filter = filter_] {
    std::unique_ptr<SongSource> gone;
    {
      std::lock_guard lock(sourceMutex_);
      gone = std::exchange(source_, std::move(*incoming));
    }
    gone.reset();
    if (source_) source_->UseStore(&Store());
    if (source_) source_->SetLearning(learning);
    if (source_) source_->UseStreamQuality(quality);
    if (source_) source_->SetFilter(filter);
  });
  // What was asked of the old source is asked of the new one.
  for (int i = 0; i < pending_; ++i) Ask(generation_);
}
