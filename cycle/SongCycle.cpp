#include "SongCycle.h"

#include "Reported.h"
#include "MediaPlayer.h"
#include "Redact.h"
#include "SongFinder.h"
#include "SourceLog.h"
#include "Text.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

bool SameSong(const Track& a, const Track& b) { return a.source == b.source && a.id == b.id && a.media == b.media; }

// How often in a row a song held ready is asked for again because songs are now asked for
// at another bitrate or format.
constexpr int kAskedAgainForQuality = 2;

}  // namespace

int MediaRetryDelayMs(int ErrorsInARow) {
  if (ErrorsInARow <= 1) return 0;
  constexpr int kLongestMs = 60'000;
  return std::min(kLongestMs, 1000 << std::min(ErrorsInARow - 2, 6));
}

SongCycle::SongCycle(MediaPlayer& player, std::unique_ptr<SongSource> source, StoreMaker store, QObject* parent)
    : QObject(parent),
      player_(player),
      description_(source ? source->Describe() : QString()),
      cheapToAsk_(source && source->CheapToAskAgain()),
      askAhead_(source && source->MayAskAhead()),
      findsClose_(source && source->FindsCloseSongs()),
      finder_(std::make_unique<SongFinder>(std::move(source), std::move(store))) {
  connect(finder_.get(), &SongFinder::Found, this, &SongCycle::Found);
  connect(finder_.get(), &SongFinder::FoundAhead, this, &SongCycle::FoundAhead);
  connect(finder_.get(), &SongFinder::BannedFound, this, &SongCycle::BannedFound);
  retry_ = new QTimer(this);
  retry_->setObjectName(QStringLiteral("FMediaRetry"));
  retry_->setSingleShot(true);
  connect(retry_, &QTimer::timeout, this, [this] { Application::Reported([this] { Next(); }); });
  connect(&player_, &MediaPlayer::OnPlayStateChange, this, [this](QObject*, int state) { PlayerStateChanged(state); });
  connect(&player_, &MediaPlayer::OnNextStarted, this, [this](QObject*, qint64 endedMs) { NextStarted(endedMs); });
}

SongCycle::~SongCycle() = default;

bool SongCycle::BeginChange(PlayEnd why) {
  if (changing_ || !finder_) return false;
  // This change supersedes a paced one still waiting.
  retry_->stop();
  FinishTrack(loaded_ && player_.playState() == MediaPlayer::Stopped, std::nullopt, why);
  player_.stop();
  nextGiven_ = false;  // stopping forgot it
  changing_ = true;
  AnnouncePaused();
  if (coverSize_) finder_->SetCoverSize(coverSize_());
  return true;
}

void SongCycle::Next() {
  if (FadeToHeld()) return;
  if (!BeginChange()) return;
  if (const std::optional<std::size_t> ahead = ForwardPlace()) {
    againPlace_ = *ahead;
    finder_->Again(history_[*ahead]);
    return;
  }
  againPlace_.reset();
  if (held_) {
    // At once, without a turn of the event loop: nothing is left to wait for.
    NextTrack next;
    next.found = true;
    next.track = *std::exchange(held_, std::nullopt);
    next.close = heldClose_;
    changeFromAhead_ = true;
    Found(next);
    return;
  }
  if (aheadAsked_) {
    changeFromAhead_ = true;  // the source is at it already: its answer is this change's
    return;
  }
  RequestSong();
}

std::optional<Track> SongCycle::CloseSeed() const {
  if (!seed_ || closeLeft_ <= 0) return std::nullopt;
  return seed_;
}

std::string SongCycle::Wanted() const {
  const std::optional<Track> seed = CloseSeed();
  return seed ? seed->source + '\n' + seed->id + '\n' + seed->media : std::string();
}

void SongCycle::RequestSong() {
  if (const std::optional<Track> seed = CloseSeed()) {
    finder_->RequestCloseTo(*seed);
  } else {
    finder_->Request();
  }
}

void SongCycle::MoreLikeThis() {
  if (!finder_ || !findsClose_ || !loaded_ || changing_) return;
  const bool was = CloseRun();
  seed_ = current_;
  closeLeft_ = kCloseRunLength;
  qCDebug(lcSource).noquote() << "more like" << Text::ToQString(current_.name + "~" + current_.artist);
  // The held song was found for the usual run or another seed: it gives way to a close one.
  if (held_ && heldFor_ != Wanted()) {
    WithdrawNext();
    held_.reset();
  }
  if (!was) emit CloseRunChanged(true);
  AskAhead();  // an answer under way for another run is dropped when it comes
}

