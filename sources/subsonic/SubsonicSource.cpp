#include "SubsonicSource.h"

#include "SpacedOrder.h"

#include "SongCache.h"
#include "StreamKeeping.h"

#include "ProgramUserAgent.h"
#include "Redact.h"
#include "SourceLog.h"
#include "TokenServers.h"
#include "utWinHttp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>
#include <QVersionNumber>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <string_view>

namespace {

const QString kClient = QStringLiteral("Tunewisp");
constexpr int kSubsonicErrorWrongCredentials = 40;
constexpr int kSubsonicErrorNoTokens = 41;
// OpenSubsonic's: this way of signing in is not taken; the API key is not valid.
constexpr int kSubsonicErrorMechanismRefused = 42;
constexpr int kSubsonicErrorBadKey = 44;
constexpr qint64 kScrobbleAfterMs = 4 * 60 * 1000;
// Lengths kept for songs handed out but never finished (a source replaced mid-batch).
constexpr qsizetype kMaxRememberedDurations = 200;
// Calls about songs waiting for the side thread; past this the oldest scrobble is dropped.
constexpr std::size_t kMaxQueuedSideCalls = 64;
// The tags of songs whose files went (left early, removed for room) are forgotten every so
// many songs, but for the last few handed out, whose streams may still be under way.
constexpr int kForgetEvery = 50;
constexpr std::size_t kStillStreaming = 4;
// How long a source that goes gives its last calls about songs to go out.
constexpr int kLastSideCallsMs = 2'000;

bool IsLoopback(const QString& host) {
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 ||
      host.endsWith(QStringLiteral(".localhost"), Qt::CaseInsensitive))
    return true;
  // 127.0.0.0/8 and ::1, written as the address itself (Qt's QHostAddress is in QtNetwork).
  static const QRegularExpression ipv4Loopback(QStringLiteral(R"(^127(\.\d{1,3}){3}$)"));
  return ipv4Loopback.match(host).hasMatch() || host == QStringLiteral("::1") ||
         host.compare(QStringLiteral("0:0:0:0:0:0:0:1"), Qt::CaseInsensitive) == 0;
}

QString FreshSalt() {
  quint32 words[2];
  QRandomGenerator::system()->fillRange(words);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// Subsonic servers send ids as strings; a few send numbers.
QString IdText(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isDouble()) return QString::number(value.toInteger());
  return {};
}

// The reply with every bare NaN, Infinity and -Infinity outside a string written as null:
// servers written in Python send them for a value they could not measure, and one of them
// would make QJsonDocument refuse the whole reply.
QByteArray WithoutBareNonNumbers(const QByteArray& body) {
  static constexpr std::string_view kTokens[] = {"-Infinity", "Infinity", "NaN"};
  QByteArray out;
  out.reserve(body.size());
  bool inString = false;
  for (qsizetype i = 0; i < body.size();) {
    const char c = body[i];
    if (inString) {
      out.append(c);
      if (c == '\\' && i + 1 < body.size()) out.append(body[++i]);
      else if (c == '"') inString = false;
      ++i;
      continue;
    }
    if (c == '"') inString = true;
    bool replaced = false;
    for (const std::string_view token : kTokens) {
      const auto length = qsizetype(token.size());
      if (QByteArrayView(body).sliced(i).startsWith(QByteArrayView(token.data(), length)) &&
          (i + length == body.size() || !std::isalnum(static_cast<unsigned char>(body[i + length])))) {
        out.append("null");
        i += length;
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    out.append(c);
    ++i;
  }
  return out;
}

std::optional<QJsonObject> SubsonicResponse(const QByteArray& body) {
  QJsonParseError error{};
  QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError) document = QJsonDocument::fromJson(WithoutBareNonNumbers(body), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonValue response = document.object().value(QStringLiteral("subsonic-response"));
  if (!response.isObject()) return std::nullopt;
  return response.toObject();
}

// An OpenSubsonic song entry's "replayGain" object; values out of any sensible range (a
// peak of 0 for "not measured") are left out.
SongGain GainOf(const QJsonValue& value) {
  SongGain gain;
  const QJsonObject object = value.toObject();
  const auto number = [&object](const char* key, double lowest, double highest) -> std::optional<double> {
    const QJsonValue field = object.value(QLatin1String(key));
    if (!field.isDouble()) return std::nullopt;
    const double x = field.toDouble();
    if (!(x >= lowest && x <= highest)) return std::nullopt;
    return x;
  };
  constexpr double kGainRange = 60.0;  // dB either way
  constexpr double kLowestPeak = 1e-6;
  constexpr double kHighestPeak = 10.0;
  gain.trackGain = number("trackGain", -kGainRange, kGainRange);
  gain.albumGain = number("albumGain", -kGainRange, kGainRange);
  gain.trackPeak = number("trackPeak", kLowestPeak, kHighestPeak);
  gain.albumPeak = number("albumPeak", kLowestPeak, kHighestPeak);
  gain.baseGain = number("baseGain", -kGainRange, kGainRange);
  gain.fallbackGain = number("fallbackGain", -kGainRange, kGainRange);
  return gain;
}

}  // namespace

SubsonicSource::SubsonicSource(QUrl base, QString user, QString password, Options options)
    : base_(std::move(base)),
      user_(std::move(user)),
      password_(std::move(password)),
      options_(std::move(options)),
      http_(std::make_unique<TWinHttp>(nullptr)),
      sideHttp_(std::make_unique<TWinHttp>(nullptr)) {
  for (TWinHttp* http : {http_.get(), sideHttp_.get()}) {
    http->Request()->UserAgent = ProgramUserAgent();
    http->Request()->Accept = "application/json, image/*;q=0.9, */*;q=0.5";
  }
  if (base_.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0 &&
      !IsLoopback(base_.host())) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
      qCWarning(lcSource).noquote()
          << (ByKey() ? QStringLiteral("The API key") : QStringLiteral("The password for ") + user_)
          << "travels in the clear to" << HostPort() << "(plain http; use https where the server offers it)";
  }
}

SubsonicSource::~SubsonicSource() {
  // A scrobble of the song just over still goes out, unless the program is quitting.
  if (!cancelled_) SideCallsDone(kLastSideCallsMs);
  {
    const std::lock_guard lock(sideMutex_);
    sideStop_ = true;
  }
  sideHttp_->Cancel();
  sideWake_.notify_all();
  if (sideThread_.joinable()) sideThread_.join();
}

