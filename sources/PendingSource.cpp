/*
 * Stands in for a source until its password arrives, then passes calls on to the real one. The
 * first Next() blocks on the shared state, which a Deliverer() callback or Cancel() wakes, and
 * then makes the source. Settings given earlier are stored and replayed onto it. Until then, calls
 * about a song do nothing or give a plain answer.
 */
#include "PendingSource.h"

PendingSource::PendingSource(Maker maker, std::string identity, QString description, bool keepsLoves,
                             bool mayAskAhead, bool findsClose)
    : maker_(std::move(maker)),
      identity_(std::move(identity)),
      description_(std::move(description)),
      keepsLoves_(keepsLoves),
      mayAskAhead_(mayAskAhead),
      findsClose_(findsClose),
      state_(std::make_shared<State>()) {}

PendingSource::~PendingSource() = default;

PendingSource::Deliver PendingSource::Deliverer() const {
  // Captures the shared state and not `this`, so a delivery after the source is destroyed still
  // writes to live memory.
  return [state = state_](const QString& password, const QString& failure) {
    {
      const std::lock_guard lock(state->mutex);
      if (failure.isEmpty()) state->password = password;
      state->failure = failure;
    }
    state->arrived.notify_all();
  };
}

NextTrack PendingSource::Next() {
  if (!source_) {
    QString password;
    {
      std::unique_lock lock(state_->mutex);
      // The condition also covers a delivery made before the wait began, and spurious wakeups. An
      // empty password counts as arrived.
      state_->arrived.wait(lock, [this] {
        return state_->password.has_value() || !state_->failure.isEmpty() || state_->cancelled;
      });
      if (state_->cancelled) return {};
      if (!state_->password) {
        NextTrack none;
        none.reason = state_->failure;
        return none;
      }
      // Copied so that maker_ runs without the lock, and Cancel() need not wait for it.
      password = *state_->password;
    }
    std::unique_ptr<SongSource> made = maker_(password);
    if (!made) return {};
    // The settings go in before the source's first Next(); those with an unset state are passed on
    // only if they were given.
    if (store_ != nullptr) made->UseStore(store_);
    if (coverSize_.isValid()) made->UseCoverSize(coverSize_);
    made->UseStreamQuality(quality_);
    if (learning_) made->SetLearning(*learning_);
    made->SetFilter(filter_);
    const std::lock_guard lock(state_->mutex);
    // Looked at again because a Cancel() during maker_ found no source to tell. With source_ set
    // under the same lock, a cancel is either seen here or reaches the source.
    if (state_->cancelled) return {};
    source_ = std::move(made);
  }
  // Called without the lock, so that Cancel() can reach the source while its Next() is still
  // running.
  return source_->Next();
}

NextTrack PendingSource::Again(const Track& track) {
  // Songs of this source were handed out by the source made at its first Next().
  return source_ ? source_->Again(track) : AsItWas(track);
}

NextTrack PendingSource::CloseTo(const Track& seed) {
  // A seed is one of the songs the made source handed out.
  return source_ ? source_->CloseTo(seed) : NextTrack{};
}

void PendingSource::Love(const Track& track, bool loved) {
  if (source_) source_->Love(track, loved);
}

std::string PendingSource::Identity() const { return source_ ? source_->Identity() : identity_; }

void PendingSource::Started(const Track& track) {
  if (source_) source_->Started(track);
}

void PendingSource::Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) {
  if (source_) source_->Finished(track, playedMs, durationMs, reachedEnd);
}

// Like the other settings, stored without the mutex, so it must not run at the same time as
// Next().
void PendingSource::UseCoverSize(const QSize& pixels) {
  coverSize_ = pixels;
  if (source_) source_->UseCoverSize(pixels);
}

void PendingSource::UseStreamQuality(const StreamQuality& quality) {
  quality_ = quality;
  if (source_) source_->UseStreamQuality(quality);
}

void PendingSource::SetLearning(bool on) {
  learning_ = on;
  if (source_) source_->SetLearning(on);
}

void PendingSource::SetFilter(const SongFilter& filter) {
  filter_ = filter;
  if (source_) source_->SetFilter(filter);
}

void PendingSource::UseStore(ListenerStore* store) {
  store_ = store;
  if (source_) source_->UseStore(store);
}

void PendingSource::Cancel() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    if (source_) source_->Cancel();
  }
  state_->arrived.notify_all();
}