void SongCycle::CountInRun(bool close) {
  if (!seed_) return;
  if (!close) {
    EndCloseRun();  // the source has no more close songs, or the run's songs are over
    return;
  }
  closeLeft_ = std::max(0, closeLeft_ - 1);
}

void SongCycle::EndCloseRun() {
  closeLeft_ = 0;
  if (!std::exchange(seed_, std::nullopt)) return;
  qCDebug(lcSource) << "the run of close songs is over";
  emit CloseRunChanged(false);
}

std::optional<std::size_t> SongCycle::ForwardPlace() const {
  if (!loaded_) return std::nullopt;
  // A banned song is passed over as the source passes over it; going back still reaches it.
  for (std::size_t place = place_ + 1; place < history_.size(); ++place)
    if (!history_[place].banned) return place;
  return std::nullopt;
}

qint64 SongCycle::PlayedMs() const {
  const qint64 position = player_.position();
  if (position >= 0) return position;
  return playedMs_ + (playing_.isValid() ? playing_.elapsed() : 0);
}

void SongCycle::Previous() {
  if (changing_ || !finder_) return;
  if (loaded_ && PlayedMs() > kRestartAfterMs) {
    qCDebug(lcSource) << "the song again from its start";
    Application::Reported([this] {
      player_.stop();
      nextGiven_ = false;
      Load(current_);
      player_.play();
      OfferNext();
    });
    return;
  }
  if (!loaded_ || place_ == 0 || place_ > history_.size()) return;
  Replay(place_ - 1);
}

void SongCycle::Replay(std::size_t place) {
  if (!BeginChange(PlayEnd::Back)) return;
  againPlace_ = place;
  finder_->Again(history_[place]);
}

void SongCycle::Found(const NextTrack& next) {
  changing_ = false;
  // A song found ahead is heard first and drawn after; a web lookup's keeps its order.
  const bool soundFirst = std::exchange(changeFromAhead_, false);
  const std::optional<std::size_t> place = std::exchange(againPlace_, std::nullopt);
  if (!finder_) return;  // closed meanwhile
  Application::Reported([&] {
    if (!next.found) {
      ShowNothing(next.reason);
      return;
    }
    nothingFound_ = 0;
    retry_->stop();  // the song handed over now supersedes a change still waiting
    // The player reports Playing from its bus only, after this, so the song is Present()ed
    // before it can count as started.
    if (soundFirst) {
      Load(next.track);
      player_.play();
    }
    Present(next.track, place);
    if (!place) CountInRun(next.close);
    if (!soundFirst) {
      Load(current_);
      player_.play();
    }
    Announce();
    AskAhead();
    OfferNext();
  });
}

void SongCycle::Present(const Track& track, std::optional<std::size_t> place) {
  emit CoverChanged(track);
  current_ = track;
  current_.coverBytes.clear();
  current_.coverImage = QImage();
  Remember(current_, place);
  loaded_ = true;
  trackStarted_ = false;
  heard_ = false;
  playedMs_ = 0;
  playing_.invalidate();
  qCDebug(lcSource).noquote() << "song change:" << Text::ToQString(current_.name + "~" + current_.artist);
}

void SongCycle::Announce() {
  emit SongChanged(current_);
  emit ChoicesChanged(current_.loved, current_.banned);
  AnnouncePaused();
}

void SongCycle::AskAhead() {
  if (!askAhead_ || !finder_ || held_ || aheadAsked_) return;
  aheadAsked_ = true;
  aheadFor_ = Wanted();
  aheadClose_ = false;
  if (coverSize_) finder_->SetCoverSize(coverSize_());
  finder_->RequestAhead(CloseSeed());
}

