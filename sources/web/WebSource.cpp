/*
 * Fetches one song at a time from a web address and turns the reply into a track with its cover.
 * Next() repeats Lookup() while the answer is a banned song; Lookup() requests the reply, cuts the
 * fields out of it, checks the ban, downloads the cover and keeps the song in last_. Most failures
 * go through Failed(), which falls back on that kept song. Cancel() may come from another thread
 * and reaches the work through an atomic flag and the mutex-guarded client.
 */
#include "WebSource.h"

#include "LookupText.h"
#include "Redact.h"
#include "SourceLog.h"
#include "Text.h"
#include "TrackIntake.h"
#include "utWinHttp.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QUrl>

#include <optional>

namespace {

constexpr const char* kQuery = "?sort=%E7%83%AD%E6%AD%8C%E6%A6%9C&format=json";

// The cover address in the form the player would use for a media address: QUrl's encoding
// of what the service wrote (a space becomes %20), which libcurl accepts.
std::string Normalised(const std::string& address) {
  return QUrl(QString::fromStdString(address), QUrl::TolerantMode).toEncoded().toStdString();
}

}  // namespace

WebSource::WebSource(std::string endpoint)
    : endpoint_(std::move(endpoint)), lookup_(LookupAddressOf(endpoint_)) {
  const QUrl url(QString::fromStdString(endpoint_));
  hostPort_ = url.host() + QLatin1Char(':') +
              QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

WebSource::~WebSource() = default;

std::string WebSource::LookupAddressOf(const std::string& endpoint) { return endpoint + kQuery; }

// The pointer is used after the lock is gone. That holds because client_ is not replaced once
// made; the lock only keeps its making apart from Cancel(). Making it may throw, which both
// callers catch.
TWinHttp* WebSource::Client() {
  std::lock_guard lock(clientMutex_);
  // Made on first use, so on the thread that runs the lookups.
  if (!client_) client_ = std::make_unique<TWinHttp>(nullptr);
  return client_.get();
}

void WebSource::Cancel() {
  // Set even when there is no client yet, so that a Lookup() started later returns before it makes
  // one.
  cancelled_ = true;
  std::lock_guard lock(clientMutex_);
  if (client_) client_->Cancel();  // sticks: a lookup or picture request that starts later ends too
}

QString WebSource::Unreachable(const std::string& transportError) const {
  const QString error = QString::fromStdString(transportError);
  QString why;
  // The cause is told from the wording of the error text, and the first match wins. Text that
  // matches nothing is shown itself, after redaction.
  if (error.contains(QLatin1String("Couldn't connect"), Qt::CaseInsensitive) ||
      error.contains(QLatin1String("Connection refused"), Qt::CaseInsensitive)) {
    why = QCoreApplication::translate("SongSource", "connection refused");
  } else if (error.contains(QLatin1String("resolve"), Qt::CaseInsensitive)) {
    why = QCoreApplication::translate("SongSource", "host not found");
  } else if (error.contains(QLatin1String("timed out"), Qt::CaseInsensitive) ||
             error.contains(QLatin1String("too slow"), Qt::CaseInsensitive) ||
             error.contains(QLatin1String("no response within"), Qt::CaseInsensitive)) {
    why = QCoreApplication::translate("SongSource", "no answer");
  } else {
    why = Redacted(error);
  }
  return QCoreApplication::translate("SongSource", "No songs: cannot reach %1 (%2)").arg(hostPort_, why);
}

// Once a song has been found, a failure is reported as a find and `why` is dropped, so a caller
// that needs the cause has only the log.
NextTrack WebSource::Failed(const QString& why) {
  NextTrack next;
  if (found_) {
    // Today's rule: the previous song starts again, its picture stays.
    next.found = true;
    next.track = last_;
    next.track.cover = Track::Cover::Keep;
    next.track.coverBytes.clear();
  } else {
    next.reason = why;
  }
  return next;
}

std::string WebSource::Identity() const { return "web:" + endpoint_; }

NextTrack WebSource::Next() {
  // `asked` counts the repeats, not the lookups: with a limit of 3, the fourth banned answer ends
  // the loop.
  for (int asked = 0;; ++asked) {
    bool banned = false;
    NextTrack next = Lookup(&banned);
    if (!banned) return next;
    if (asked == kBannedAskedAgain) {
      qCInfo(lcSource) << "song lookup: every song offered was banned";
      return Failed(AllBanned());
    }
  }
}

// A failed download is logged but not reported to the caller: what the stream holds is returned,
// and the song goes ahead without a proper picture.
QByteArray WebSource::Cover(TWinHttp& http, const std::string& picture) {
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  const std::string coverAddress = Normalised(picture + kPictureSuffix);
  http.Get(coverAddress, &stream);
  if (!http.LastError().empty()) {
    qCWarning(lcSource).noquote() << "cover download failed:" << Redacted(QString::fromStdString(coverAddress))
                                  << "-" << Redacted(QString::fromStdString(http.LastError()));
  }
  return stream.data();
}

NextTrack WebSource::Again(const Track& track) {
  NextTrack next = AsItWas(track);
  // Without a cover address, or after Cancel(), the track goes back as AsItWas() made it, with no
  // request sent.
  if (cancelled_ || track.coverUrl.empty()) return next;
  try {
    TWinHttp* http = Client();
    // As after a successful lookup: the picture server is asked as a browser would.
    http->Request()->CacheControl = "no-cache";
    http->Request()->UserAgent = kUserAgent;
    next.track.coverBytes = Cover(*http, track.coverUrl);
    next.track.cover = Track::Cover::Picture;
  } catch (const std::exception& error) {
    qCWarning(lcSource) << "cannot make the HTTP client:" << error.what();
  }
  return next;
}

// Sets `banned` to true but does not clear it, so the caller must pass it in as false. An empty
// result can mean a cancelled lookup or a banned song, and the flag tells them apart.
NextTrack WebSource::Lookup(bool* banned) {
  if (cancelled_) return {};
  TWinHttp* http = nullptr;
  try {
    http = Client();
  } catch (const std::exception& error) {
    qCWarning(lcSource) << "cannot make the HTTP client:" << error.what();
    return Failed(QCoreApplication::translate("SongSource", "No songs: %1").arg(QString::fromUtf8(error.what())));
  }

  const std::string raw = http->GetString(lookup_);
  // Checked again because Cancel() may have ended the request. The result is then empty, not the
  // previous song that Failed() could return.
  if (cancelled_) return {};
  // An empty reply without a transport error passes here and is caught by the success check below.
  if (raw.empty() && !http->LastError().empty()) {
    qCWarning(lcSource).noquote() << "song lookup failed:" << Redacted(QString::fromStdString(lookup_))
                                  << "-" << Redacted(QString::fromStdString(http->LastError()));
    return Failed(Unreachable(http->LastError()));
  }
  const QString noSong = QCoreApplication::translate("SongSource", "No songs: %1 answered without a song").arg(hostPort_);
  const std::string reply = Text::Utf8ToLocal(raw);
  // A bare text search for a value of 1 followed by a comma, anywhere in the reply, not a look at
  // one certain key.
  if (reply.find(":1,") == std::string::npos) {
    qCWarning(lcSource, "song lookup: the reply reports no success (%zu bytes, %s)", raw.size(),
              reply.empty() && !raw.empty() ? "not UTF-8" : "no \":1,\"");
    return Failed(noSong);
  }

  struct Field {
    const char* name;
    const char* start;
    const char* end;
    std::string* into;
  };
  Track track;
  std::string picture;
  // The end markers depend on the layout of the reply: the artist must be the last value of its
  // object, the others must be followed by another key. The opening quote in the "name" and "url"
  // markers keeps them from matching inside "artistsname" and "picurl".
  const Field fields[] = {
      {"name", "\"name\":\"", "\",\"", &track.name},
      {"artist", "artistsname\":\"", "\"}", &track.artist},
      {"url", "\"url\":\"", "\",\"", &track.media},
      {"picurl", "\"picurl\":\"", "\",\"", &picture},
  };
  for (const Field& field : fields) {
    // A missing marker yields an empty text, which decodes without error. Only a bad escape stops
    // here; a missing media address is caught further down, and a missing name or artist is let
    // through.
    const std::optional<std::string> value = DecodeJsonEscapes(ExtractBetween(reply, field.start, field.end, 1));
    if (!value) {
      qCWarning(lcSource) << "song lookup: the" << field.name << "holds a malformed JSON escape";
      return Failed(noSong);
    }
    *field.into = *value;
  }
  // Cut here already: the song is kept for the next failed lookup.
  track.name = CutText(track.name);
  track.artist = CutText(track.artist);
  if (track.media.empty()) {
    qCWarning(lcSource) << "song lookup: the reply names no media address";
    return Failed(noSong);
  }

  // Stands before the cover download and before last_ is set, so a banned song costs no picture
  // request and does not become the one Failed() returns.
  if (store_ && store_->IsBanned({Identity(), track.media})) {
    qCDebug(lcSource).noquote() << "song lookup: a banned song:" << Redacted(QString::fromStdString(track.media));
    *banned = true;
    return {};
  }

  http->Request()->CacheControl = "no-cache";
  http->Request()->UserAgent = kUserAgent;

  // The cover, into memory; bytes that do not decode draw nothing and the old picture shows.
  const QByteArray cover = Cover(*http, picture);

  track.publicUrl = track.media;
  track.id = track.media;
  // Kept without kPictureSuffix, because Cover() adds it again when Again() passes this address
  // back.
  track.coverUrl = picture;
  track.cover = Track::Cover::Picture;
  track.coverBytes = cover;
  // A picture that does not arrive or decode leaves the old one showing.
  track.placeholderForUnusableCover = false;
  qCDebug(lcSource).noquote() << "song:" << QString::fromStdString(track.name) << "~"
                              << QString::fromStdString(track.artist) << Redacted(QString::fromStdString(track.media));
  found_ = true;
  // Copied before `track` is moved from below. The picture's bytes are dropped since Failed() asks
  // for the shown picture to be kept.
  last_ = track;
  last_.coverBytes.clear();
  return NextTrack{true, std::move(track), {}};
}
