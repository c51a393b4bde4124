#pragma once

#include "ListenerStore.h"
#include "SongSource.h"
#include "Track.h"

#include <QMetaType>
#include <QObject>
#include <QSize>
#include <QThread>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(Track)
Q_DECLARE_METATYPE(NextTrack)

// Runs a song source on a worker thread of its own, so that its requests, scans and tag
// reading never hold up the window. Made and used on the GUI thread; results come back to
// it as queued signals.
//
// The listener's store lives on the worker too: made there by `store` (an in-memory one
// without a maker), handed to every source, and read for each song's loved and banned marks.
class SongFinder : public QObject {
  Q_OBJECT
 public:
  explicit SongFinder(std::unique_ptr<SongSource> source, StoreMaker store = {}, QObject* parent = nullptr);
  // Asks the source to give up what it is doing, then waits for the worker to end.
  ~SongFinder() override;

  // Asks the source for its next song; Found() follows. Requests made while one is under
  // way are answered one after the other.
  void Request();
  // The same, for a song close to `seed` (SongSource::CloseTo) while the source has one, else
  // its next song as ever; the answer says which (NextTrack::close).
  void RequestCloseTo(const Track& seed);
  // Asks the source for a song it handed out before (see SongSource::Again); Found()
  // follows, in turn with the requests.
  void Again(const Track& track);
  // Asks the source for its next song ahead of the change that is to play it; FoundAhead()
  // follows, in turn with the requests. Not counted in Pending(), and dropped, not asked of
  // the new source, when the source is replaced.
  void RequestAhead(std::optional<Track> closeTo = std::nullopt);
  // A song held ready, made anew by its source (SongSource::Again) ahead of its change, as
  // RequestAhead() is answered: FoundAhead() follows.
  void AgainAhead(const Track& track);
  // The listener's choices for a song: kept in the store (and a love by a source that keeps
  // its own, such as a server's star).
  void Love(const Track& track, bool loved);
  void Ban(const Track& track, bool banned);
  // The banned songs whose title, artist or source holds `search` (every one when it is
  // empty), read on the worker; BannedFound() follows.
  void FindBanned(const QString& search);
  // Lifts the ban of a song of any source, the one that plays or another.
  void LiftBan(const SongKey& song);
  // Tell the source that a song reached Playing, and that it is over: only the source the
  // song came from (Track::source) is told, never one that replaced it.
  void Started(const Track& track);
  // `end`: why it is over, as the listener's database keeps it.
  void Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd,
                PlayEnd end = PlayEnd::Unknown);
  // Whether sources weigh their songs by what was learned (SongSource::SetLearning); it holds
  // for the sources that replace this one too.
  void SetLearning(bool on);
  // What sources stream their songs as from now on (SongSource::UseStreamQuality); it holds
  // for the sources that replace this one too.
  void SetStreamQuality(const StreamQuality& quality);
  // The genres and years sources keep to (SongSource::SetFilter); it holds for the sources
  // that replace this one too, and for the requests made from now on.
  void SetFilter(const SongFilter& filter);
  // Switches to another source. What the old one is doing is cancelled and its results
  // dropped; a request still unanswered is answered by the new one.
  void Replace(std::unique_ptr<SongSource> source);

  // The size, in device pixels, that covers are decoded to fit within (on the worker, before
  // Found()); it holds for the requests made from now on. Invalid: full size.
  void SetCoverSize(const QSize& pixels) { coverSize_ = pixels; }

  // Requests not answered yet.
  int Pending() const { return pending_; }

  static void RegisterMetaTypes();

 signals:
  void Found(const NextTrack& next);
  void FoundAhead(const NextTrack& next);
  void BannedFound(const std::vector<BannedSong>& songs);

 private:
  // Runs `task` on the worker thread, after whatever is queued there already.
  template <typename Task>
  void OnWorker(Task&& task);
  void Ask(int generation, std::optional<Track> again = std::nullopt, bool ahead = false,
           std::optional<Track> closeTo = std::nullopt);
  // On the worker: the source's answer, with its marks from the store.
  NextTrack Answer(const std::optional<Track>& again, const std::optional<Track>& closeTo);
  void Mark(Track& track);
  ListenerStore& Store();
  static SongKey KeyOf(const Track& track) { return {track.source, track.id}; }
  // On the worker: whether the track is the current source's.
  bool CameFromSource(const Track& track) const;

  QThread thread_;
  QObject* worker_ = nullptr;  // lives on thread_; the context of every task
  std::mutex sourceMutex_;     // guards source_ against Cancel() from the GUI thread
  std::unique_ptr<SongSource> source_;  // used on the worker only
  StoreMaker storeMaker_;
  std::unique_ptr<ListenerStore> store_;  // made and used on the worker only
  qint64 startedAtMs_ = 0;  // wall clock of the last song's first Playing
  int generation_ = 0;  // bumped by Replace(): results of older sources are dropped
  int pending_ = 0;
  QSize coverSize_;
  bool learning_ = true;
  StreamQuality quality_;
  SongFilter filter_;
};