void SongCycle::FoundAhead(const NextTrack& next) {
  if (!finder_ || !aheadAsked_) return;
  // Asked for before the bitrate or format changed: the same song, as now asked (a bounded
  // number of times: a source may hand a song back as it was).
  if (next.found && !Fits(next.track) && askedAgain_ < kAskedAgainForQuality) {
    ++askedAgain_;
    aheadClose_ = aheadClose_ || next.close;  // a song asked anew is still the run's
    finder_->AgainAhead(next.track);
    return;
  }
  askedAgain_ = 0;
  aheadAsked_ = false;
  // Banned while it was being found (the same song as the one that plays, banned meanwhile).
  const bool banned = next.found && (next.track.banned || (current_.banned && SameSong(next.track, current_)));
  // Asked before "More like this" was chosen (or for another seed): not this run's song.
  const bool fits = aheadFor_ == Wanted();
  NextTrack found = next;
  found.close = next.close || aheadClose_;
  if (changeFromAhead_) {
    // A change came while the source was being asked: this is its song, unless it is the
    // song just banned, which the source is asked past as at any change.
    if (!banned && fits) {
      Found(found);
      return;
    }
    changeFromAhead_ = false;
    RequestSong();
    return;
  }
  // Nothing found ahead: the change will ask again, and say why when it finds nothing.
  if (!next.found || banned) return;
  if (!fits) {
    AskAhead();
    return;
  }
  held_ = next.track;
  heldClose_ = found.close;
  heldFor_ = aheadFor_;
  qCDebug(lcSource).noquote() << "next song ready:" << Text::ToQString(held_->name + "~" + held_->artist);
  OfferNext();
}

void SongCycle::OfferNext() {
  // The player follows with the held song only where a change would play it: past the end
  // of the history, from a song that was given to the player.
  if (!held_ || nextGiven_ || !loaded_ || changing_ || !finder_ || ForwardPlace()) return;
  nextGiven_ = player_.setNext(held_->media, held_->local, held_->gain);
}

void SongCycle::WithdrawNext() {
  if (!nextGiven_) return;
  nextGiven_ = false;
  player_.clearNext();
}

void SongCycle::NextStarted(qint64 endedDurationMs) {
  if (!nextGiven_ || !held_ || !finder_ || changing_) return;
  nextGiven_ = false;
  TakeHeld(true, endedDurationMs);
}

bool SongCycle::FadeToHeld() {
  // Only where a change would play the held song, as OfferNext() gave it.
  if (!nextGiven_ || !held_ || !finder_ || changing_ || !loaded_ || ForwardPlace()) return false;
  const qint64 durationMs = player_.duration();  // the player's song is the held one after
  if (!player_.fadeToNext()) return false;
  qCDebug(lcSource) << "fading into the song held ready";
  nextGiven_ = false;
  TakeHeld(false, durationMs);
  return true;
}

void SongCycle::TakeHeld(bool reachedEnd, qint64 endedDurationMs) {
  Application::Reported([&] {
    FinishTrack(reachedEnd, endedDurationMs);
    mediaErrors_ = 0;
    nothingFound_ = 0;
    retry_->stop();
    Present(*std::exchange(held_, std::nullopt), std::nullopt);
    CountInRun(heldClose_);
    // Heard already: the player went on playing, so no Playing comes for it.
    playing_.start();
    Announce();
    Started();
    AskAhead();
  });
}

void SongCycle::DropAhead() {
  held_.reset();
  aheadAsked_ = false;
  askedAgain_ = 0;
  WithdrawNext();
  if (std::exchange(changeFromAhead_, false)) changing_ = false;  // its song is not coming
}

void SongCycle::Load(const Track& track) {
  player_.setSongGain(track.gain);
  if (track.local) {
    player_.setLocalFile(track.media);
  } else {
    player_.setURL(track.media);
  }
}

void SongCycle::Remember(const Track& track, std::optional<std::size_t> place) {
  const bool could = CanGoPrevious();
  if (place && *place < history_.size()) {
    place_ = *place;
    history_[place_] = track;
  } else if (!history_.empty() && track.cover == Track::Cover::Keep && SameSong(history_[place_], track)) {
    history_[place_] = track;  // the same song again after a failed lookup
  } else {
    history_.push_back(track);
    if (history_.size() > kHistorySize) history_.pop_front();
    place_ = history_.size() - 1;
  }
  if (CanGoPrevious() != could) emit CanGoPreviousChanged(CanGoPrevious());
}

