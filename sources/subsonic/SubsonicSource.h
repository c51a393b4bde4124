#pragma once

#include "CloseSongs.h"
#include "SongSource.h"
#include "SongWeights.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QList>
#include <QPair>

#include <QDeadlineTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <vector>

class SongCache;
class TWinHttp;

// Random songs from a server that speaks the Subsonic API (Navidrome, Airsonic, Gonic,
// Supysonic...). `base` is where the server's rest/ lives (http or https, no user info).
// The first Next() pings the server to learn its API version and the way it takes the
// password: a salted token from API 1.13 on, the hex-encoded password before that or when
// the server refuses tokens (error 41). The password itself is never sent to a server that
// once took a token (remembered across runs), nor over plain http to another host than this
// machine unless the user allowed it. Songs come in batches of getRandomSongs; each song's
// media address is the authenticated stream address, which only the player receives.
//
// Without a user, `password` is an API key (OpenSubsonic's apiKeyAuthentication): the first
// Next() asks getOpenSubsonicExtensions whether the server takes keys, and every request then
// carries apiKey= instead of u, t, s and p. A key is as good as the password itself, so it
// travels as the password would: over https, to this machine, or where the user allowed it.
//
// Calls about songs (scrobbles, stars) go out on a thread and a connection of their own, so
// that a server slow to answer them never holds up a song change. A star the server does not
// take is kept (in the listener's store, across runs), shown on the song wherever the server
// hands it out, and sent again later.
class SubsonicSource : public SongSource {
 public:
  struct Options {
    // The settings file's allow-plain-password: the encoded password may go over plain http.
    bool allowPlainPassword = false;
    // Where servers that took a token are remembered (TokenServers); empty: for this
    // source's life only.
    QString tokenServers;
  };

  SubsonicSource(QUrl base, QString user, QString password, Options options);
  SubsonicSource(QUrl base, QString user, QString password)
      : SubsonicSource(std::move(base), std::move(user), std::move(password), Options()) {}
  ~SubsonicSource() override;