QString SubsonicSource::HostPort() const {
  const int port = base_.port(base_.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
  const QString host = base_.host().contains(u':') ? u'[' + base_.host() + u']' : base_.host();
  return host + u':' + QString::number(port);
}

QUrl SubsonicSource::Address(const QString& method, const Parameters& parameters, const Auth& auth) const {
  QUrl address = base_;
  // The credentials go in the query only, never as user info or in a leftover fragment.
  address.setUserInfo({});
  address.setFragment({});
  QString path = address.path();
  while (path.endsWith(u'/')) path.chop(1);
  address.setPath(path + QStringLiteral("/rest/") + method + QStringLiteral(".view"));

  Parameters all = parameters;
  if (!auth.signIn) {
    // Nothing that signs in.
  } else if (ByKey()) {
    // The extension forbids a user beside the key (error 43).
    all.append({QStringLiteral("apiKey"), password_});
  } else if (auth.useToken) {
    const QString salt = FreshSalt();
    const QByteArray token =
        QCryptographicHash::hash((password_ + salt).toUtf8(), QCryptographicHash::Md5).toHex();
    all.append({QStringLiteral("u"), user_});
    all.append({QStringLiteral("t"), QString::fromLatin1(token)});
    all.append({QStringLiteral("s"), salt});
  } else {
    all.append({QStringLiteral("u"), user_});
    all.append({QStringLiteral("p"), QStringLiteral("enc:") + QString::fromLatin1(password_.toUtf8().toHex())});
  }
  all.append({QStringLiteral("v"), auth.apiVersion});
  all.append({QStringLiteral("c"), kClient});
  all.append({QStringLiteral("f"), QStringLiteral("json")});

  // Every value percent-encoded, '+' included: servers read a bare '+' as a space.
  QStringList query;
  for (const auto& [name, value] : all)
    query.append(name + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(value)));
  address.setQuery(query.join(u'&'), QUrl::StrictMode);
  return address;
}

bool SubsonicSource::PasswordMayTravelTo(const QUrl& base, bool allowPlainPassword) {
  return allowPlainPassword || base.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) != 0 ||
         IsLoopback(base.host());
}

QByteArray SubsonicSource::Get(TWinHttp& http, const QUrl& address, qint64 maxBytes, int limitMs, QString* error) {
  try {
    http.setMaxResponseBytes(maxBytes);
    http.setTimeLimitMs(limitMs);
  } catch (const std::exception& failure) {
    *error = QString::fromUtf8(failure.what());
    return {};
  }
  const std::string body = http.GetString(address.toEncoded().toStdString());
  *error = QString::fromStdString(Redacted(http.LastError()));
  if (error->isEmpty() && cancelled_) *error = QStringLiteral("cancelled");
  return QByteArray::fromStdString(body);
}

SubsonicSource::Reply SubsonicSource::Call(const QString& method, const Parameters& parameters, int limitMs) {
  return Call(*http_, method, parameters, Auth{useToken_, apiVersion_}, limitMs);
}

