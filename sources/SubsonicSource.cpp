/*
 * Plays random songs from a Subsonic server and reports plays back to it. Next() signs in with a
 * ping when not connected, refills the batch when it is empty, and turns one song of it into a
 * track with a signed stream address and its cover. The ping also settles the API version and
 * whether tokens or the encoded password are sent, which all later addresses rely on. Started()
 * and Finished() send scrobbles over the same connection. Cancel() sets a flag that is checked
 * around the requests, so that a cancelled call ends without a failure message.
 */
#include "SubsonicSource.h"

#include "ProgramUserAgent.h"
#include "Redact.h"
#include "SourceLog.h"
#include "utWinHttp.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QVersionNumber>

namespace {

const QString kClient = QStringLiteral("Tunewisp");
constexpr int kSubsonicErrorWrongCredentials = 40;
constexpr int kSubsonicErrorNoTokens = 41;
constexpr qint64 kScrobbleAfterMs = 4 * 60 * 1000;
// Lengths kept for songs handed out but never finished (a source replaced mid-batch).
constexpr qsizetype kMaxRememberedDurations = 200;

// Judges by the host's text alone, with no name lookup. The constructor uses it to leave out the
// clear-text warning where the traffic stays on this machine.
bool IsLoopback(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
      host.endsWith(QStringLiteral(".localhost"), Qt::CaseInsensitive))
    return true;
  // 127.0.0.0/8 and ::1, written as the address itself (Qt's QHostAddress is in QtNetwork).
  static const QRegularExpression ipv4Loopback(QStringLiteral(R"(^127(\.\d{1,3}){3}$)"));
  return ipv4Loopback.match(host).hasMatch() || host == QStringLiteral("::1") ||
         host.compare(QStringLiteral("0:0:0:0:0:0:0:1"), Qt::CaseInsensitive) == 0;
}

// Eight bytes from the system's generator, written as 16 hex digits, so the salt needs no escaping
// in a query.
QString FreshSalt() {
  quint32 words[2];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// Subsonic servers send ids as strings; a few send numbers.
QString IdText(const QJsonValue& value) {
  // The number 42 becomes "42"; a value of another type gives an empty text, which Refill() and
  // MakeTrack() treat as no id.
  if (value.isString()) return value.toString();
  if (value.isDouble()) return QString::number(value.toInteger());
  return {};
}

// Gives the object inside the "subsonic-response" wrapper, whether it reports success or an error;
// no value means the body is something else. MakeTrack() relies on this to tell an error answer
// from picture bytes.
std::optional<QJsonObject> SubsonicResponse(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue response = document.object().value(QStringLiteral("subsonic-response"));
  if (!response.isObject()) return std::nullopt;
  return response.toObject();
}

}  // namespace

SubsonicSource::SubsonicSource(QUrl base, QString user, QString password)
    : base_(std::move(base)),
      user_(std::move(user)),
      password_(std::move(password)),
      http_(std::make_unique<TWinHttp>(nullptr)) {
  http_->Request()->UserAgent = ProgramUserAgent();
  http_->Request()->Accept = "application/json, image/*;q=0.9, */*;q=0.5";
  if (base_.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0 &&
      !IsLoopback(base_.host())) {
    // Shared by all sources of the process: exchange() returns the former value, so only the first
    // source to get here warns, even if two are made at once.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      qCWarning(lcSource).noquote()
          << "The password for" << user_ << "travels in the clear to" << HostPort()
          << "(plain http; use https where the server offers it)";
  }
}

SubsonicSource::~SubsonicSource() = default;

