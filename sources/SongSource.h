#pragma once

#include "ListenerStore.h"
#include "StreamQuality.h"
#include "SongFilter.h"
#include "Track.h"

#include <QSize>
#include <QString>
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

  // A song this source handed out before, once more (the listener went back to it): its
  // file, stream and cover made anew from what the track kept. The default hands the track
  // back as it was, with the placeholder for its cover.
  virtual NextTrack Again(const Track& track) { return AsItWas(track); }
  static NextTrack AsItWas(const Track& track);

  // A song offered banned is asked for again at most this often in one song change; after
  // that the change has found nothing, for the reason AllBanned().
  static constexpr int kBannedAskedAgain = 3;
  static QString AllBanned();

  // Whether the source keeps the listener's loves itself (a server's star): its songs then
  // come with Track::loved set, and Love() changes it there.
  virtual bool KeepsLoves() const { return false; }
  virtual void Love(const Track& track, bool loved) { (void)track, (void)loved; }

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
  // Which source this is, in words for the listener (the About box), in the desktop's
  // language; empty for the built-in web service. Never holds a secret.
  virtual QString Describe() const { return {}; }
  // Whether asking again after nothing was found costs little (a local folder, not a
  // server): the song cycle then asks every second, so that songs put there are found at
  // once, instead of backing off.
  virtual bool CheapToAskAgain() const { return false; }
  // Whether the source may be asked for the song after the current one while it plays (a
  // folder, a server), so that a song change or a song's end finds it ready. A source whose
  // answer belongs to the moment of the change (a web lookup) is only asked at the change.
  virtual bool MayAskAhead() const { return false; }

  // The size, in device pixels, that the window draws covers at (the song finder decodes
  // them to fit it), given on the worker before a Next() or Again() whenever it is known. A
  // source whose server scales pictures asks for that size; the others keep what they fetch.
  virtual void UseCoverSize(const QSize& pixels) { (void)pixels; }

  // The listener's database, given on the worker thread before the first Next() and kept
  // alive for as long as the source; a source leaves banned songs out of what it offers.
  virtual void UseStore(ListenerStore* store) { (void)store; }

  // Whether the source can find songs close to one of its own (CloseTo): a folder, a server;
  // the song cycle then offers "More like this".
  virtual bool FindsCloseSongs() const { return false; }
  // The next song close to `seed`, one of this source's songs: the same artist or album
  // first, then the same genre, then the same decade, leaving out the banned songs and those
  // handed out for this seed already; nothing found when the source has no more of them (the
  // song cycle then goes on with Next()). Another seed starts over.
  virtual NextTrack CloseTo(const Track& seed) {
    (void)seed;
    return {};
  }

  // Whether the source weighs its songs by what the listener's plays taught (early skips
  // make a song come less); off, it plays as if nothing was learned. On until told.
  virtual void SetLearning(bool on) { (void)on; }

  // What the songs handed out from now on are to be streamed as (Track::quality), for a
  // source whose server converts songs; the others leave it. As the server stores them until
  // told.
  virtual void UseStreamQuality(const StreamQuality& quality) { (void)quality; }
  // The genres and years to keep to (none: every song). A source that cannot choose by them
  // (the web lookup) plays as ever.
  virtual void SetFilter(const SongFilter& filter) { (void)filter; }

  // Thread-safe: asks a Next() that is under way to give up soon (the program is closing
  // or the source is being replaced). The source is not used again afterwards.
  virtual void Cancel() {}
};