SubsonicSource::Reply SubsonicSource::Call(TWinHttp& http, const QString& method, const Parameters& parameters,
                                           const Auth& auth, int limitMs) {
  // Failures are logged by the callers, once they know which of them matter (an old
  // server's answer to the first ping does not).
  Reply reply;
  const qint64 maxBytes = method == QLatin1String("getRandomSongs") || method == QLatin1String("getGenres") ||
                                 method.startsWith(QLatin1String("getSimilarSongs"))
                             ? MaxBatchReplyBytes
                             : MaxShortReplyBytes;
  const QByteArray body = Get(http, Address(method, parameters, auth), maxBytes, limitMs, &reply.transportError);
  // No answer at all (refused, a time-out, no such name, TLS): not a server that refused.
  if (&http == http_.get()) unreachable_ = !reply.transportError.isEmpty() && http.LastStatus() == 0 && !cancelled_;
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

SubsonicSource::Reply SubsonicSource::CallWithFallback(const QString& method, const Parameters& parameters,
                                                       int limitMs) {
  Reply reply = Call(method, parameters, limitMs);
  if (!ByKey() && useToken_ && reply.errorCode == kSubsonicErrorNoTokens && !cancelled_) {
    if (const auto refusal = PasswordRefusal()) {
      reply.refusal = *refusal;
      return reply;
    }
    qCInfo(lcSource).noquote() << HostPort() << "takes no token; sending the encoded password instead";
    useToken_ = false;
    reply = Call(method, parameters, limitMs);
  }
  return reply;
}

QString SubsonicSource::Failure(const Reply& reply) const {
  if (!reply.refusal.isEmpty()) return reply.refusal;
  if (!reply.transportError.isEmpty())
    return QCoreApplication::translate("SongSource", "No songs: cannot reach %1 (%2)").arg(HostPort(), reply.transportError);
  if (!reply.response) return QCoreApplication::translate("SongSource", "No songs: %1 does not answer as a Subsonic server").arg(HostPort());
  if (reply.errorCode == kSubsonicErrorBadKey || (ByKey() && reply.errorCode == kSubsonicErrorWrongCredentials))
    return QCoreApplication::translate("SongSource", "No songs: the server refused the API key");
  if (reply.errorCode == kSubsonicErrorMechanismRefused) return ByKey() ? NoKeysText() : KeysOnlyText();
  if (reply.errorCode == kSubsonicErrorWrongCredentials)
    return QCoreApplication::translate("SongSource", "No songs: the server refused the password for %1").arg(user_);
  return QCoreApplication::translate("SongSource", "No songs: the server says \"%1\" (error %2)").arg(reply.errorMessage, QString::number(reply.errorCode));
}

QString SubsonicSource::Problem(const Reply& reply) const {
  if (!reply.refusal.isEmpty()) return reply.refusal;
  if (!reply.transportError.isEmpty()) return QStringLiteral("cannot reach %1 (%2)").arg(HostPort(), reply.transportError);
  if (!reply.response) return QStringLiteral("%1 does not answer as a Subsonic server").arg(HostPort());
  if (reply.errorCode == kSubsonicErrorBadKey || (ByKey() && reply.errorCode == kSubsonicErrorWrongCredentials))
    return QStringLiteral("the server refused the API key");
  if (reply.errorCode == kSubsonicErrorMechanismRefused)
    return ByKey() ? QStringLiteral("%1 takes no API key (error 42)").arg(HostPort())
                   : QStringLiteral("%1 takes no password, only an API key (error 42)").arg(HostPort());
  if (reply.errorCode == kSubsonicErrorWrongCredentials)
    return QStringLiteral("the server refused the password for %1").arg(user_);
  return QStringLiteral("the server says \"%1\" (error %2)").arg(reply.errorMessage, QString::number(reply.errorCode));
}

QString SubsonicSource::NoKeysText() const {
  return QCoreApplication::translate("SongSource", "No songs: %1 takes no API key; name your user in the address "
                                     "(subsonic+https://USER@HOST) to sign in with a password").arg(HostPort());
}

QString SubsonicSource::KeysOnlyText() const {
  return QCoreApplication::translate("SongSource", "No songs: %1 takes no password, only an API key; give the key "
                                     "in Settings… (an address without USER@)").arg(HostPort());
}

std::optional<QString> SubsonicSource::PasswordRefusal() const {
  if (ByKey()) {
    if (PasswordMayTravelTo(base_, options_.allowPlainPassword)) return std::nullopt;
    return QCoreApplication::translate("SongSource", "No songs: the API key would go to %1 over plain http; not sent "
                                       "(allow-plain-password=true in the settings allows it)").arg(HostPort());
  }
  // A server that took a token has no need of the password itself: one that asks for it
  // now may be another server in its place, after the password.
  if (tokenTaken_)
    return QCoreApplication::translate("SongSource", "No songs: %1 took a token before and now asks for the password itself; "
                                       "it is not sent").arg(HostPort());
  if (!PasswordMayTravelTo(base_, options_.allowPlainPassword))
    return QCoreApplication::translate("SongSource", "No songs: %1 asks for the password over plain http; not sent "
                                       "(allow-plain-password=true in the settings allows it)").arg(HostPort());
  return std::nullopt;
}

std::optional<QString> SubsonicSource::Connect(int limitMs) {
  std::optional<QString> refusal;
  const Reply reply = Handshake(&refusal, limitMs);
  if (refusal) return refusal;
  if (!reply.Ok()) return Failure(reply);
  return std::nullopt;
}

SubsonicSource::PingResult SubsonicSource::Ping(QString* detail) {
  std::optional<QString> refusal;
  const Reply reply = Handshake(&refusal);
  if (refusal) {
    if (detail != nullptr) *detail = *refusal;
    return keysRefused_ ? PingResult::NoKeys : PingResult::Refused;
  }
  if (detail != nullptr) *detail = reply.Ok() ? QString() : reply.transportError.isEmpty() ? reply.errorMessage : reply.transportError;
  if (reply.Ok()) return PingResult::SignedIn;
  if (!reply.transportError.isEmpty()) return PingResult::Unreachable;
  if (!reply.response) return PingResult::NotSubsonic;
  if (reply.errorCode == kSubsonicErrorBadKey || (ByKey() && reply.errorCode == kSubsonicErrorWrongCredentials))
    return PingResult::WrongKey;
  if (reply.errorCode == kSubsonicErrorMechanismRefused) return ByKey() ? PingResult::NoKeys : PingResult::KeysOnly;
  if (reply.errorCode == kSubsonicErrorWrongCredentials) return PingResult::WrongPassword;
  return PingResult::Refused;
}

SubsonicSource::Reply SubsonicSource::Extensions(int limitMs) {
  const QString method = QStringLiteral("getOpenSubsonicExtensions");
  Reply reply = Call(*http_, method, {}, Auth{useToken_, apiVersion_, /*signIn=*/false}, limitMs);
  // Some servers want a sign-in even for this list; a password needs no list, so only a key asks again.
  if (reply.response && !reply.Ok() && ByKey() && !cancelled_ && !PasswordRefusal()) reply = Call(method, {}, limitMs);
  return reply;
}

bool SubsonicSource::ListsApiKeys(const Reply& reply) {
  if (!reply.Ok()) return false;
  const QJsonArray extensions = reply.response->value(QStringLiteral("openSubsonicExtensions")).toArray();
  return std::any_of(extensions.begin(), extensions.end(), [](const QJsonValue& extension) {
    return extension.toObject().value(QStringLiteral("name")).toString() == QLatin1String("apiKeyAuthentication");
  });
}

std::optional<bool> SubsonicSource::OffersApiKeys() {
  const Reply reply = Extensions();
  if (!reply.Ok()) return std::nullopt;
  return ListsApiKeys(reply);
}

SubsonicSource::Reply SubsonicSource::KeyHandshake(std::optional<QString>* refusal, int limitMs) {
  keysRefused_ = false;
  connected_ = false;
  if ((*refusal = PasswordRefusal())) return {};
  const Reply listed = Extensions(limitMs);
  if (!ListsApiKeys(listed)) {
    if (!listed.transportError.isEmpty() || cancelled_) return listed;
    if (!listed.response) {
      // No Subsonic answer to the list: an old Subsonic server still answers a ping with an error.
      const Reply probe = Call(*http_, QStringLiteral("ping"), {}, Auth{useToken_, apiVersion_, /*signIn=*/false}, limitMs);
      if (!probe.response) return probe;
    }
    keysRefused_ = true;
    *refusal = NoKeysText();
    return listed;
  }
  if (cancelled_) return listed;
  Reply reply = Call(QStringLiteral("ping"), {}, limitMs);
  if (reply.response) {
    const QString version = reply.response->value(QStringLiteral("version")).toString();
    if (!version.isEmpty()) apiVersion_ = version;
  }
  connected_ = reply.Ok();
  return reply;
}

SubsonicSource::Reply SubsonicSource::Handshake(std::optional<QString>* refusal, int limitMs) {
  if (ByKey()) return KeyHandshake(refusal, limitMs);
  TokenServers tokenServers(options_.tokenServers);
  const QString identity = QString::fromStdString(Identity());
  if (!tokenTaken_) tokenTaken_ = tokenServers.Knows(identity);
  Reply reply = Call(QStringLiteral("ping"), {}, limitMs);
  if (reply.response) {
    const QString version = reply.response->value(QStringLiteral("version")).toString();
    if (!version.isEmpty()) apiVersion_ = version;
    // Servers before 1.13 know no tokens and say so in their own ways (error 10, 30 or 40).
    const bool oldServer =
        !version.isEmpty() && QVersionNumber::fromString(version) < QVersionNumber(1, 13);
    if (oldServer || reply.errorCode == kSubsonicErrorNoTokens) {
      if ((*refusal = PasswordRefusal())) {
        connected_ = false;
        return reply;
      }
      useToken_ = false;
      if (cancelled_) return reply;
      reply = Call(QStringLiteral("ping"), {}, limitMs);
    }
  }
  if (reply.Ok() && useToken_ && !tokenTaken_) {
    tokenTaken_ = true;
    tokenServers.Remember(identity);
  }
  connected_ = reply.Ok();
  return reply;
}

std::optional<QString> SubsonicSource::Refill() {
  // A batch of nothing but banned songs is asked for again, a few times per song change.
  // A filter of several genres asks for each in turn; one that none of them gives a song
  // for matches nothing.
  const QStringList genres = GenresToAsk();
  if (!filter_.genres.isEmpty() && genres.isEmpty()) return filter_.NothingMatches();
  qsizetype genresWithout = 0;
  for (int asked = 0;; ++asked) {
    const bool weighing = learning_ && store_;
    const int asking = weighing ? LearningBatchSize : BatchSize;
    Parameters parameters{{QStringLiteral("size"), QString::number(asking)}};
    if (!genres.isEmpty()) parameters.append({QStringLiteral("genre"), genres[genreTurn_++ % genres.size()]});
    if (filter_.fromYear != 0) parameters.append({QStringLiteral("fromYear"), QString::number(filter_.fromYear)});
    if (filter_.toYear != 0) parameters.append({QStringLiteral("toYear"), QString::number(filter_.toYear)});
    const Reply reply = CallWithFallback(QStringLiteral("getRandomSongs"), parameters);
    if (!reply.Ok()) {
      // The next attempt starts over with a ping: the server may have come back as another.
      if (!reply.response) connected_ = false;
      return Failure(reply);
    }
    for (Song& song : SongsIn(reply.response->value(QStringLiteral("randomSongs")).toObject().value(QStringLiteral("song")))) {
      if (batch_.size() >= static_cast<std::size_t>(asking)) break;  // a server may send more than asked
      if (!filter_.Matches(song.genre.toStdString(), song.year)) continue;
      MarkUnsent(song);
      batch_.push_back(std::move(song));
    }
    const std::size_t offered = batch_.size();
    ArrangeBatch();
    if (!batch_.empty()) return std::nullopt;
    if (offered == 0 && filter_.Active()) {
      if (++genresWithout < genres.size() && !cancelled_) {
        --asked;
        continue;
      }
      return filter_.NothingMatches();
    }
    if (offered == 0) return QCoreApplication::translate("SongSource", "No songs on %1").arg(HostPort());
    qCDebug(lcSource).noquote() << "getRandomSongs at" << HostPort() << "offered" << offered
                                << "songs, all of them banned";
    if (asked == kBannedAskedAgain || cancelled_) {
      qCInfo(lcSource).noquote() << "getRandomSongs at" << HostPort() << ": every song offered was banned";
      return AllBanned();
    }
  }
}

std::optional<SubsonicSource::Song> SubsonicSource::SongOf(const QJsonObject& entry) {
  Song song;
  song.id = IdText(entry.value(QStringLiteral("id")));
  if (song.id.isEmpty()) return std::nullopt;
  song.title = entry.value(QStringLiteral("title")).toString();
  song.artist = entry.value(QStringLiteral("artist")).toString();
  song.album = entry.value(QStringLiteral("album")).toString();
  // OpenSubsonic servers list every genre of a song beside the first.
  QStringList genres;
  if (const QString first = entry.value(QStringLiteral("genre")).toString(); !first.isEmpty()) genres << first;
  for (const QJsonValue& genre : entry.value(QStringLiteral("genres")).toArray()) {
    const QString name = genre.toObject().value(QStringLiteral("name")).toString();
    if (!name.isEmpty() && !genres.contains(name)) genres << name;
  }
  song.genre = genres.join(QStringLiteral("; "));
  song.year = std::max(0, entry.value(QStringLiteral("year")).toInt(0));
  song.coverArt = IdText(entry.value(QStringLiteral("coverArt")));
  const int seconds = entry.value(QStringLiteral("duration")).toInt(-1);
  if (seconds > 0) song.durationMs = qint64(seconds) * 1000;
  // The time it was starred, present only while it is.
  song.starred = entry.contains(QStringLiteral("starred"));
  song.gain = GainOf(entry.value(QStringLiteral("replayGain")));
  return song;
}

std::vector<SubsonicSource::Song> SubsonicSource::SongsIn(const QJsonValue& songs) {
  // A list, or with some servers a lone object for a single song.
  const QJsonArray list = songs.isArray() ? songs.toArray() : QJsonArray{songs};
  std::vector<Song> found;
  for (const QJsonValue& value : list)
    if (auto song = SongOf(value.toObject())) found.push_back(std::move(*song));
  return found;
}

SongTraits SubsonicSource::TraitsOf(const Song& song) {
  SongTraits traits;
  traits.artist = song.artist.toStdString();
  traits.album = song.album.toStdString();
  traits.genre = song.genre.toStdString();
  traits.year = song.year;
  return traits;
}

void SubsonicSource::FindCloseSongs(const Track& seed) {
  closeSeed_ = seed.id;
  close_.clear();
  if (cancelled_ || (!connected_ && Connect())) return;
  const QString id = QString::fromStdString(seed.id);
  const QString asked = QString::number(CloseSongsAsked);
  std::vector<Song> songs;
  bool similar = false;
  // Servers with a source of similarity (OpenSubsonic ones with an agent) answer these with
  // songs; others answer an error, or no songs.
  for (const auto& [method, list] : {std::pair{QStringLiteral("getSimilarSongs2"), QStringLiteral("similarSongs2")},
                                     std::pair{QStringLiteral("getSimilarSongs"), QStringLiteral("similarSongs")}}) {
    if (cancelled_) return;
    const Reply reply = CallWithFallback(method, {{QStringLiteral("id"), id}, {QStringLiteral("count"), asked}});
    if (!reply.Ok()) continue;
    songs = SongsIn(reply.response->value(list).toObject().value(QStringLiteral("song")));
    if ((similar = !songs.empty())) break;
  }
  SongTraits seedTraits = TraitsOfTrack(seed);
  if (!similar) {
    // A song kept from before its genre and year were read: as the server knows it now.
    if (seedTraits.genre.empty() && seedTraits.year == 0 && !cancelled_) {
      const Reply known = CallWithFallback(QStringLiteral("getSong"), {{QStringLiteral("id"), id}});
      if (known.Ok())
        if (const auto song = SongOf(known.response->value(QStringLiteral("song")).toObject())) seedTraits = TraitsOf(*song);
    }
    Parameters parameters{{QStringLiteral("size"), asked}};
    // The genre as the server names it: its genres are its own words.
    const QString genre = QString::fromStdString(seedTraits.genre).trimmed();
    if (!genre.isEmpty()) parameters.append({QStringLiteral("genre"), genre});
    if (const auto decade = DecadeOf(seedTraits.year)) {
      parameters.append({QStringLiteral("fromYear"), QString::number(decade->first)});
      parameters.append({QStringLiteral("toYear"), QString::number(decade->second)});
    }
    if (parameters.size() == 1 || cancelled_) {
      qCInfo(lcSource).noquote() << "no songs close to" << id << "at" << HostPort() << ": it has no genre or year";
      return;
    }
    const Reply reply = CallWithFallback(QStringLiteral("getRandomSongs"), parameters);
    if (!reply.Ok()) {
      if (!cancelled_) qCWarning(lcSource).noquote() << "Finding songs close to" << id << "failed:" << Problem(reply);
      return;
    }
    songs = SongsIn(reply.response->value(QStringLiteral("randomSongs")).toObject().value(QStringLiteral("song")));
  }
  const std::set<std::string> banned = store_ ? store_->BannedIds(Identity()) : std::set<std::string>{};
  if (learning_ && store_) weights_.CatchUp(*store_, Identity());
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  std::vector<CloseCandidate> candidates;
  std::vector<Song> kept;
  for (Song& song : songs) {
    // Bans, and a genre or years to keep to, hold inside the run too.
    if (song.id == id || banned.count(song.id.toStdString()) || !filter_.Matches(song.genre.toStdString(), song.year) ||
        kept.size() >= std::size_t(CloseSongsAsked))
      continue;
    MarkUnsent(song);
    CloseCandidate candidate;
    // What the server calls similar is close, if less so than what shares the seed's tags.
    candidate.closeness = ::CloseTo(seedTraits, TraitsOf(song)).value_or(Closeness::SimilarByServer);
    candidate.weight = (learning_ && store_ ? weights_.Weight(song.id.toStdString(), song.artist.toStdString(), now) : 1.0) *
                       (song.starred ? 2 : 1);
    candidates.push_back(candidate);
    kept.push_back(std::move(song));
  }
  for (const std::size_t i : CloseOrder(candidates, random_)) close_.push_back(std::move(kept[i]));
  qCDebug(lcSource).noquote() << close_.size() << "songs close to" << id << "from" << HostPort()
                              << (similar ? "(similar songs)" : "(genre and years)");
}

NextTrack SubsonicSource::CloseTo(const Track& seed) {
  NextTrack result;
  if (cancelled_) return result;
  TakeLoveOutcomes();
  if (seed.id != closeSeed_) FindCloseSongs(seed);
  if (close_.empty() || cancelled_) return result;
  const Song song = close_.front();
  close_.pop_front();
  result.track = MakeTrack(song);
  result.found = !cancelled_;
  return result;
}

void SubsonicSource::ArrangeBatch() {
  // The listener's bans are kept locally, per server and user: the server knows nothing of them.
  if (store_) {
    const std::set<std::string> banned = store_->BannedIds(Identity());
    std::erase_if(batch_, [&banned](const Song& song) { return banned.count(song.id.toStdString()) != 0; });
  }
  if (learning_ && store_) weights_.CatchUp(*store_, Identity());
  // A batch of the usual size drawn from the larger one by the songs' weights (a song never
  // played has weight 1, a starred one twice its own). Once something is learned, a fifth of
  // the offer: a small server offers all its songs, and drawn whole each would come once.
  const std::size_t offered = batch_.size();
  const std::size_t drawing =
      weights_.Empty() ? std::size_t{BatchSize}
                       : std::clamp<std::size_t>((offered * BatchSize + LearningBatchSize - 1) / LearningBatchSize, 1,
                                                 BatchSize);
  if (learning_ && store_ && offered > drawing) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    std::vector<double> weights;
    weights.reserve(batch_.size());
    for (const Song& song : batch_)
      weights.push_back(weights_.Weight(song.id.toStdString(), song.artist.toStdString(), now) *
                        (song.starred ? 2 : 1));
    std::deque<Song> drawn;
    for (const std::size_t i : WeightedSample(weights, drawing, random_)) drawn.push_back(std::move(batch_[i]));
    batch_ = std::move(drawn);
  }
  std::vector<std::string> artists;
  artists.reserve(batch_.size());
  for (const Song& song : batch_) artists.push_back(song.artist.toStdString());
  std::deque<Song> spaced;
  for (const std::size_t i : SpacedOrder(artists)) spaced.push_back(std::move(batch_[i]));
  batch_ = std::move(spaced);
}