void SongCycle::ShowNothing(const QString& reason) {
  loaded_ = false;
  AnnouncePaused();
  const QString text = reason.isEmpty() ? QCoreApplication::translate("SongSource", "No songs") : reason;
  emit NothingToPlay(text);
  // A program started before the network or the music's mount is up finds its songs by
  // itself later: 1 s, 2 s, 4 s... up to a minute; a click still asks at once.
  nothingFound_ = std::min(nothingFound_ + 1, 1000);
  // A local folder is looked at again every second, so that songs copied there play soon.
  const int delay = cheapToAsk_ ? std::min(kCheapRetryMs, MediaRetryDelayMs(nothingFound_ + 1))
                                : MediaRetryDelayMs(nothingFound_ + 1);
  // A warning when it starts or its reason changes; a folder asked every second while it
  // stays empty would fill the journal otherwise.
  if (nothingFound_ == 1 || text != lastNothing_)
    qCWarning(lcSource).noquote() << "nothing to play:" << Redacted(text) << "- trying again in" << delay / 1000 << "s";
  else
    qCDebug(lcSource).noquote() << "still nothing to play - trying again in" << delay / 1000 << "s";
  lastNothing_ = text;
  retry_->start(delay);
}

void SongCycle::PlayerStateChanged(int state) {
  if (state == MediaPlayer::Playing) {
    mediaErrors_ = 0;
    if (!playing_.isValid()) playing_.start();
    if (loaded_ && !trackStarted_ && finder_) Started();
  } else if (playing_.isValid()) {
    playedMs_ += playing_.elapsed();
    playing_.invalidate();
  }
  emit PlayStateChanged(state);
  AnnouncePaused();
}

void SongCycle::Started() {
  trackStarted_ = true;
  finder_->Started(current_);
  const bool first = !std::exchange(heard_, true);
  if (first) emit SongStarted(current_);
}

bool SongCycle::Sounding(int playState) {
  switch (playState) {
    case MediaPlayer::Playing:
    case MediaPlayer::ScanForward:
    case MediaPlayer::ScanReverse:
    case MediaPlayer::Buffering:
    case MediaPlayer::Waiting:
    case MediaPlayer::Transitioning:
    case MediaPlayer::Reconnecting:
      return true;
    default:
      return false;
  }
}

bool SongCycle::Paused() const { return loaded_ && !changing_ && player_.playState() == MediaPlayer::Paused; }

void SongCycle::SetPaused(bool paused) {
  if (finder_ && loaded_ && !changing_) {
    // A paused player reports Paused, never Stopped, so the window's end-of-song check
    // leaves it alone.
    if (paused && Sounding(player_.playState())) {
      qCDebug(lcSource) << "pause";
      player_.pause();
    } else if (!paused && Paused()) {
      qCDebug(lcSource) << "resume";
      player_.play();
    }
  }
  AnnouncePaused();
}

bool SongCycle::CanSeek() const { return finder_ && loaded_ && !changing_ && player_.canSeek(); }

bool SongCycle::SeekTo(qint64 ms) {
  if (!CanSeek()) return false;
  const qint64 length = player_.duration();
  if (length > 0 && ms >= length) {
    Next();
    return true;
  }
  const qint64 to = std::max<qint64>(ms, 0);
  if (!player_.seek(to)) return false;
  qCDebug(lcSource) << "moved to" << to << "ms";
  emit Seeked(to);
  return true;
}

bool SongCycle::SeekBy(qint64 deltaMs) {
  if (!CanSeek()) return false;
  const qint64 at = player_.position();
  if (at < 0) return false;
  return SeekTo(at + deltaMs);
}

void SongCycle::AnnouncePaused() {
  if (Paused() == announcedPaused_) return;
  announcedPaused_ = !announcedPaused_;
  emit PausedChanged(announcedPaused_);
}

void SongCycle::FinishTrack(bool reachedEnd, std::optional<qint64> durationMs, PlayEnd why) {
  if (!trackStarted_) return;
  trackStarted_ = false;
  const qint64 played = playedMs_ + (playing_.isValid() ? playing_.elapsed() : 0);
  playedMs_ = 0;
  playing_.invalidate();
  finder_->Finished(current_, played, durationMs.value_or(player_.duration()), reachedEnd,
                    reachedEnd ? PlayEnd::Ended : why);
}

void SongCycle::MediaError() {
  // A song that cannot be played is replaced at once. When the network is gone, though,
  // the lookup fails too and hands the same address back, which fails again: repeated
  // errors wait 1 s, 2 s, 4 s... up to a minute, until a song plays again. Every other
  // trigger of a song change still acts at once.
  nextGiven_ = false;  // a player that failed forgot it
  // Over now, not at the change that may wait: the song was cut, not left by the listener.
  FinishTrack(false, std::nullopt, PlayEnd::MediaError);
  mediaErrors_ = std::min(mediaErrors_ + 1, 1000);
  const int delay = MediaRetryDelayMs(mediaErrors_);
  if (delay == 0) {
    Next();
    return;
  }
  retry_->start(delay);
}