// The server as messages name it, without user or path. The port is filled in from the scheme when
// the address has none, and an IPv6 host gets brackets: "::1" over https reads "[::1]:443".
QString SubsonicSource::HostPort() const {
  const int port = base_.port(base_.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
  const QString host = base_.host().contains(u':') ? u'[' + base_.host() + u']' : base_.host();
  return host + u':' + QString::number(port);
}

QUrl SubsonicSource::Address(const QString& method, const Parameters& parameters) const {
  QUrl address = base_;
  // The credentials go in the query only, never as user info or in a leftover fragment.
  address.setUserInfo({});
  address.setFragment({});
  QString path = address.path();
  while (path.endsWith(u'/')) path.chop(1);
  address.setPath(path + QStringLiteral("/rest/") + method + QStringLiteral(".view"));

  Parameters all = parameters;
  all.append({QStringLiteral("u"), user_});
  if (useToken_) {
    // A new salt for each address, so two addresses for the same song differ and cannot be
    // compared to tell whether they name the same one.
    const QString salt = FreshSalt();
    const QByteArray token =
        QCryptographicHash::hash((password_ + salt).toUtf8(), QCryptographicHash::Md5).toHex();
    all.append({QStringLiteral("t"), QString::fromLatin1(token)});
    all.append({QStringLiteral("s"), salt});
  } else {
    // Hex is an encoding, not encryption: "abc" is sent as enc:616263.
    all.append({QStringLiteral("p"), QStringLiteral("enc:") + QString::fromLatin1(password_.toUtf8().toHex())});
  }
  all.append({QStringLiteral("v"), apiVersion_});
  all.append({QStringLiteral("c"), kClient});
  all.append({QStringLiteral("f"), QStringLiteral("json")});

  // Every value percent-encoded, '+' included: servers read a bare '+' as a space.
  QStringList query;
  for (const auto& [name, value] : all)
    query.append(name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
  address.setQuery(query.join(u'&'), QUrl::StrictMode);
  return address;
}

// Overwrites `error` each time, leaving it empty on success. The HTTP error is redacted because it
// may quote the address with its credentials.
QByteArray SubsonicSource::Get(const QUrl& address, QString* error) {
  const std::string body = http_->GetString(address.toEncoded().toStdString());
  *error = QString::fromStdString(Redacted(http_->LastError()));
  // A cancelled request may end without an error of its own; naming one here keeps its body from
  // being read as an answer.
  if (error->isEmpty() && cancelled_) *error = QStringLiteral("cancelled");
  return QByteArray::fromStdString(body);
}

// Leaves one of four outcomes in the reply: a transport error, no response (the body was not
// Subsonic's), a response with an error code and message, or a good response. Failure() and Ping()
// tell them apart in that order.
SubsonicSource::Reply SubsonicSource::Call(const QString& method, const Parameters& parameters) {
  // Failures are logged by the callers, once they know which of them matter (an old
  // server's answer to the first ping does not).
  Reply reply;
  const QByteArray body = Get(Address(method, parameters), &reply.transportError);
  if (!reply.transportError.isEmpty()) {
    qCDebug(lcSource).noquote() << method << "at" << HostPort() << "failed:" << reply.transportError;
    return reply;
  }
  reply.response = SubsonicResponse(body);
  if (!reply.response) {
    qCDebug(lcSource).noquote() << method << "at" << HostPort() << "gave an answer that is not a Subsonic server's";
    return reply;
  }
  if (reply.response->value(QStringLiteral("status")).toString() != QStringLiteral("ok")) {
    const QJsonObject error = reply.response->value(QStringLiteral("error")).toObject();
    reply.errorCode = error.value(QStringLiteral("code")).toInt(0);
    reply.errorMessage = Redacted(error.value(QStringLiteral("message")).toString());
    qCDebug(lcSource).noquote() << method << "at" << HostPort() << "answered error" << reply.errorCode
                                  << reply.errorMessage;
  }
  return reply;
}

// For calls after the handshake. On error 41 it turns tokens off for later addresses too, then
// repeats the call once; the second Call() builds its address anew and so sends the encoded
// password.
SubsonicSource::Reply SubsonicSource::CallWithFallback(const QString& method, const Parameters& parameters) {
  Reply reply = Call(method, parameters);
  if (useToken_ && reply.errorCode == kSubsonicErrorNoTokens && !cancelled_) {
    qCInfo(lcSource).noquote() << HostPort() << "takes no token; sending the encoded password instead";
    useToken_ = false;
    reply = Call(method, parameters);
  }
  return reply;
}

QString SubsonicSource::Failure(const Reply& reply) const {
  // The transport error must be tested first, since the response is missing then too and the next
  // line would blame the server's answer. The error code means something only once there is a
  // response.
  if (!reply.transportError.isEmpty())
    return QCoreApplication::translate("SongSource", "No songs: cannot reach %1 (%2)").arg(HostPort(), reply.transportError);
  if (!reply.response) return QCoreApplication::translate("SongSource", "No songs: %1 does not answer as a Subsonic server").arg(HostPort());
  if (reply.errorCode == kSubsonicErrorWrongCredentials)
    return QCoreApplication::translate("SongSource", "No songs: the server refused the password for %1").arg(user_);
  return QCoreApplication::translate("SongSource", "No songs: the server says \"%1\" (error %2)").arg(reply.errorMessage, QString::number(reply.errorCode));
}

// No value means success. A cancelled attempt returns an empty text, which still counts as a
// failure, so callers test for a value and check cancelled_ before they report it.
std::optional<QString> SubsonicSource::Connect() {
  const Reply reply = Handshake();
  if (!reply.ok()) return cancelled_ ? QString() : Failure(reply);
  return std::nullopt;
}

SubsonicSource::PingResult SubsonicSource::Ping(QString* detail) {
  const Reply reply = Handshake();
  if (detail != nullptr) *detail = reply.ok() ? QString() : reply.transportError.isEmpty() ? reply.errorMessage : reply.transportError;
  if (reply.ok()) return PingResult::SignedIn;
  if (!reply.transportError.isEmpty()) return PingResult::Unreachable;
  if (!reply.response) return PingResult::NotSubsonic;
  if (reply.errorCode == kSubsonicErrorWrongCredentials) return PingResult::WrongPassword;
  return PingResult::Refused;
}

// Pings once with the current way of signing in, and a second time with the encoded password if
// the answer shows that tokens will not work. Only the last reply decides connected_.
SubsonicSource::Reply SubsonicSource::Handshake() {
  Reply reply = Call(QStringLiteral("ping"));
  if (reply.response) {
    const QString version = reply.response->value(QStringLiteral("version")).toString();
    // Stored before the second ping, since Address() sends this version with every request; an old
    // server may refuse a newer one.
    if (!version.isEmpty()) apiVersion_ = version;
    // Servers before 1.13 know no tokens and say so in their own ways (error 10, 30 or 40).
    const bool oldServer =
        !version.isEmpty() && QVersionNumber::fromString(version) < QVersionNumber(1, 13);
    // The version decides before the error code does: a server at 1.12.0 gets the password
    // whatever it answered, while one at 1.16.1 keeps tokens unless it answers 41.
    if (oldServer || reply.errorCode == kSubsonicErrorNoTokens) {
      useToken_ = false;
      if (cancelled_) return reply;
      reply = Call(QStringLiteral("ping"));
    }
  }
  connected_ = reply.ok();
  return reply;
}

// Appends to batch_, which Next() has found empty. A server that answers with an error stays
// connected, so the next attempt asks for songs again without a ping.
std::optional<QString> SubsonicSource::Refill() {
  const Reply reply = CallWithFallback(QStringLiteral("getRandomSongs"),
                                       {{QStringLiteral("size"), QString::number(BatchSize)}});
  if (!reply.ok()) {
    // The next attempt starts over with a ping: the server may have come back as another.
    if (!reply.response) connected_ = false;
    return Failure(reply);
  }
  const QJsonValue songs =
      reply.response->value(QStringLiteral("randomSongs")).toObject().value(QStringLiteral("song"));
  // A list, or with some servers a lone object for a single song.
  const QJsonArray list = songs.isArray() ? songs.toArray() : QJsonArray{songs};
  for (const QJsonValue& value : list) {
    const QJsonObject entry = value.toObject();
    Song song;
    song.id = IdText(entry.value(QStringLiteral("id")));
    // A song without an id can be neither streamed nor scrobbled. An answer with no "song" at all
    // also ends here: it becomes a list of one empty entry, is skipped, and leaves the batch empty
    // for the check below.
    if (song.id.isEmpty()) continue;
    song.title = entry.value(QStringLiteral("title")).toString();
    song.artist = entry.value(QStringLiteral("artist")).toString();
    song.coverArt = IdText(entry.value(QStringLiteral("coverArt")));
    const int seconds = entry.value(QStringLiteral("duration")).toInt(-1);
    // A missing or zero length leaves durationMs at its default. The cast comes before the
    // multiplication so that a large number of seconds cannot overflow an int.
    if (seconds > 0) song.durationMs = qint64(seconds) * 1000;
    batch_.push_back(std::move(song));
  }
  if (batch_.empty()) {
    return QCoreApplication::translate("SongSource", "No songs on %1").arg(HostPort());
  }
  return std::nullopt;
}

// Fetches the cover before it returns, so it takes as long as that request. A cover that fails is
// only logged: the track keeps its placeholder and can still be played.
Track SubsonicSource::MakeTrack(const Song& song) {
  Track track;
  track.name = song.title.toStdString();
  track.artist = song.artist.toStdString();
  track.id = song.id.toStdString();
  track.media = Address(QStringLiteral("stream"), {{QStringLiteral("id"), song.id}}).toEncoded().toStdString();
  track.local = false;
  track.cover = Track::Cover::Placeholder;
  if (!song.coverArt.isEmpty()) {
    QString error;
    const QByteArray bytes = Get(Address(QStringLiteral("getCoverArt"),
                                         {{QStringLiteral("id"), song.coverArt},
                                          {QStringLiteral("size"), QString::number(CoverSize)}}),
                                 &error);
    // A server that has no picture after all answers with a JSON error.
    if (!error.isEmpty()) {
      qCWarning(lcSource).noquote() << "getCoverArt at" << HostPort() << "failed:" << error;
    } else if (bytes.isEmpty() || SubsonicResponse(bytes)) {
      qCWarning(lcSource).noquote() << "getCoverArt at" << HostPort() << "gave no picture for"
                                      << song.coverArt;
    } else {
      track.cover = Track::Cover::Picture;
      track.coverBytes = bytes;
    }
  }
  // Cleared as a whole before the new length goes in, so the newest is always kept. A song whose
  // length was lost this way falls back on what Finished() is given.
  if (durations_.size() >= kMaxRememberedDurations) durations_.clear();
  if (song.durationMs > 0) durations_.insert(song.id, song.durationMs);
  return track;
}

std::string SubsonicSource::Identity() const {
  // The server's address without any credentials, and whose library it is.
  QUrl server = base_.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
  return "subsonic:" + server.toString(QUrl::FullyEncoded).toStdString() + "#" + user_.toStdString();
}

// A result with neither a track found nor a reason means the source was cancelled. Connecting
// comes before refilling, as the ping settles how requests are signed; a batch left over from
// before needs no new request for songs.
NextTrack SubsonicSource::Next() {
  NextTrack result;
  if (cancelled_) return result;
  std::optional<QString> failure;
  if (!connected_) failure = Connect();
  if (!failure && batch_.empty()) failure = Refill();
  if (failure) {
    if (!cancelled_) {
      result.reason = *failure;
      qCWarning(lcSource).noquote() << result.reason;
    }
    return result;
  }
  if (cancelled_) return result;
  // Copied, because pop_front() destroys the element that front() refers to.
  const Song song = batch_.front();
  batch_.pop_front();
  result.track = MakeTrack(song);
  // A cancel during the cover request leaves the track filled in but not found, so it is not to be
  // played.
  result.found = !cancelled_;
  return result;
}

// Started() sends submission=false to say that the song is playing now, Finished() sends true to
// count it as played.
void SubsonicSource::Scrobble(const QString& id, bool submission) {
  if (cancelled_ || id.isEmpty()) return;
  // Without a ping the server's version and its way with passwords are unknown.
  if (!connected_) {
    if (const auto failure = Connect()) {
      if (!cancelled_) qCWarning(lcSource).noquote() << "Scrobbling" << id << "failed:" << *failure;
      return;
    }
  }
  const Reply reply = CallWithFallback(
      QStringLiteral("scrobble"),
      {{QStringLiteral("id"), id},
       {QStringLiteral("submission"), submission ? QStringLiteral("true") : QStringLiteral("false")}});
  // A lost scrobble changes nothing for the listener: logged, not reported.
  if (!reply.ok() && !cancelled_)
    qCWarning(lcSource).noquote() << "Scrobbling" << id << "failed:" << Failure(reply);
}

void SubsonicSource::Started(const Track& track) { Scrobble(QString::fromStdString(track.id), false); }

void SubsonicSource::Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) {
  (void)reachedEnd;  // a song left early counts too once enough of it played
  const QString id = QString::fromStdString(track.id);
  // The length passed in wins over the one the server listed; with neither, -1 leaves only the
  // four-minute rule below.
  const qint64 length = durationMs > 0 ? durationMs : durations_.value(id, -1);
  // Dropped whether or not the play counts, as the song is over and its entry would only fill the
  // table.
  durations_.remove(id);
  // Half the song or four minutes, whichever comes first: a song of 180000 ms counts from 90000
  // ms, one of 600000 ms from 240000 ms. Doubling the played time avoids rounding an odd length.
  if (playedMs >= kScrobbleAfterMs || (length > 0 && playedMs * 2 >= length)) Scrobble(id, true);
}

void SubsonicSource::Cancel() {
  // Set before the abort, so that the request it ends already finds the flag and its failure is
  // not reported. Nothing here clears it again: a cancelled source hands out no more songs.
  cancelled_ = true;
  http_->Abort();
}
