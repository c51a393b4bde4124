#pragma once

#include "ListenerStore.h"
#include "SongSource.h"
#include "Track.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class MediaPlayer;
class QTimer;
class SongFinder;

// The endless run of songs, without any view: it asks the song source (on its worker, through
// a SongFinder) for songs, plays them on the player, keeps the songs of this run for going
// back, paces the retries after media errors and empty lookups, and carries the listener's
// love and ban of the song that plays. Views send it commands and show what it announces.
//
// A song change: the player stops, the source is asked, then CoverChanged (the views draw
// the cover), the player plays, SongChanged; SongStarted once the player reports the song
// playing. One change at a time: commands that come while one waits for its song join it.
//
// A source that may be asked ahead (SongSource::MayAskAhead: a folder, a server) is asked for
// the next song while one plays, so that it is held ready, its cover decoded: a change then
// plays it at once, and at the song's natural end the player follows with it without a gap
// (MediaPlayer::setNext). The views hear of such a song (CoverChanged, SongChanged) when it
// is heard, not when it is queued. With a crossfade set, a change to the held song fades the
// current one out under it (MediaPlayer::fadeToNext) and shows it at once. A web lookup is
// asked at the change only, as ever.
//
// "More like this" (MoreLikeThis) starts a run: the next kCloseRunLength songs the source
// hands out are close to the song that played then (SongSource::CloseTo), as far as it has
// such songs; then the usual run goes on. The cycle owns the run and announces it
// (CloseRunChanged); a held song found for another run is dropped and found anew.
class SongCycle : public QObject {
  Q_OBJECT

 public:
  // Songs kept for going back.
  static constexpr int kHistorySize = 200;
  // How often a source that is cheap to ask is asked again while it has nothing to play.
  static constexpr int kCheapRetryMs = 1000;
  // Previous restarts a song that has played longer than this, and goes back otherwise.
  static constexpr qint64 kRestartAfterMs = 5000;
  // How many songs a run of "More like this" lasts.
  static constexpr int kCloseRunLength = 10;

  SongCycle(MediaPlayer& player, std::unique_ptr<SongSource> source, StoreMaker store, QObject* parent = nullptr);
  ~SongCycle() override;

  // The next song: the next one in the history that is not banned when the listener went
  // back, else a new one from the source.
  void Next();
  // The song before this one, or this one from its start when it has played for a while.
  void Previous();
  // The player could not play the song: the next one, paced when errors come in a row.
  void MediaError();
  // The listener's choices for the song that plays. A ban moves on to the next song at once;
  // lifting one (a banned song reached by going back) does not.
  void SetLoved(bool loved);
  void SetBanned(bool banned);
  // The banned songs of every source whose title, artist or source holds `search`
  // (SongFinder::FindBanned); BannedFound() follows.
  void FindBanned(const QString& search);
  // Lifts a song's ban: in the database, and on the song that plays and those to go back
  // to, wherever they came from.
  void LiftBan(const SongKey& song);
  // Pauses the song that plays, or resumes it where it was; the song stays the same. A
  // pause with nothing sounding, or during a change, does nothing.
  void SetPaused(bool paused);
  void TogglePause() { SetPaused(!Paused()); }
  // Moves the song that plays to `ms` from its start, or by `deltaMs` from where it is (a
  // move before its start goes to the start, one past its end is the next song). False,
  // with nothing changed, when the song cannot move now: its stream does not allow it, or a
  // change or a fade is under way.
  bool SeekTo(qint64 ms);
  bool SeekBy(qint64 deltaMs);
  bool CanSeek() const;
  // The next kCloseRunLength songs close to the song that plays, as far as the source has
  // them; chosen during a run, the run starts over from the song that plays then. Nothing
  // happens for a source that finds no close songs, or with no song or a change under way.
  void MoreLikeThis();
  // Whether the source finds close songs (the web service does not).
  bool FindsCloseSongs() const { return findsClose_; }
  // A run of "More like this" lasts: its songs are still to come or play now.
  bool CloseRun() const { return seed_.has_value(); }
  // Switches to another source and changes to one of its songs.
  void Replace(std::unique_ptr<SongSource> source);
  // Ends the source; later commands do nothing.
  void Close();
  // Whether the source weighs songs by the listener's early skips (the `learn` setting).
  void SetLearning(bool on);
  // What songs are streamed as from the next song on (a server's bitrate and format): the
  // song that plays goes on as it is; a song held ready that was asked for as another is
  // made anew by its source, so that the change or the natural end plays it as now asked.
  void SetStreamQuality(const StreamQuality& quality);
  // The genres and years to keep to (the genre, from-year and to-year settings). A song held
  // ready is dropped and found again under the new filter; the song that plays goes on.
  void SetFilter(const SongFilter& filter);
  // Where the size to decode covers at comes from (device pixels), asked at every change.
  void SetCoverSize(std::function<QSize()> size) { coverSize_ = std::move(size); }