Track SubsonicSource::MakeTrack(const Song& song) {
  Track track;
  track.name = song.title.toStdString();
  track.artist = song.artist.toStdString();
  track.album = song.album.toStdString();
  track.genre = song.genre.toStdString();
  track.year = song.year;
  track.id = song.id.toStdString();
  track.loved = song.starred;
  Parameters stream{{QStringLiteral("id"), song.id}};
  if (quality_.maxKbps > 0) stream.append({QStringLiteral("maxBitRate"), QString::number(quality_.maxKbps)});
  if (!quality_.format.isEmpty()) stream.append({QStringLiteral("format"), quality_.format});
  track.media = Address(QStringLiteral("stream"), stream).toEncoded().toStdString();
  track.quality = quality_;
  track.local = false;
  track.gain = song.gain;
  track.cover = Track::Cover::Placeholder;
  if (!song.coverArt.isEmpty()) {
    QString error;
    const QByteArray bytes = Get(Address(QStringLiteral("getCoverArt"),
                                         {{QStringLiteral("id"), song.coverArt},
                                          {QStringLiteral("size"), QString::number(coverSide_)}}),
                                 0, &error);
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
  if (durations_.size() >= kMaxRememberedDurations) durations_.clear();
  if (song.durationMs > 0) durations_.insert(song.id, song.durationMs);
  KeepForOffline(song, track);
  return track;
}

std::string SubsonicSource::Identity() const {
  // The server's address without any credentials, and whose library it is.
  QUrl server = base_.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
  return "subsonic:" + server.toString(QUrl::FullyEncoded).toStdString() + "#" + user_.toStdString();
}

QString SubsonicSource::Describe() const {
  const QUrl server = base_.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
  if (ByKey()) return QCoreApplication::translate("SongSource", "the Subsonic server %1 by API key").arg(server.toDisplayString());
  return QCoreApplication::translate("SongSource", "the Subsonic server %1 as %2").arg(server.toDisplayString(), user_);
}

NextTrack SubsonicSource::Next() {
  NextTrack result;
  if (cancelled_) return result;
  TakeLoveOutcomes();
  TakeScrobbleOutcomes();
  if (cache_ && trimmedFor_ != SongCache::LimitBytes()) {
    // The offline-cache setting changed (or this is the first song): the cache fits it now.
    trimmedFor_ = SongCache::LimitBytes();
    cache_->Trim();
  }
  // A song's stream found no server: the next song asks the server first, not its batch.
  if (cache_ && cache_->TakeUnreachable() && !offline_) connected_ = false;
  std::optional<QString> failure;
  // Offline, the server is asked again when its pacing says so, or at once with nothing kept.
  if (offline_ && (OfflineRetryDue() || cache_->KeptIds().empty())) TryServerAgain(&failure);
  if (!offline_ && !failure) {
    if (!connected_) failure = Connect();
    if (!failure) {
      RetryLoves();
      SendOfflinePlays();
    }
    if (!failure && batch_.empty()) failure = Refill();
    if (failure && unreachable_ && !cancelled_) GoOffline(*failure);
  }
  // On a metered network with offline-when-metered, kept songs come first: they cost nothing.
  const bool keptFirst = !offline_ && !failure && quality_.preferKept && cache_;
  if (offline_ || keptFirst) {
    if (std::optional<Song> song = NextOffline()) {
      const std::optional<std::filesystem::path> file = cache_->Kept(song->id.toStdString());
      if (file) {
        result.track = MakeOfflineTrack(*song, *file, /*unreachable=*/offline_);
        result.found = !cancelled_;
        return result;
      }
    }
  }
  if (offline_) {
    if (!failure)
      failure = QCoreApplication::translate("SongSource", "No songs: cannot reach %1, and no song is kept for offline play")
                    .arg(HostPort());
  }
  if (failure) {
    if (!cancelled_) {
      result.reason = *failure;
      qCWarning(lcSource).noquote() << result.reason;
    }
    return result;
  }
  if (cancelled_) return result;
  const Song song = batch_.front();
  batch_.pop_front();
  result.track = MakeTrack(song);
  result.found = !cancelled_;
  return result;
}

qint64 SubsonicSource::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SubsonicSource::KeepSongsIn(const std::filesystem::path& folder) {
  // A folder per server and user, named by a digest of the identity: no address in a path.
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(Identity()), QCryptographicHash::Sha256).toHex().left(16);
  SongCache::Options cache;
  cache.folder = folder / digest.toStdString();
  cache_ = std::make_shared<SongCache>(std::move(cache));
}