void SongCycle::SetLoved(bool loved) {
  if (loaded_ && !changing_ && finder_ && current_.loved != loved) {
    current_.loved = loved;
    history_[place_].loved = loved;
    if (held_ && SameSong(*held_, current_)) held_->loved = loved;
    finder_->Love(current_, loved);
  }
  emit ChoicesChanged(current_.loved, current_.banned);
}

void SongCycle::FindBanned(const QString& search) {
  if (finder_) finder_->FindBanned(search);
}

void SongCycle::LiftBan(const SongKey& song) {
  if (!finder_) return;
  finder_->LiftBan(song);
  const auto is = [&song](const Track& track) { return track.source == song.source && track.id == song.id; };
  for (Track& track : history_)
    if (is(track)) track.banned = false;
  if (held_ && is(*held_)) held_->banned = false;
  if (is(current_) && current_.banned) {
    current_.banned = false;
    emit ChoicesChanged(current_.loved, current_.banned);
  }
}

void SongCycle::SetBanned(bool banned) {
  const bool change = loaded_ && !changing_ && finder_ && current_.banned != banned;
  if (change) {
    current_.banned = banned;
    // Every play of it in the history, so that walking forward passes over each.
    for (Track& played : history_)
      if (SameSong(played, current_)) played.banned = banned;
    finder_->Ban(current_, banned);
    // The song held next may be this one again (a loved song comes twice a round).
    if (held_ && SameSong(*held_, current_)) {
      if (banned) {
        WithdrawNext();
        held_.reset();
      } else {
        held_->banned = false;
      }
    }
  }
  emit ChoicesChanged(current_.loved, current_.banned);
  if (change && banned) {
    FinishTrack(false, std::nullopt, PlayEnd::Banned);
    Next();
  }
}

void SongCycle::Replace(std::unique_ptr<SongSource> source) {
  if (!finder_) return;
  // The song the finder was asked to replay is not asked of the new source.
  againPlace_.reset();
  // The song is over before its source goes, so that its end reaches the source it came from.
  FinishTrack(loaded_ && player_.playState() == MediaPlayer::Stopped, std::nullopt, PlayEnd::Switched);
  description_ = source ? source->Describe() : QString();
  cheapToAsk_ = source && source->CheapToAskAgain();
  askAhead_ = source && source->MayAskAhead();
  EndCloseRun();
  if (const bool finds = source && source->FindsCloseSongs(); finds != findsClose_) {
    findsClose_ = finds;
    emit FindsCloseSongsChanged(finds);
  }
  // The held song is the old source's, and an ahead answer of the old source never comes.
  DropAhead();
  finder_->Replace(std::move(source));
  nothingFound_ = 0;
  mediaErrors_ = 0;
  Next();
}

void SongCycle::SetLearning(bool on) {
  if (finder_) finder_->SetLearning(on);
}

void SongCycle::SetStreamQuality(const StreamQuality& quality) {
  if (quality == quality_) return;
  quality_ = quality;
  if (!finder_) return;
  finder_->SetStreamQuality(quality);
  if (!held_ || Fits(*held_)) return;
  qCDebug(lcSource).noquote() << "the song held ready is asked for again at" << quality.maxKbps << "kbit/s";
  WithdrawNext();
  const Track again = *std::exchange(held_, std::nullopt);
  aheadAsked_ = true;
  aheadFor_ = heldFor_;
  aheadClose_ = heldClose_;
  askedAgain_ = 1;
  finder_->AgainAhead(again);
}

void SongCycle::SetFilter(const SongFilter& filter) {
  if (!finder_ || filter == filter_) return;
  filter_ = filter;
  finder_->SetFilter(filter);
  // The song held ready, or on its way, was chosen by the filter before.
  const bool changeWaits = changeFromAhead_;
  DropAhead();
  if (changeWaits) {
    changing_ = true;
    RequestSong();
  } else if (!loaded_ && !changing_) {
    // Nothing plays (nothing matched the old filter): the new one is tried at once.
    retry_->stop();
    Next();
  } else if (!changing_) {
    AskAhead();
  }
}

void SongCycle::Close() {
  // The source stops what it is doing; a change still queued reaches nothing.
  retry_->stop();
  DropAhead();
  EndCloseRun();
  finder_.reset();
  changing_ = false;
}