  // The song of the last change, without its cover bytes.
  const Track& Current() const { return current_; }
  // The song of the last change has been heard (SongStarted).
  bool Heard() const { return heard_; }
  // The player was given the song of the last change (nothing to play clears it).
  bool HasSong() const { return loaded_; }
  bool ChangeUnderway() const { return changing_; }
  bool CanGoPrevious() const { return place_ > 0; }
  // The player holds the song of the last change, paused.
  bool Paused() const;
  // The source that plays, in words for the listener (SongSource::Describe()).
  const QString& SourceDescription() const { return description_; }
  // Whether a player in this state is on its way to sound or sounding.
  static bool Sounding(int playState);
  int HistoryLength() const { return static_cast<int>(history_.size()); }
  // The next song is found and held ready for the next change (a source asked ahead).
  bool NextReady() const { return held_.has_value(); }

 signals:
  // A song change has its song: `track` holds what to draw (Track::cover, coverBytes).
  void CoverChanged(const Track& track);
  // The change's song is the player's now (the same song again after a web lookup failed).
  void SongChanged(const Track& track);
  // The song of the last change is heard: it reached Playing for the first time, or the
  // player went on to it by itself. What tells the desktop of a song (notifications, MPRIS)
  // waits for this, so that a song that never sounds (its server gone) is never announced.
  void SongStarted(const Track& track);
  // The source has no song; `reason` is one line for the title.
  void NothingToPlay(const QString& reason);
  // The player's state (MediaPlayer's play states).
  void PlayStateChanged(int state);
  void CanGoPreviousChanged(bool can);
  // The love and ban of the song that plays.
  void ChoicesChanged(bool loved, bool banned);
  void BannedFound(const std::vector<BannedSong>& songs);
  // The song was paused or resumed, or a pause ended with the song.
  void PausedChanged(bool paused);
  // The song that plays was moved; it is now `positionMs` from its start.
  void Seeked(qint64 positionMs);
  // A run of "More like this" began or ended.
  void CloseRunChanged(bool running);
  // Another source came, which finds close songs or not (FindsCloseSongs).
  void FindsCloseSongsChanged(bool finds);