std::filesystem::path SubsonicSource::DefaultOfflineCache() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path folder;
  if (cache && cache[0] == '/') {
    folder = cache;
  } else {
    const char* home = std::getenv("HOME");
    folder = std::filesystem::path(home ? home : "") / ".cache";
  }
  return folder / "tunewisp" / "offline";
}

std::optional<std::filesystem::path> SubsonicSource::OfflineFolder() const {
  if (!cache_) return std::nullopt;
  return cache_->Folder();
}

bool SubsonicSource::GoOffline(const QString& why) {
  if (!cache_ || cache_->KeptIds().empty()) return false;
  offline_ = true;
  offlineRetryMs_ = OfflineRetryMs;
  offlineRetryAt_ = Now() + offlineRetryMs_;
  offlineBatch_.clear();
  qCWarning(lcSource).noquote() << why << "- playing the songs kept on this computer until it answers";
  return true;
}

bool SubsonicSource::OfflineRetryDue() const { return Now() >= offlineRetryAt_; }

bool SubsonicSource::TryServerAgain(std::optional<QString>* failure) {
  const std::optional<QString> answer = Connect(OfflineProbeLimitMs);
  if (!answer) {
    offline_ = false;
    offlineBatch_.clear();
    qCInfo(lcSource).noquote() << HostPort() << "answers again: songs come from the server from the next one on";
    return true;
  }
  if (!unreachable_) {
    // It answered, and refused (a changed password): said as the server says it.
    offline_ = false;
    *failure = answer;
    return false;
  }
  offlineRetryMs_ = std::min(offlineRetryMs_ * 2, LongestOfflineRetryMs);
  offlineRetryAt_ = Now() + offlineRetryMs_;
  qCDebug(lcSource).noquote() << HostPort() << "still cannot be reached; asked again in" << offlineRetryMs_ / 1000 << "s";
  return false;
}