  // A batch whose songs are all banned is asked for again, at most kBannedAskedAgain times;
  // then the song change has found nothing, for the reason AllBanned().
  NextTrack Next() override;
  // The song by its id (getSong), with its stream address and cover made anew.
  NextTrack Again(const Track& track) override;
  std::string Identity() const override;
  QString Describe() const override;
  // Loves are the server's stars: a song comes loved when the server has it starred, and a
  // love stars or unstars it there (or, until the server takes it, as the listener asked).
  bool KeepsLoves() const override { return true; }
  bool MayAskAhead() const override { return true; }
  void Love(const Track& track, bool loved) override;
  void Started(const Track& track) override;
  void Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) override;
  void Cancel() override;
  void UseStore(ListenerStore* store) override;
  // The server scales the cover to the window's picture: sharp on a screen of any density.
  void UseCoverSize(const QSize& pixels) override;
  void SetLearning(bool on) override { learning_ = on; }
  // Sent on every stream address made from now on as maxBitRate and format, each left out
  // while it has its default.
  void UseStreamQuality(const StreamQuality& quality) override { quality_ = quality; }
  // getRandomSongs is asked for the genre (several: one a batch, in turn) and the years; the
  // songs it gives are checked against the filter too, for a server that ignores either.
  // Servers compare genres letter for letter: the server's own spellings of the filter's
  // genres are learned first (getGenres), so that "jazz" finds its "Jazz".
  void SetFilter(const SongFilter& filter) override;
  // The songs the server calls similar (getSimilarSongs2, else getSimilarSongs), or where it
  // answers neither with songs, random songs of the seed's genre and decade (getRandomSongs
  // with genre, fromYear and toYear); the closest to the seed first, by their weights.
  bool FindsCloseSongs() const override { return true; }
  NextTrack CloseTo(const Track& seed) override;
  // How many close songs are asked for at once.
  static constexpr int CloseSongsAsked = 50;
  // With the learning on, a batch is taken from this many songs the server offers, by their
  // weights (getRandomSongs is uniform).
  static constexpr int LearningBatchSize = 100;

  // Waits until the calls about songs asked so far are answered or given up, at most `ms`;
  // false when some are still under way.
  bool SideCallsDone(int ms);

  // Whether the password itself may go to `base`: over https, to this machine, or where the
  // user allowed plain http.
  static bool PasswordMayTravelTo(const QUrl& base, bool allowPlainPassword);

  // Pings the server as the first Next() does, and says how it answered; `detail` gets the
  // server's or the transport's words when it did not sign in. WrongKey: the server refused
  // the API key; NoKeys: it takes no API keys; KeysOnly: it takes no password, only keys.
  enum class PingResult { SignedIn, WrongPassword, Unreachable, NotSubsonic, Refused, WrongKey, NoKeys, KeysOnly };
  PingResult Ping(QString* detail = nullptr);
  // Whether the server lists apiKeyAuthentication among its OpenSubsonic extensions; none
  // when it cannot tell (a server without getOpenSubsonicExtensions, one out of reach).
  std::optional<bool> OffersApiKeys();
  // Signs in by API key: no user was given.
  bool ByKey() const { return user_.isEmpty(); }

  static constexpr int BatchSize = 20;
  // The largest replies taken: a getRandomSongs answer of BatchSize songs is a few KiB
  // (500 songs stay under 1 MiB); ping and scrobble answers are a few hundred bytes.
  static constexpr qint64 MaxBatchReplyBytes = 2 * 1024 * 1024;
  static constexpr qint64 MaxShortReplyBytes = 64 * 1024;
  // The side of the covers asked for (getCoverArt's size) until the window's is known.
  static constexpr int CoverSize = 120;
  // The first ping offers a token with this version; an older server answers with its own.
  static constexpr const char* TokenApiVersion = "1.13.0";
  // How long a song again waits for what the server knows of it now (getSong) before it
  // plays as it was kept; and how long a call about a song may take.
  static constexpr int AgainLimitMs = 3'000;
  static constexpr int SideCallLimitMs = 10'000;
  // A star the server did not take is sent again after this, doubling up to the longest.
  static constexpr int LoveRetryMs = 30'000;
  static constexpr int LongestLoveRetryMs = 30 * 60'000;
  // While offline the server is asked again after this, doubling up to the longest; each
  // try waits at most OfflineProbeLimitMs for it.
  static constexpr int OfflineRetryMs = 5'000;
  static constexpr int LongestOfflineRetryMs = 120'000;
  static constexpr int OfflineProbeLimitMs = 3'000;

  // Keeps the songs that play in `folder` (a folder per server and user under it) and plays
  // them while the server cannot be reached; until called none are kept, and the source
  // never plays offline. Called before the first Next().
  void KeepSongsIn(const std::filesystem::path& folder);
  // The clock the offline retries are paced by, in ms (a steady clock unless a test's own).
  void UseClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
  // Where the program keeps songs for offline play: $XDG_CACHE_HOME/tunewisp/offline
  // (~/.cache when the variable is unset or not absolute).
  static std::filesystem::path DefaultOfflineCache();
  // Whether songs come from the offline cache now (the server could not be reached).
  bool Offline() const { return offline_; }
  // The folder this server's songs are kept in, when any are.
  std::optional<std::filesystem::path> OfflineFolder() const;

 private:
  struct Song {
    QString id;
    QString title;
    QString artist;
    QString album;
    QString genre;
    int year = 0;  // 0: the server gave none
    QString coverArt;
    qint64 durationMs = -1;
    bool starred = false;
    SongGain gain;
    QByteArray coverBytes;  // a kept song's cover, as the database has it
  };
  // A song entry of the server's answers; none without an id.
  static std::optional<Song> SongOf(const QJsonObject& entry);
  // The song entries of a list in an answer: an array, or with some servers a lone object.
  static std::vector<Song> SongsIn(const QJsonValue& songs);
  static SongTraits TraitsOf(const Song& song);
  // The songs close to `seed`, in the order they are to come (close_).
  void FindCloseSongs(const Track& seed);
  // What a call of the API gave: the "subsonic-response" object, or why there is none.
  struct Reply {
    std::optional<QJsonObject> response;  // set when the server answered as a Subsonic server
    QString transportError;               // set when the request itself failed
    int errorCode = -1;                   // the server's error, when status is "failed"
    QString errorMessage;
    QString refusal;                      // set when the source would not sign in as asked
    bool Ok() const { return response && errorCode < 0; }
  };

  using Parameters = QList<QPair<QString, QString>>;
  // How the server is signed in to, as learned by the first ping.
  struct Auth {
    bool useToken = true;
    QString apiVersion;
    bool signIn = true;  // false: no credentials at all (getOpenSubsonicExtensions is public)
  };

  // The method's address with the authentication (a fresh salt each time) and the client's
  // parameters: it carries credentials.
  QUrl Address(const QString& method, const Parameters& parameters) const {
    return Address(method, parameters, Auth{useToken_, apiVersion_});
  }
  QUrl Address(const QString& method, const Parameters& parameters, const Auth& auth) const;
  // A GET on `http` of at most maxBytes and limitMs (0: the transport's own limits).
  QByteArray Get(TWinHttp& http, const QUrl& address, qint64 maxBytes, int limitMs, QString* error);
  QByteArray Get(const QUrl& address, qint64 maxBytes, QString* error) { return Get(*http_, address, maxBytes, 0, error); }
  Reply Call(const QString& method, const Parameters& parameters = {}, int limitMs = 0);
  Reply Call(TWinHttp& http, const QString& method, const Parameters& parameters, const Auth& auth, int limitMs);
  // Calls, switching to the encoded password for good when the server refuses the token.
  Reply CallWithFallback(const QString& method, const Parameters& parameters = {}, int limitMs = 0);
  // Why the password itself may not replace the token (or the API key go out), if it may not.
  std::optional<QString> PasswordRefusal() const;
  // getOpenSubsonicExtensions: unsigned first, as the extension asks; signed in by key where
  // the server wants a sign-in for it.
  Reply Extensions(int limitMs = 0);
  static bool ListsApiKeys(const Reply& reply);
  // The sign-in by API key: the list of extensions, then a ping with the key.
  Reply KeyHandshake(std::optional<QString>* refusal, int limitMs = 0);
  QString NoKeysText() const;
  QString KeysOnlyText() const;
  // The ping that learns the server's version and how it signs in; `refusal` says why the
  // password itself may not replace a token, when it may not.
  Reply Handshake(std::optional<QString>* refusal, int limitMs = 0);
  std::optional<QString> Connect(int limitMs = 0);
  std::optional<QString> Refill();
  // The genres getRandomSongs is asked for: the server's spellings of the filter's, once
  // getGenres answered; the filter's own before, or when the server lists no genres.
  const QStringList& GenresToAsk();
  // Leaves the listener's banned songs out of a new batch and spaces out its artists.
  void ArrangeBatch();
  QString Failure(const Reply& reply) const;
  // What went wrong, in the log's words (no song lookup failed: no "No songs:").
  QString Problem(const Reply& reply) const;
  QString HostPort() const;
  Track MakeTrack(const Song& song);
  void Scrobble(const QString& id, bool submission);

  // Offline play: the next song from the cache, drawn as a server batch is (bans, weights,
  // artists spaced); whether the server may be asked again now; the try that brings the
  // stream back to the server; the plays kept for it, sent once it answers.
  std::optional<Song> NextOffline();
  bool GoOffline(const QString& why);
  bool OfflineRetryDue() const;
  bool TryServerAgain(std::optional<QString>* failure);
  void SendOfflinePlays();
  void TakeScrobbleOutcomes();
  // A kept song's track; `unreachable`: played because the server cannot be reached (its
  // title says so, and its play waits for the server).
  Track MakeOfflineTrack(const Song& song, const std::filesystem::path& file, bool unreachable);
  void KeepForOffline(const Song& song, const Track& track);
  qint64 Now() const;

  // A call about a song, for the side thread.
  struct SideCall {
    QString method;
    Parameters parameters;
    QString what;  // for the log: "Scrobbling s1"
    Auth auth;
    bool love = false;  // a star or unstar, whose outcome comes back to the worker
    std::int64_t offlinePlay = 0;  // the store's row of an offline play, whose outcome comes back too
    bool loved = false;
    QString id;
  };
  struct LoveOutcome {
    QString id;
    bool loved = false;
    bool taken = false;
    QString problem;
  };
  // A star or unstar the server has not taken yet: what the listener asked, and when to send
  // it again.
  struct Unsent {
    bool loved = false;
    bool underWay = false;
    int failures = 0;
    QDeadlineTimer retry;
  };
  void Queue(SideCall call);
  void RunSideCalls();
  void SendLove(const QString& id, bool loved);
  // On the worker: the stars the side thread has answered, and those due to be sent again.
  void TakeLoveOutcomes();
  void RetryLoves();
  // The song as the listener left it: an unsent star counts.
  void MarkUnsent(Song& song) const;
  // Where an unsent star (or unstar) is kept across runs: a source of the store of its own.
  std::string UnsentKey(bool loved) const;

  QUrl base_;
  QString user_;
  QString password_;
  Options options_;
  std::unique_ptr<TWinHttp> http_;
  std::atomic<bool> cancelled_{false};
  // Set once this server took a token, from this run or an earlier one.
  bool tokenTaken_ = false;
  // Set when a sign-in by key found the server listing no apiKeyAuthentication.
  bool keysRefused_ = false;

  bool connected_ = false;
  bool useToken_ = true;
  QString apiVersion_ = QString::fromLatin1(TokenApiVersion);
  std::deque<Song> batch_;
  int coverSide_ = CoverSize;  // in device pixels: twice CoverSize on a 2x screen
  ListenerStore* store_ = nullptr;
  // What the plays taught (SongWeights), and the draw of a batch by it.
  bool learning_ = true;
  StreamQuality quality_;
  SongWeights weights_;
  std::mt19937 random_{std::random_device{}()};
  // Lengths the server gave for the songs handed out and not finished yet, by id.
  QHash<QString, qint64> durations_;
  std::map<QString, Unsent> unsent_;  // by song id; on the worker only
  SongFilter filter_;
  qsizetype genreTurn_ = 0;  // the filter's genre the next batch asks for
  std::optional<QStringList> genreSpellings_;  // as getGenres gave them, for this filter
  // The songs still to come close to the seed closeSeed_.
  std::string closeSeed_;
  std::deque<Song> close_;

  // The side thread: its connection, its queue, and the stars it has answered.
  std::unique_ptr<TWinHttp> sideHttp_;
  std::mutex sideMutex_;
  std::condition_variable sideWake_;
  std::deque<SideCall> sideQueue_;
  bool sideBusy_ = false;
  bool sideStop_ = false;
  std::vector<LoveOutcome> loveOutcomes_;
  std::vector<std::int64_t> offlinePlaysTaken_;  // rows the server took; guarded by sideMutex_

  // Offline play, on the worker.
  std::shared_ptr<SongCache> cache_;
  std::function<qint64()> clock_;
  bool offline_ = false;
  bool unreachable_ = false;  // the last call on http_ found no server at all
  int offlineRetryMs_ = OfflineRetryMs;
  qint64 offlineRetryAt_ = 0;
  std::deque<Song> offlineBatch_;
  QString lastOfflineId_;
  QHash<QString, qint64> startedAt_;  // wall clock, by id, of the songs playing from the cache
  std::set<std::int64_t> offlinePlaysUnderWay_;
  // What orders the kept songs for removal: when each was last handed out, and its star.
  struct KeptInfo {
    qint64 playedAtMs = 0;
    bool loved = false;
  };
  std::map<std::string, KeptInfo> keptInfo_;
  std::int64_t trimmedFor_ = -1;  // the limit the cache was last trimmed to
  void OrderRemovals();
  // Forgets the tags of the songs whose files went, but for the songs handed out last (their
  // streams may be under way).
  void ForgetGoneSongs();
  std::deque<std::string> handedOut_;  // the last few ids handed out, newest last
  int sinceForgetting_ = 0;
  std::thread sideThread_;  // started by the first call about a song
};