 private:
  void Found(const NextTrack& next);
  // What a change shows and keeps of its song, before the player plays it.
  void Present(const Track& track, std::optional<std::size_t> place);
  // The song that now plays, to the views.
  void Announce();
  // The next song, asked ahead of its change when the source allows it.
  void AskAhead();
  void FoundAhead(const NextTrack& next);
  // Gives the held song to the player to follow the current one at its end.
  void OfferNext();
  // The player forgets the held song it was given (it stays held).
  void WithdrawNext();
  // The player went on to the held song at the end of the one before.
  void NextStarted(qint64 endedDurationMs);
  // A change with a crossfade set: the player fades into the held song it was given. False
  // when it does not (no crossfade, nothing sounding), and the change goes as ever.
  bool FadeToHeld();
  // The held song is the player's now, heard already: it is shown and becomes the current one.
  void TakeHeld(bool reachedEnd, qint64 endedDurationMs);
  // Whether a song found ahead is streamed as songs are asked for now (a source whose
  // addresses do not say always is).
  bool Fits(const Track& track) const { return !track.quality || *track.quality == quality_; }
  // Forgets the held song and any ahead answer still to come (a new source, closing).
  void DropAhead();
  void ShowNothing(const QString& reason);
  // The current song is heard: the source and the views are told.
  void Started();
  // Puts the found song in the history: at `place` when it came from there, else after the
  // last one (or over it, when it is the same song again).
  void Remember(const Track& track, std::optional<std::size_t> place);
  void Replay(std::size_t place);
  // Where Next() goes inside the history: the first later song not banned; none past its end.
  std::optional<std::size_t> ForwardPlace() const;
  void Load(const Track& track);
  void PlayerStateChanged(int state);
  // Announces PausedChanged when Paused() is no longer what was last announced.
  void AnnouncePaused();
  // Tells the source that the current song is over, if it ever played; `why` when it did
  // not reach its end.
  void FinishTrack(bool reachedEnd, std::optional<qint64> durationMs = std::nullopt, PlayEnd why = PlayEnd::Left);
  qint64 PlayedMs() const;
  // Stops the song and starts a change; false when one is under way already.
  bool BeginChange(PlayEnd why = PlayEnd::Left);
  // The seed that the next song asked of the source is to be close to, if any, and the key
  // of the run it belongs to (empty for the usual run).
  std::optional<Track> CloseSeed() const;
  std::string Wanted() const;
  // Asks the source for the change's song, close to the seed while the run wants it.
  void RequestSong();
  // A song new from the source is the current one: it counts in the run, or ends it.
  void CountInRun(bool close);
  void EndCloseRun();

  MediaPlayer& player_;
  // Before finder_: taken from the source before the finder gets it.
  QString description_;
  bool cheapToAsk_ = false;
  bool askAhead_ = false;
  bool findsClose_ = false;  // the source finds songs close to another
  std::unique_ptr<SongFinder> finder_;
  Track current_;

  std::deque<Track> history_;  // oldest first, without cover bytes
  std::size_t place_ = 0;      // the current song's place in history_
  std::optional<std::size_t> againPlace_;  // the history place the change under way replays

  bool changing_ = false;      // a change waits for its song
  bool loaded_ = false;        // the player holds the song of the last change
  bool trackStarted_ = false;  // ...and it reached Playing
  bool heard_ = false;         // the song of the last change reached Playing once
  qint64 playedMs_ = 0;        // how long it played before its current stretch
  QElapsedTimer playing_;      // its current stretch of Playing

  // Media errors in a row since a song last played, and lookups in a row that found nothing
  // to play; the single-shot timer of the song change that either waits for. Any song
  // change started meanwhile stops it.
  int mediaErrors_ = 0;
  int nothingFound_ = 0;
  QString lastNothing_;  // the reason last said for it
  QTimer* retry_ = nullptr;
  std::function<QSize()> coverSize_;
  bool announcedPaused_ = false;

  std::optional<Track> held_;  // the next song, found ahead, its cover decoded
  bool aheadAsked_ = false;    // an ahead request is under way
  bool changeFromAhead_ = false;  // the change under way takes a song found ahead
  SongFilter filter_;             // as last given to the finder
  bool nextGiven_ = false;     // the player holds held_ to follow the song that plays
  StreamQuality quality_;      // what songs are asked for as now
  int askedAgain_ = 0;         // held songs asked for again in a row for a new quality
  bool heldClose_ = false;     // held_ was found close to a seed...
  std::string heldFor_;        // ...of this run (Wanted() when it was asked)
  std::string aheadFor_;       // the run the ahead request under way is for
  bool aheadClose_ = false;    // ...which asks a close song anew (another bitrate)

  // The run of "More like this": its seed while it lasts, and its songs still to be found.
  std::optional<Track> seed_;
  int closeLeft_ = 0;
};

// How long the song change after the given count of media errors in a row waits, in
// milliseconds: none after the first, then 1 s, doubling up to a minute.
int MediaRetryDelayMs(int ErrorsInARow);