std::optional<SubsonicSource::Song> SubsonicSource::NextOffline() {
  if (offlineBatch_.empty() && store_) {
    for (const OfflineSong& kept : store_->OfflineSongs(Identity())) {
      if (!cache_->Kept(kept.id)) continue;
      Song song;
      song.id = QString::fromStdString(kept.id);
      song.title = QString::fromStdString(kept.title);
      song.artist = QString::fromStdString(kept.artist);
      song.durationMs = kept.lengthMs;
      song.starred = kept.loved;
      song.coverBytes = QByteArray::fromStdString(kept.cover);
      MarkUnsent(song);
      offlineBatch_.push_back(std::move(song));
    }
    // Drawn as a server's batch is: bans left out, weights, artists spaced.
    std::swap(batch_, offlineBatch_);
    ArrangeBatch();
    std::swap(batch_, offlineBatch_);
    // The song just heard does not come again at once, unless it is the only one.
    if (offlineBatch_.size() > 1)
      std::erase_if(offlineBatch_, [this](const Song& song) { return song.id == lastOfflineId_; });
  }
  if (offlineBatch_.empty()) return std::nullopt;
  Song song = std::move(offlineBatch_.front());
  offlineBatch_.pop_front();
  lastOfflineId_ = song.id;
  return song;
}

Track SubsonicSource::MakeOfflineTrack(const Song& song, const std::filesystem::path& file, bool unreachable) {
  Track track;
  track.name = song.title.toStdString();
  track.artist = song.artist.toStdString();
  track.id = song.id.toStdString();
  track.loved = song.starred;
  // A file of the program's own cache, by the path it made: played as a folder's song is.
  track.media = file.string();
  track.local = true;
  track.offline = unreachable;
  track.cover = song.coverBytes.isEmpty() ? Track::Cover::Placeholder : Track::Cover::Picture;
  track.coverBytes = song.coverBytes;
  if (durations_.size() >= kMaxRememberedDurations) durations_.clear();
  if (song.durationMs > 0) durations_.insert(song.id, song.durationMs);
  if (store_) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    store_->KeepOfflineSong(Identity(), {track.id, track.name, track.artist, song.coverBytes.toStdString(),
                                         song.durationMs, song.starred, now});
    keptInfo_[track.id] = {now, song.starred};
    OrderRemovals();
  }
  return track;
}

void SubsonicSource::KeepForOffline(const Song& song, const Track& track) {
  if (!cache_ || !store_ || SongCache::LimitBytes() <= 0) return;
  // The player's stream of this address writes the song into the cache as it reads it.
  StreamKeeping::Keep(track.media, cache_, track.id);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  store_->KeepOfflineSong(Identity(), {track.id, track.name, track.artist, track.coverBytes.toStdString(),
                                       song.durationMs, song.starred, now});
  keptInfo_[track.id] = {now, song.starred};
  handedOut_.push_back(track.id);
  if (handedOut_.size() > kStillStreaming) handedOut_.pop_front();
  if (++sinceForgetting_ >= kForgetEvery) ForgetGoneSongs();
  OrderRemovals();
}

void SubsonicSource::ForgetGoneSongs() {
  sinceForgetting_ = 0;
  const std::vector<std::string> ids = cache_->KeptIds();
  std::set<std::string> kept(ids.begin(), ids.end());
  kept.insert(handedOut_.begin(), handedOut_.end());
  store_->ForgetOfflineSongsBut(Identity(), kept);
  std::erase_if(keptInfo_, [&kept](const auto& entry) { return kept.count(entry.first) == 0; });
}

