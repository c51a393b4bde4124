#pragma once

#include "SongSource.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QList>
#include <QPair>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

class TWinHttp;

// Random songs from a server that speaks the Subsonic API (Navidrome, Airsonic, Gonic,
// Supysonic...). `base` is where the server's rest/ lives (http or https, no user info).
// The first Next() pings the server to learn its API version and the way it takes the
// password: a salted token from API 1.13 on, the hex-encoded password before that or when
// the server refuses tokens (error 41). The password itself is never sent to a server that
// once took a token (remembered across runs), nor over plain http to another host than this
// machine unless the user allowed it. Songs come in batches of getRandomSongs; each song's
// media address is the authenticated stream address, which only the player receives.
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
  // love stars or unstars it there.
  bool KeepsLoves() const override { return true; }
  bool MayAskAhead() const override { return true; }
  void Love(const Track& track, bool loved) override;
  void Started(const Track& track) override;
  void Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) override;
  void Cancel() override;
  void UseStore(ListenerStore* store) override { store_ = store; }

  // Whether the password itself may go to `base`: over https, to this machine, or where the
  // user allowed plain http.
  static bool PasswordMayTravelTo(const QUrl& base, bool allowPlainPassword);

  // Pings the server as the first Next() does, and says how it answered; `detail` gets the
  // server's or the transport's words when it did not sign in.
  enum class PingResult { SignedIn, WrongPassword, Unreachable, NotSubsonic, Refused };
  PingResult Ping(QString* detail = nullptr);

  static constexpr int BatchSize = 20;
  // The largest replies taken: a getRandomSongs answer of BatchSize songs is a few KiB
  // (500 songs stay under 1 MiB); ping and scrobble answers are a few hundred bytes.
  static constexpr qint64 MaxBatchReplyBytes = 2 * 1024 * 1024;
  static constexpr qint64 MaxShortReplyBytes = 64 * 1024;
  static constexpr int CoverSize = 120;
  // The first ping offers a token with this version; an older server answers with its own.
  static constexpr const char* TokenApiVersion = "1.13.0";

 private:
  struct Song {
    QString id;
    QString title;
    QString artist;
    QString coverArt;
    qint64 durationMs = -1;
    bool starred = false;
    SongGain gain;
  };
  // A song entry of the server's answers; none without an id.
  static std::optional<Song> SongOf(const QJsonObject& entry);
  // What a call of the API gave: the "subsonic-response" object, or why there is none.
  struct Reply {
    std::optional<QJsonObject> response;  // set when the server answered as a Subsonic server
    QString transportError;               // set when the request itself failed
    int errorCode = -1;                   // the server's error, when status is "failed"
    QString errorMessage;
    QString refusal;                      // set when the source would not sign in as asked
    bool ok() const { return response && errorCode < 0; }
  };

  using Parameters = QList<QPair<QString, QString>>;

  // The method's address with the authentication (a fresh salt each time) and the client's
  // parameters: it carries credentials.
  QUrl Address(const QString& method, const Parameters& parameters) const;
  // A GET of at most maxBytes (0: the transport's own limit).
  QByteArray Get(const QUrl& address, qint64 maxBytes, QString* error);
  Reply Call(const QString& method, const Parameters& parameters = {});
  // Calls, switching to the encoded password for good when the server refuses the token.
  Reply CallWithFallback(const QString& method, const Parameters& parameters = {});
  // Why the password itself may not replace the token, if it may not.
  std::optional<QString> PasswordRefusal() const;
  // The ping that learns the server's version and how it signs in; `refusal` says why the
  // password itself may not replace a token, when it may not.
  Reply Handshake(std::optional<QString>* refusal);
  std::optional<QString> Connect();
  std::optional<QString> Refill();
  // Leaves the listener's banned songs out of a new batch and spaces out its artists.
  void ArrangeBatch();
  QString Failure(const Reply& reply) const;
  QString HostPort() const;
  Track MakeTrack(const Song& song);
  void Scrobble(const QString& id, bool submission);
  // Calls `method` about a song once connected; false (logged as `what`) when it failed.
  bool CallAbout(const QString& method, const Parameters& parameters, const char* what, Reply* reply = nullptr);

  QUrl base_;
  QString user_;
  QString password_;
  Options options_;
  std::unique_ptr<TWinHttp> http_;
  std::atomic<bool> cancelled_{false};
  // Set once this server took a token, from this run or an earlier one.
  bool tokenTaken_ = false;

  bool connected_ = false;
  bool useToken_ = true;
  QString apiVersion_ = QString::fromLatin1(TokenApiVersion);
  std::deque<Song> batch_;
  ListenerStore* store_ = nullptr;
  // Lengths the server gave for the songs handed out and not finished yet, by id.
  QHash<QString, qint64> durations_;
};
