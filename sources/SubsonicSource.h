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
// the server refuses tokens (error 41). Songs come in batches of getRandomSongs; each song's
// media address is the authenticated stream address, which only the player receives.
class SubsonicSource : public SongSource {
 public:
  SubsonicSource(QUrl base, QString user, QString password);
  ~SubsonicSource() override;

  NextTrack Next() override;
  std::string Identity() const override;
  void Started(const Track& track) override;
  void Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) override;
  void Cancel() override;

  // Pings the server as the first Next() does, and says how it answered; `detail` gets the
  // server's or the transport's words when it did not sign in.
  enum class PingResult { SignedIn, WrongPassword, Unreachable, NotSubsonic, Refused };
  PingResult Ping(QString* detail = nullptr);

  static constexpr int BatchSize = 20;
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
  };
  // What a call of the API gave: the "subsonic-response" object, or why there is none.
  struct Reply {
    std::optional<QJsonObject> response;  // set when the server answered as a Subsonic server
    QString transportError;               // set when the request itself failed
    int errorCode = -1;                   // the server's error, when status is "failed"
    QString errorMessage;
    bool ok() const { return response && errorCode < 0; }
  };

  using Parameters = QList<QPair<QString, QString>>;

  // The method's address with the authentication (a fresh salt each time) and the client's
  // parameters: it carries credentials.
  QUrl Address(const QString& method, const Parameters& parameters) const;
  QByteArray Get(const QUrl& address, QString* error);
  Reply Call(const QString& method, const Parameters& parameters = {});
  // Calls, switching to the encoded password for good when the server refuses the token.
  Reply CallWithFallback(const QString& method, const Parameters& parameters = {});
  Reply Handshake();
  std::optional<QString> Connect();
  std::optional<QString> Refill();
  QString Failure(const Reply& reply) const;
  QString HostPort() const;
  Track MakeTrack(const Song& song);
  void Scrobble(const QString& id, bool submission);

  QUrl base_;
  QString user_;
  QString password_;
  std::unique_ptr<TWinHttp> http_;
  std::atomic<bool> cancelled_{false};

  bool connected_ = false;
  bool useToken_ = true;
  QString apiVersion_ = QString::fromLatin1(TokenApiVersion);
  std::deque<Song> batch_;
  // Lengths the server gave for the songs handed out and not finished yet, by id.
  QHash<QString, qint64> durations_;
};