void SubsonicSource::OrderRemovals() {
  // The least lately played go first, loved songs after every other.
  std::vector<std::pair<std::string, KeptInfo>> songs(keptInfo_.begin(), keptInfo_.end());
  std::stable_sort(songs.begin(), songs.end(), [](const auto& a, const auto& b) {
    if (a.second.loved != b.second.loved) return !a.second.loved;
    return a.second.playedAtMs < b.second.playedAtMs;
  });
  std::vector<std::string> order;
  order.reserve(songs.size());
  for (const auto& [id, info] : songs) order.push_back(id);
  cache_->SetRemovalOrder(std::move(order));
}

void SubsonicSource::SendOfflinePlays() {
  if (!store_) return;
  // A few at a time: the side queue drops scrobbles past its length.
  constexpr std::size_t kAtOnce = 32;
  std::size_t sent = 0;
  for (const PendingScrobble& play : store_->PendingScrobbles(Identity())) {
    if (sent == kAtOnce) break;
    if (!offlinePlaysUnderWay_.insert(play.row).second) continue;
    SideCall call;
    call.method = QStringLiteral("scrobble");
    call.parameters = {{QStringLiteral("id"), QString::fromStdString(play.id)},
                       {QStringLiteral("time"), QString::number(play.playedAtMs)},
                       {QStringLiteral("submission"), QStringLiteral("true")}};
    call.what = QStringLiteral("Scrobbling the offline play of ") + QString::fromStdString(play.id);
    call.offlinePlay = play.row;
    Queue(std::move(call));
    ++sent;
  }
}

void SubsonicSource::TakeScrobbleOutcomes() {
  std::vector<std::int64_t> taken;
  {
    const std::lock_guard lock(sideMutex_);
    taken.swap(offlinePlaysTaken_);
  }
  for (const std::int64_t row : taken) {
    // A negative row: not taken; it stays for the next time the server answers.
    if (row > 0 && store_) store_->ScrobbleSent(row);
    offlinePlaysUnderWay_.erase(std::abs(row));
  }
}

void SubsonicSource::Scrobble(const QString& id, bool submission) {
  if (id.isEmpty() || cancelled_) return;
  SideCall call;
  call.method = QStringLiteral("scrobble");
  call.parameters = {{QStringLiteral("id"), id},
                     {QStringLiteral("submission"), submission ? QStringLiteral("true") : QStringLiteral("false")}};
  call.what = QStringLiteral("Scrobbling ") + id;
  Queue(std::move(call));
}

void SubsonicSource::Love(const Track& track, bool loved) {
  const QString id = QString::fromStdString(track.id);
  if (id.isEmpty() || cancelled_) return;
  TakeLoveOutcomes();
  // Kept as unsent until the server takes it: a love the program quits on is not lost.
  Unsent& unsent = unsent_[id];
  if (store_) {
    store_->SetLoved({UnsentKey(loved), id.toStdString()}, true);
    store_->SetLoved({UnsentKey(!loved), id.toStdString()}, false);
  }
  unsent.loved = loved;
  unsent.failures = 0;
  if (const auto kept = keptInfo_.find(track.id); cache_ && kept != keptInfo_.end()) {
    kept->second.loved = loved;
    OrderRemovals();
  }
  SendLove(id, loved);
}

void SubsonicSource::SendLove(const QString& id, bool loved) {
  unsent_[id].underWay = true;
  SideCall call;
  call.method = loved ? QStringLiteral("star") : QStringLiteral("unstar");
  call.parameters = {{QStringLiteral("id"), id}};
  call.what = (loved ? QStringLiteral("Starring ") : QStringLiteral("Unstarring ")) + id;
  call.love = true;
  call.loved = loved;
  call.id = id;
  Queue(std::move(call));
}

void SubsonicSource::Queue(SideCall call) {
  call.auth = Auth{useToken_, apiVersion_};
  {
    const std::lock_guard lock(sideMutex_);
    if (sideStop_) return;
    if (sideQueue_.size() >= kMaxQueuedSideCalls) {
      // A server that answers far slower than songs change: the oldest scrobble goes.
      const auto scrobble = std::find_if(sideQueue_.begin(), sideQueue_.end(), [](const SideCall& queued) { return !queued.love; });
      if (scrobble != sideQueue_.end()) {
        qCWarning(lcSource).noquote() << scrobble->what << "dropped:" << HostPort() << "answers too slowly";
        if (scrobble->offlinePlay > 0) offlinePlaysTaken_.push_back(-scrobble->offlinePlay);  // kept for later
        sideQueue_.erase(scrobble);
      }
    }
    sideQueue_.push_back(std::move(call));
    if (!sideThread_.joinable()) sideThread_ = std::thread([this] { RunSideCalls(); });
  }
  sideWake_.notify_all();
}

void SubsonicSource::RunSideCalls() {
  for (;;) {
    SideCall call;
    {
      std::unique_lock lock(sideMutex_);
      sideBusy_ = false;
      sideWake_.notify_all();
      sideWake_.wait(lock, [this] { return sideStop_ || !sideQueue_.empty(); });
      if (sideStop_) return;
      call = std::move(sideQueue_.front());
      sideQueue_.pop_front();
      sideBusy_ = true;
    }
    const Reply reply = Call(*sideHttp_, call.method, call.parameters, call.auth, SideCallLimitMs);
    if (cancelled_) continue;
    // A lost scrobble changes nothing for the listener: logged, not reported.
    if (!reply.Ok() && !call.love) qCWarning(lcSource).noquote() << call.what << "failed:" << Problem(reply);
    if (call.offlinePlay > 0) {
      const std::lock_guard lock(sideMutex_);
      offlinePlaysTaken_.push_back(reply.Ok() ? call.offlinePlay : -call.offlinePlay);
    }
    if (call.love) {
      const std::lock_guard lock(sideMutex_);
      loveOutcomes_.push_back({call.id, call.loved, reply.Ok(), reply.Ok() ? QString() : Problem(reply)});
    }
  }
}

bool SubsonicSource::SideCallsDone(int ms) {
  std::unique_lock lock(sideMutex_);
  return sideWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return sideQueue_.empty() && !sideBusy_; });
}

void SubsonicSource::TakeLoveOutcomes() {
  std::vector<LoveOutcome> outcomes;
  {
    const std::lock_guard lock(sideMutex_);
    outcomes.swap(loveOutcomes_);
  }
  for (const LoveOutcome& outcome : outcomes) {
    const auto it = unsent_.find(outcome.id);
    // The listener changed their mind meanwhile: the later call's outcome decides.
    if (it == unsent_.end() || it->second.loved != outcome.loved) continue;
    Unsent& unsent = it->second;
    unsent.underWay = false;
    if (outcome.taken) {
      if (store_) store_->SetLoved({UnsentKey(outcome.loved), outcome.id.toStdString()}, false);
      if (unsent.failures > 0)
        qCInfo(lcSource).noquote() << (outcome.loved ? "Starring" : "Unstarring") << outcome.id << "went through at last";
      unsent_.erase(it);
      continue;
    }
    const int delay = std::min(LongestLoveRetryMs, LoveRetryMs << std::min(unsent.failures, 6));
    unsent.retry.setRemainingTime(delay);
    if (unsent.failures++ == 0)
      qCWarning(lcSource).noquote() << (outcome.loved ? "Starring" : "Unstarring") << outcome.id
                                    << "failed:" << outcome.problem << "- the"
                                    << (outcome.loved ? "love" : "love's end")
                                    << "is kept on this computer and sent again in" << delay / 1000 << "s";
    else
      qCDebug(lcSource).noquote() << (outcome.loved ? "Starring" : "Unstarring") << outcome.id
                                  << "failed again:" << outcome.problem;
  }
}

void SubsonicSource::RetryLoves() {
  for (auto& [id, unsent] : unsent_)
    if (!unsent.underWay && unsent.retry.hasExpired()) SendLove(id, unsent.loved);
}

void SubsonicSource::MarkUnsent(Song& song) const {
  const auto it = unsent_.find(song.id);
  if (it != unsent_.end()) song.starred = it->second.loved;
}

std::string SubsonicSource::UnsentKey(bool loved) const {
  return Identity() + (loved ? " unsent star" : " unsent unstar");
}

void SubsonicSource::UseStore(ListenerStore* store) {
  store_ = store;
  if (cache_) cache_->RemoveLeftovers();  // what a run cut off mid-song left
  if (!store_) return;
  if (cache_) {
    for (const OfflineSong& kept : store_->OfflineSongs(Identity())) keptInfo_[kept.id] = {kept.playedAtMs, kept.loved};
    ForgetGoneSongs();
    OrderRemovals();
  }
  // Stars and unstars of earlier runs that the server never took, sent at the first song change.
  for (const bool loved : {true, false})
    for (const std::string& id : store_->LovedIds(UnsentKey(loved))) {
      Unsent& unsent = unsent_[QString::fromStdString(id)];
      unsent.loved = loved;
      unsent.failures = 1;
    }
}

NextTrack SubsonicSource::Again(const Track& track) {
  const QString id = QString::fromStdString(track.id);
  TakeLoveOutcomes();
  // What the server knows of it now (its cover, its star); as kept when it does not answer
  // soon: going back does not wait long for a server that hangs.
  Song song;
  song.id = id;
  song.title = QString::fromStdString(track.name);
  song.artist = QString::fromStdString(track.artist);
  song.album = QString::fromStdString(track.album);
  song.genre = QString::fromStdString(track.genre);
  song.year = track.year;
  song.starred = track.loved;
  if (offline_) {
    // Played from the cache while the server is away: again from the cache, without a wait.
    const std::optional<std::filesystem::path> file = cache_ ? cache_->Kept(track.id) : std::nullopt;
    if (file) {
      if (store_)
        for (const OfflineSong& kept : store_->OfflineSongs(Identity()))
          if (kept.id == track.id) {
            song.coverBytes = QByteArray::fromStdString(kept.cover);
            break;
          }
      MarkUnsent(song);
      NextTrack next;
      next.track = MakeOfflineTrack(song, *file, true);
      next.found = !cancelled_;
      return next;
    }
  }
  if (!cancelled_ && (connected_ || !Connect())) {
    const Reply reply = CallWithFallback(QStringLiteral("getSong"), {{QStringLiteral("id"), id}}, AgainLimitMs);
    if (reply.Ok()) {
      if (auto known = SongOf(reply.response->value(QStringLiteral("song")).toObject())) song = *known;
    } else if (!cancelled_) {
      qCWarning(lcSource).noquote() << "Reading song" << id << "failed:" << Problem(reply);
    }
  }
  MarkUnsent(song);
  NextTrack next;
  if (cancelled_) return next;
  next.track = MakeTrack(song);
  next.found = !cancelled_;
  return next;
}

void SubsonicSource::Started(const Track& track) {
  const QString id = QString::fromStdString(track.id);
  // A play from the cache is told to the server once it answers again, with its time.
  if (track.offline) {
    if (startedAt_.size() >= kMaxRememberedDurations) startedAt_.clear();
    startedAt_.insert(id, QDateTime::currentMSecsSinceEpoch());
    return;
  }
  Scrobble(id, false);
}

void SubsonicSource::Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) {
  (void)reachedEnd;  // a song left early counts too once enough of it played
  const QString id = QString::fromStdString(track.id);
  const qint64 length = durationMs > 0 ? durationMs : durations_.value(id, -1);
  durations_.remove(id);
  const bool counts = playedMs >= kScrobbleAfterMs || (length > 0 && playedMs * 2 >= length);
  if (track.offline) {
    const qint64 startedAt = startedAt_.take(id);
    if (counts && store_ && startedAt > 0) store_->QueueScrobble(Identity(), track.id, startedAt);
    return;
  }
  if (counts) Scrobble(id, true);
}

const QStringList& SubsonicSource::GenresToAsk() {
  if (filter_.genres.isEmpty() || genreSpellings_) return genreSpellings_ ? *genreSpellings_ : filter_.genres;
  const Reply reply = CallWithFallback(QStringLiteral("getGenres"));
  if (!reply.Ok()) {
    // One that answered but knows no such call is asked in the filter's spellings from now on.
    if (reply.response) genreSpellings_ = filter_.genres;
    qCDebug(lcSource).noquote() << "getGenres at" << HostPort() << "failed:" << Problem(reply);
    return genreSpellings_ ? *genreSpellings_ : filter_.genres;
  }
  const QJsonValue listed = reply.response->value(QStringLiteral("genres")).toObject().value(QStringLiteral("genre"));
  QStringList spellings;
  for (const QJsonValue& genre : listed.isArray() ? listed.toArray() : QJsonArray{listed}) {
    const QString name = genre.toObject().value(QStringLiteral("value")).toString();
    if (!name.isEmpty() && filter_.MatchesGenre(name) && !spellings.contains(name)) spellings << name;
  }
  genreSpellings_ = spellings;
  qCDebug(lcSource).noquote() << "getRandomSongs at" << HostPort() << "is asked for the genres" << spellings;
  return *genreSpellings_;
}

void SubsonicSource::SetFilter(const SongFilter& filter) {
  if (filter == filter_) return;
  filter_ = filter;
  genreTurn_ = 0;
  genreSpellings_.reset();
  // The batch and the close songs were asked for by the filter before.
  batch_.clear();
  closeSeed_.clear();
}

void SubsonicSource::UseCoverSize(const QSize& pixels) {
  if (!pixels.isEmpty()) coverSide_ = std::max(pixels.width(), pixels.height());
}

void SubsonicSource::Cancel() {
  cancelled_ = true;
  // Sticks until the source is gone: a cancel that lands between two requests ends the next.
  http_->Cancel();
  sideHttp_->Cancel();
}
