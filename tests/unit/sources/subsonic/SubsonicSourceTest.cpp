// SubsonicSource against tools/subsonic_standin.py: authentication in its three forms,
// the server's refusals, the songs it hands out, scrobbling and a server that stalls.
#include "StandIn.h"
#include "SubsonicSource.h"
#include "TrackIntake.h"

#include "MemoryStore.h"

#include "CurlTransport.h"
#include "FakeTransport.h"
#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QDateTime>
#include <QCryptographicHash>
#include <QImage>
#include <QTemporaryFile>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QVersionNumber>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace {

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral("s3cr+t pässword");
const QString kApplicationVersion = QStringLiteral(TUNEWISP_VERSION_FOR_TESTS);

QString First(const QJsonValue& request, const QString& name) {
  return request[QStringLiteral("query")][name][0].toString();
}

bool Has(const QJsonValue& request, const QString& name) {
  return request[QStringLiteral("query")].toObject().contains(name);
}

// The secrets a run may have put on the wire: the password as is and encoded, and every
// token and salt the stand-in received.
QStringList Secrets(const QJsonArray& requests) {
  QStringList secrets{kPassword, QString::fromLatin1(kPassword.toUtf8().toHex()),
                      QString::fromLatin1(QUrl::toPercentEncoding(kPassword))};
  for (const QJsonValue& request : requests)
    for (const QString& name : {QStringLiteral("t"), QStringLiteral("s")})
      if (Has(request, name)) secrets.append(First(request, name));
  return secrets;
}

void ExpectNoSecret(const QString& text, const QStringList& secrets, const char* where) {
  for (const QString& secret : secrets)
    EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << where << " holds a secret: " << text.toStdString();
}

struct AuthCase {
  const char* name;
  QStringList arguments;  // the stand-in's
  QString basePath;
  QString password;
  bool found;
  QString reason;       // with %1 for the stand-in's port; empty when found
  QString auth;         // "token" or "password": how every request after the first authenticates
};

std::ostream& operator<<(std::ostream& out, const AuthCase& c) { return out << c.name; }

class SubsonicAuth : public ::testing::TestWithParam<AuthCase> {};

TEST_P(SubsonicAuth, ConnectsAsTheServerAllowsOrSaysWhyNot) {
  const AuthCase& c = GetParam();
  StandIn standIn(QStringList{QStringLiteral("--password"), kPassword} + c.arguments);
  ASSERT_TRUE(standIn.Running());
  LogCapture log;

  SubsonicSource source(standIn.Base(c.basePath), kUser, c.password);
  const NextTrack next = source.Next();

  const QJsonArray requests = standIn.Requests();
  ASSERT_FALSE(requests.isEmpty());
  EXPECT_EQ(next.found, c.found) << next.reason.toStdString();
  if (c.found) {
    EXPECT_EQ(next.track.name, "Žluťoučký kůň ♪");
    // The stream address authenticates like every other request.
    TWinHttp http(nullptr);
    EXPECT_EQ(http.GetString(next.track.media), "AUDIO:s1");
  } else {
    EXPECT_EQ(next.reason, QString(c.reason).replace(QStringLiteral("%1"), QString::number(standIn.Port())));
  }

  // The first ping offers a token; afterwards the source keeps to what the server accepts.
  const QJsonArray all = standIn.Requests();
  EXPECT_EQ(all[0][QStringLiteral("method")].toString(), QStringLiteral("ping"));
  EXPECT_EQ(all[0][QStringLiteral("auth")].toString(), QStringLiteral("token"));
  const QString serverVersion = c.arguments.contains(QStringLiteral("--api"))
                                    ? c.arguments[c.arguments.indexOf(QStringLiteral("--api")) + 1]
                                    : QStringLiteral("1.16.1");
  QSet<QString> salts;
  for (qsizetype i = 0; i < all.size(); ++i) {
    const QJsonValue request = all[i];
    const std::string what = "request " + std::to_string(i) + " " + request[QStringLiteral("method")].toString().toStdString();
    EXPECT_EQ(First(request, QStringLiteral("u")), kUser) << what;
    EXPECT_EQ(First(request, QStringLiteral("c")), QStringLiteral("Tunewisp")) << what;
    EXPECT_EQ(First(request, QStringLiteral("f")), QStringLiteral("json")) << what;
    // The test itself fetched the stream address; the player does that in the program.
    if (request[QStringLiteral("method")].toString() != QStringLiteral("stream")) {
      EXPECT_EQ(request[QStringLiteral("user_agent")].toString(), QStringLiteral("Tunewisp/") + kApplicationVersion) << what;
    }
    if (i > 0) {
      EXPECT_EQ(request[QStringLiteral("auth")].toString(), c.auth) << what;
      EXPECT_EQ(First(request, QStringLiteral("v")), serverVersion) << what;
    }
    if (request[QStringLiteral("auth")].toString() == QStringLiteral("token")) {
      const QString salt = First(request, QStringLiteral("s"));
      EXPECT_GE(salt.size(), 6) << what;
      EXPECT_FALSE(salts.contains(salt)) << what << ": a salt used twice";
      salts.insert(salt);
      const QByteArray token =
          QCryptographicHash::hash((c.password + salt).toUtf8(), QCryptographicHash::Md5).toHex();
      EXPECT_EQ(First(request, QStringLiteral("t")), QString::fromLatin1(token)) << what;
      EXPECT_FALSE(Has(request, QStringLiteral("p"))) << what;
    } else {
      EXPECT_EQ(First(request, QStringLiteral("p")),
                QStringLiteral("enc:") + QString::fromLatin1(c.password.toUtf8().toHex()))
          << what;
      EXPECT_FALSE(Has(request, QStringLiteral("t")) || Has(request, QStringLiteral("s"))) << what;
    }
  }

  const QStringList secrets = Secrets(all);
  ExpectNoSecret(next.reason, secrets, "the reason");
  ExpectNoSecret(log.Text(), secrets, "the log");
}

const QString kWrong = QStringLiteral("wrong password");

INSTANTIATE_TEST_SUITE_P(
    Servers, SubsonicAuth,
    ::testing::Values(
        AuthCase{"TokenFromApi1_13", {"--api", "1.13.0"}, "/", kPassword, true, {}, "token"},
        AuthCase{"TokenFromNewerApi", {}, "/", kPassword, true, {}, "token"},
        AuthCase{"EncodedPasswordBeforeApi1_13", {"--api", "1.10.2"}, "/", kPassword, true, {}, "password"},
        AuthCase{"EncodedPasswordAfterError41", {"--ldap"}, "/", kPassword, true, {}, "password"},
        AuthCase{"ServerUnderAPath", {"--prefix", "/music"}, "/music/", kPassword, true, {}, "token"},
        AuthCase{"WrongPassword", {}, "/", kWrong, false,
                 "No songs: the server refused the password for alice", "token"},
        AuthCase{"WrongPasswordOldServer", {"--api", "1.10.2"}, "/", kWrong, false,
                 "No songs: the server refused the password for alice", "password"},
        AuthCase{"EmptyLibrary", {"--library", "empty"}, "/", kPassword, false,
                 "No songs on 127.0.0.1:%1", "token"},
        AuthCase{"ServerError", {"--fail", "getRandomSongs:0:Database is on fire"}, "/", kPassword, false,
                 "No songs: the server says \"Database is on fire\" (error 0)", "token"},
        AuthCase{"ServerErrorQuotingTheRequest",
                 {"--fail", "getRandomSongs:50:Denied for /rest/getRandomSongs?u=alice&p=enc:7333637224&c=x 100%2"},
                 "/", kPassword, false,
                 "No songs: the server says \"Denied for /rest/getRandomSongs?u=***&p=***&c=x 100%2\" (error 50)",
                 "token"},
        AuthCase{"NotASubsonicServer", {"--prefix", "/music"}, "/", kPassword, false,
                 "No songs: 127.0.0.1:%1 does not answer as a Subsonic server", "token"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubsonicSource, UnreachableServerGivesHostAndReason) {
  int port = 0;
  {
    StandIn gone;
    ASSERT_TRUE(gone.Running());
    port = gone.Port();
  }
  LogCapture log;
  SubsonicSource source(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), kUser, kPassword);
  const NextTrack next = source.Next();
  EXPECT_FALSE(next.found);
  EXPECT_TRUE(next.reason.startsWith(QStringLiteral("No songs: cannot reach 127.0.0.1:%1 (").arg(port)))
      << next.reason.toStdString();
  ExpectNoSecret(next.reason + log.Text(), Secrets({}), "the reason or the log");
}

TEST(SubsonicSource, HandsOutTheBatchWithTitlesAndCoversThenFetchesAnother) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);

  std::vector<Track> tracks;
  for (int i = 0; i < 4; ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    tracks.push_back(next.track);
  }

  // The first song: non-ASCII text (sent as \uXXXX) and a cover.
  EXPECT_EQ(tracks[0].id, "s1");
  EXPECT_EQ(tracks[0].name, "Žluťoučký kůň ♪");
  EXPECT_EQ(tracks[0].artist, "Dvořák & 東京");
  EXPECT_EQ(tracks[0].album, "Ünïcode");
  EXPECT_EQ(tracks[0].genre, "Jazz");
  EXPECT_EQ(tracks[0].year, 1965);
  EXPECT_EQ(tracks[0].cover, Track::Cover::Picture);
  EXPECT_TRUE(tracks[0].coverBytes.startsWith("\x89PNG"));
  // The second has no cover art: the placeholder, and no cover request for it.
  EXPECT_EQ(tracks[1].id, "s2");
  EXPECT_EQ(tracks[1].cover, Track::Cover::Placeholder);
  EXPECT_TRUE(tracks[1].coverBytes.isEmpty());
  EXPECT_EQ(tracks[2].id, "s3");
  EXPECT_EQ(tracks[2].artist, "");
  EXPECT_EQ(tracks[2].genre, "");
  EXPECT_EQ(tracks[2].year, 0);
  // The batch used up, the next song comes from a new one.
  EXPECT_EQ(tracks[3].id, "s1");
  for (const Track& track : tracks) {
    EXPECT_TRUE(track.publicUrl.empty());
    EXPECT_FALSE(track.local);
    EXPECT_TRUE(QUrl(QString::fromStdString(track.media)).path().endsWith(QStringLiteral("/rest/stream.view")));
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromStdString(track.media))).queryItemValue(QStringLiteral("id")),
              QString::fromStdString(track.id));
  }

  const QJsonArray batches = standIn.Requests(QStringLiteral("getRandomSongs"));
  ASSERT_EQ(batches.size(), 2);
  EXPECT_EQ(First(batches[0], QStringLiteral("size")), QStringLiteral("20"));
  const QJsonArray covers = standIn.Requests(QStringLiteral("getCoverArt"));
  ASSERT_EQ(covers.size(), 3);  // s1, s3, s1 again
  EXPECT_EQ(First(covers[0], QStringLiteral("id")), QStringLiteral("al-1"));
  EXPECT_EQ(First(covers[1], QStringLiteral("id")), QStringLiteral("al-3"));
  EXPECT_EQ(First(covers[0], QStringLiteral("size")), QStringLiteral("120"));
  EXPECT_EQ(standIn.Requests(QStringLiteral("ping")).size(), 1);
}

TEST(SubsonicSource, CoversAreAskedAtTheSizeTheWindowDrawsThem) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  struct Case {
    QSize window;  // in device pixels
    const char* size;
  } const cases[] = {{QSize(), "120"}, {QSize(240, 240), "240"}, {QSize(180, 180), "180"}, {QSize(0, 0), "180"}};
  for (const Case& c : cases) {
    source.UseCoverSize(c.window);
    const int before = standIn.Requests(QStringLiteral("getCoverArt")).size();
    NextTrack next;
    while (standIn.Requests(QStringLiteral("getCoverArt")).size() == before) {
      next = source.Next();  // s2 has no cover
      ASSERT_TRUE(next.found) << next.reason.toStdString();
    }
    const QJsonArray covers = standIn.Requests(QStringLiteral("getCoverArt"));
    EXPECT_EQ(First(covers.last(), QStringLiteral("size")).toStdString(), c.size) << c.window.width();
  }
}

TEST(SubsonicSource, ALoveIsTheServersStarAndAStarredSongComesLoved) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  EXPECT_TRUE(source.KeepsLoves());
  const NextTrack first = source.Next();
  ASSERT_TRUE(first.found) << first.reason.toStdString();
  EXPECT_FALSE(first.track.loved);
  source.Love(first.track, true);
  const QJsonArray stars = standIn.Requests(QStringLiteral("star"), 1);
  ASSERT_EQ(stars.size(), 1);
  EXPECT_EQ(First(stars[0], QStringLiteral("id")), QStringLiteral("s1"));
  EXPECT_TRUE(stars[0].toObject().value(QStringLiteral("ok")).toBool());
  // The next batch hands it out starred.
  std::vector<std::pair<std::string, bool>> handedOut;
  for (int i = 0; i < 3; ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    handedOut.emplace_back(next.track.id, next.track.loved);
  }
  EXPECT_EQ(handedOut, (std::vector<std::pair<std::string, bool>>{{"s2", false}, {"s3", false}, {"s1", true}}));
  source.Love(first.track, false);
  ASSERT_EQ(standIn.Requests(QStringLiteral("unstar"), 1).size(), 1);
  EXPECT_FALSE(source.Again(first.track).track.loved);
}

TEST(SubsonicSource, ASongAgainIsReadAnewByItsIdWithItsStreamAndCover) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  Track kept = source.Next().track;
  kept.coverBytes.clear();
  kept.cover = Track::Cover::Keep;
  kept.genre.clear();
  const NextTrack again = source.Again(kept);
  ASSERT_TRUE(again.found);
  EXPECT_EQ(again.track.id, "s1");
  EXPECT_EQ(again.track.name, "Žluťoučký kůň ♪");
  EXPECT_EQ(again.track.genre, "Jazz");
  EXPECT_EQ(again.track.year, 1965);
  EXPECT_EQ(again.track.cover, Track::Cover::Picture);
  EXPECT_TRUE(again.track.coverBytes.startsWith("\x89PNG"));
  TWinHttp http(nullptr);
  EXPECT_EQ(http.GetString(again.track.media), "AUDIO:s1");
  ASSERT_EQ(standIn.Requests(QStringLiteral("getSong")).size(), 1);
  EXPECT_EQ(First(standIn.Requests(QStringLiteral("getSong"))[0], QStringLiteral("id")), QStringLiteral("s1"));
  EXPECT_EQ(standIn.Requests(QStringLiteral("getCoverArt")).size(), 2);
  EXPECT_EQ(standIn.Requests(QStringLiteral("getRandomSongs")).size(), 1) << "no new batch for a song again";

  // A song the server no longer knows keeps what was kept of it.
  Track gone = kept;
  gone.id = "gone";
  gone.name = "Gone";
  const NextTrack kept2 = source.Again(gone);
  ASSERT_TRUE(kept2.found);
  EXPECT_EQ(kept2.track.name, "Gone");
  EXPECT_EQ(kept2.track.album, "Ünïcode");
  EXPECT_EQ(kept2.track.year, 1965);
  EXPECT_EQ(kept2.track.cover, Track::Cover::Placeholder);
}

TEST(SubsonicSource, EveryStreamAddressAsksForTheBitrateAndFormatLastGivenEachLeftOutAtItsDefault) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  const struct {
    StreamQuality quality;
    const char* maxBitRate;  // nullptr: not in the address
    const char* format;
  } cases[] = {
      {{0, {}}, nullptr, nullptr},
      {{96, {}}, "96", nullptr},
      {{0, QStringLiteral("raw")}, nullptr, "raw"},
      {{128, QStringLiteral("opus")}, "128", "opus"},
      {{0, {}}, nullptr, nullptr},  // back to the defaults
  };
  TWinHttp http(nullptr);
  Track kept;
  kept.name = "Again";
  kept.id = "s2";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.quality.maxKbps) + " " + c.quality.format.toStdString());
    source.UseStreamQuality(c.quality);
    // A new song, and one asked for again: both are made with what was given last.
    for (const NextTrack& next : {source.Next(), source.Again(kept)}) {
      ASSERT_TRUE(next.found) << next.reason.toStdString();
      EXPECT_EQ(next.track.quality, c.quality);
      ASSERT_EQ(http.GetString(next.track.media).rfind("AUDIO:", 0), 0u);
      const QJsonValue stream = standIn.Requests(QStringLiteral("stream")).last();
      for (const auto& [name, value] : {std::pair{"maxBitRate", c.maxBitRate}, std::pair{"format", c.format}}) {
        EXPECT_EQ(Has(stream, QLatin1String(name)), value != nullptr) << name;
        if (value) {
          EXPECT_EQ(First(stream, QLatin1String(name)), QLatin1String(value)) << name;
        }
      }
    }
  }
}

TEST(SubsonicSource, SongsCarryTheGainTheServerMeasured) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  SongGain measured;
  measured.trackGain = -7.5;
  measured.albumGain = -6.25;
  measured.trackPeak = 0.98;
  measured.albumPeak = 1.0;
  measured.baseGain = 0.0;
  measured.fallbackGain = -4.0;
  SongGain unmeasured;  // a gain sent as text and a peak of 0 are left out
  unmeasured.fallbackGain = -2.5;
  for (const SongGain& expected : {measured, unmeasured, SongGain{}}) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    EXPECT_EQ(next.track.gain, expected) << next.track.id;
  }
}

class SubsonicBadGain : public ::testing::TestWithParam<const char*> {};

// Python servers write a value they could not measure as a bare NaN or Infinity, which is
// not JSON: that one field is left out, the rest of the reply (and the same words inside a
// title) is used.
TEST_P(SubsonicBadGain, ANonNumberDropsThatFieldOnly) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--bad-gain=") + QString::fromLatin1(GetParam())});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(next.track.id, "s1");
  EXPECT_EQ(next.track.name, "NaN \"Infinity\", -Infinity");
  EXPECT_FALSE(next.track.gain.trackGain.has_value());
  EXPECT_EQ(next.track.gain.albumGain, -6.25);
  EXPECT_EQ(next.track.gain.trackPeak, 0.98);
  EXPECT_EQ(source.Next().track.id, "s2");
}

INSTANTIATE_TEST_SUITE_P(Values, SubsonicBadGain, ::testing::Values("nan", "inf", "-inf"),
                         [](const auto& info) { return std::string(info.param[0] == '-' ? "MinusInf" : info.param); });

TEST(SubsonicSource, LoneSongObjectWithNumericIds) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--library"), QStringLiteral("lone")});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  for (int i = 0; i < 2; ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    EXPECT_EQ(next.track.id, "7");
    EXPECT_EQ(next.track.name, "Lone");
    EXPECT_EQ(next.track.cover, Track::Cover::Picture);
    TWinHttp http(nullptr);
    EXPECT_EQ(http.GetString(next.track.media), "AUDIO:7");
  }
  EXPECT_EQ(First(standIn.Requests(QStringLiteral("getCoverArt"))[0], QStringLiteral("id")), QStringLiteral("70"));
  EXPECT_EQ(standIn.Requests(QStringLiteral("getRandomSongs")).size(), 2);
}

// A batch comes without the listener's banned songs, and with one artist never twice in a
// row where its songs allow it (a batch of 3 + 2 + 2 songs of three artists, each artist's
// songs together, as the server sent it).
TEST(SubsonicSource, BatchLeavesOutBannedSongsAndSpacesOutArtists) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--library"), QStringLiteral("clumped")});
  ASSERT_TRUE(standIn.Running());
  for (const bool ban : {false, true}) {
    SCOPED_TRACE(ban);
    SubsonicSource source(standIn.Base(), kUser, kPassword);
    MemoryStore store;
    if (ban) store.SetBanned({source.Identity(), "c4"}, true);
    // A ban of another server's song with the same id changes nothing here.
    store.SetBanned({"subsonic:http://elsewhere#alice", "c0"}, true);
    source.UseStore(&store);
    std::vector<std::string> ids;
    std::vector<std::string> artists;
    for (int i = 0; i < (ban ? 6 : 7); ++i) {
      const NextTrack next = source.Next();
      ASSERT_TRUE(next.found) << next.reason.toStdString();
      ids.push_back(next.track.id);
      artists.push_back(next.track.artist);
    }
    std::vector<std::string> expected = {"c0", "c1", "c2", "c3", "c4", "c5", "c6"};
    if (ban) std::erase(expected, "c4");
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), std::set<std::string>(expected.begin(), expected.end()));
    for (std::size_t i = 0; i + 1 < artists.size(); ++i) EXPECT_NE(artists[i], artists[i + 1]) << i;
  }
  EXPECT_EQ(standIn.Requests(QStringLiteral("getRandomSongs")).size(), 2);
}

// A batch of banned songs only is asked for again (the stand-in hands out s1, s2, s3, s1...
// one per batch), a few times per song change; when every batch was banned the change has
// failed, and the next change asks again as many times.
TEST(SubsonicSource, BatchOfBannedSongsOnlyIsAskedForAgain) {
  struct Case {
    std::vector<std::string> banned;
    const char* found;  // nullptr: nothing found
    qsizetype batches;  // getRandomSongs requests of the first song change
  };
  const Case cases[] = {
      {{}, "s1", 1},
      {{"s1"}, "s2", 2},
      {{"s1", "s2"}, "s3", 3},
      {{"s1", "s2", "s3"}, nullptr, 1 + SongSource::kBannedAskedAgain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banned.size());
    StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--batch"), QStringLiteral("1")});
    ASSERT_TRUE(standIn.Running());
    SubsonicSource source(standIn.Base(), kUser, kPassword);
    MemoryStore store;
    for (const std::string& id : c.banned) store.SetBanned({source.Identity(), id}, true);
    source.UseStore(&store);
    const NextTrack next = source.Next();
    EXPECT_EQ(standIn.Requests(QStringLiteral("getRandomSongs")).size(), c.batches);
    if (c.found != nullptr) {
      ASSERT_TRUE(next.found) << next.reason.toStdString();
      EXPECT_EQ(next.track.id, c.found);
      continue;
    }
    EXPECT_FALSE(next.found);
    EXPECT_EQ(next.reason, SongSource::AllBanned());
    // Bounded per song change, not for good: the next change asks again.
    EXPECT_FALSE(source.Next().found);
    EXPECT_EQ(standIn.Requests(QStringLiteral("getRandomSongs")).size(), 2 * c.batches);
    // A ban lifted lets the next batch through.
    store.SetBanned({source.Identity(), "s2"}, false);
    const NextTrack again = source.Next();
    ASSERT_TRUE(again.found) << again.reason.toStdString();
    EXPECT_EQ(again.track.id, "s2");
  }
}

TEST(SubsonicSource, CoverTheServerCannotFindLeavesThePlaceholder) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--fail"),
                   QStringLiteral("getCoverArt:70:Cover art not found.")});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(next.track.cover, Track::Cover::Placeholder);
  EXPECT_TRUE(next.track.coverBytes.isEmpty());
}

struct ScrobbleCase {
  const char* name;
  qint64 playedMs;
  qint64 durationMs;  // the player's; -1 leaves the server's 300 s
  bool reachedEnd;
  bool submitted;
};

std::ostream& operator<<(std::ostream& out, const ScrobbleCase& c) { return out << c.name; }

class SubsonicScrobble : public ::testing::TestWithParam<ScrobbleCase> {};

TEST_P(SubsonicScrobble, NowPlayingAtTheStartAndSubmissionAfterHalfOrFourMinutes) {
  const ScrobbleCase& c = GetParam();
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  ASSERT_EQ(next.track.id, "s1");  // 300 s long on the server

  source.Started(next.track);
  source.Finished(next.track, c.playedMs, c.durationMs, c.reachedEnd);
  ASSERT_TRUE(source.SideCallsDone(10'000));

  const QJsonArray scrobbles = standIn.Requests(QStringLiteral("scrobble"));
  ASSERT_GE(scrobbles.size(), 1);
  EXPECT_EQ(First(scrobbles[0], QStringLiteral("id")), QStringLiteral("s1"));
  EXPECT_EQ(First(scrobbles[0], QStringLiteral("submission")), QStringLiteral("false"));
  EXPECT_TRUE(scrobbles[0][QStringLiteral("ok")].toBool());
  if (c.submitted) {
    ASSERT_EQ(scrobbles.size(), 2);
    EXPECT_EQ(First(scrobbles[1], QStringLiteral("id")), QStringLiteral("s1"));
    EXPECT_EQ(First(scrobbles[1], QStringLiteral("submission")), QStringLiteral("true"));
    EXPECT_TRUE(scrobbles[1][QStringLiteral("ok")].toBool());
  } else {
    EXPECT_EQ(scrobbles.size(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PlayedTimes, SubsonicScrobble,
    ::testing::Values(ScrobbleCase{"HalfOfThePlayersLength", 150'000, 300'000, false, true},
                      ScrobbleCase{"JustUnderHalf", 149'999, 300'000, false, false},
                      ScrobbleCase{"ToTheEnd", 30'000, 30'000, true, true},
                      ScrobbleCase{"FourMinutesOfALongSong", 240'000, 900'000, false, true},
                      ScrobbleCase{"JustUnderFourMinutes", 239'999, 900'000, false, false},
                      ScrobbleCase{"HalfOfTheServersLength", 150'000, -1, false, true},
                      ScrobbleCase{"UnderHalfOfTheServersLength", 149'000, -1, true, false},
                      ScrobbleCase{"BarelyStarted", 0, 300'000, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SubsonicSource, OldServerScrobblesWithTheEncodedPassword) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--api"), QStringLiteral("1.10.2")});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  source.Started(next.track);
  ASSERT_TRUE(source.SideCallsDone(10'000));
  const QJsonArray scrobbles = standIn.Requests(QStringLiteral("scrobble"));
  ASSERT_EQ(scrobbles.size(), 1);
  EXPECT_EQ(scrobbles[0][QStringLiteral("auth")].toString(), QStringLiteral("password"));
  EXPECT_TRUE(scrobbles[0][QStringLiteral("ok")].toBool());
}

struct SideCallCase {
  const char* name;
  QStringList arguments;  // the stand-in's: how it answers the call about the song
  // What the song cycle asks of the source between two song changes.
  std::function<void(SubsonicSource&, const Track&)> between;
};

std::ostream& operator<<(std::ostream& out, const SideCallCase& c) { return out << c.name; }

class SubsonicSideCalls : public ::testing::TestWithParam<SideCallCase> {};

// A server slow to answer a scrobble or a star (it takes the request and answers nothing
// for a minute, or 2 bytes a second) never holds up the song changes after it: the source
// asks them in turn on its worker, as the song cycle does.
TEST_P(SubsonicSideCalls, ASlowCallAboutASongNeverHoldsTheNextChange) {
  const SideCallCase& c = GetParam();
  StandIn standIn(QStringList{QStringLiteral("--password"), kPassword} + c.arguments);
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  for (int change = 0; change < 3; ++change) {
    QElapsedTimer took;
    took.start();
    c.between(source, next.track);
    next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    EXPECT_LT(took.elapsed(), 5'000) << "change " << change;
  }
  source.Cancel();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SubsonicSideCalls,
    ::testing::Values(
        SideCallCase{"StarNeverAnswered", {"--stall", "star"},
                     [](SubsonicSource& source, const Track& track) { source.Love(track, true); }},
        SideCallCase{"ScrobbleNeverAnswered", {"--stall", "scrobble"},
                     [](SubsonicSource& source, const Track& track) { source.Started(track); }},
        SideCallCase{"ScrobbleTrickled", {"--trickle", "scrobble"},
                     [](SubsonicSource& source, const Track& track) {
                       source.Started(track);
                       source.Finished(track, 600'000, 600'000, true);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// Going back to a song reads it anew (getSong); a server that never answers that gets a few
// seconds, then the song plays as it was kept.
TEST(SubsonicSource, ASongAgainDoesNotWaitLongForAServerThatHangs) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--stall"), QStringLiteral("getSong")});
  ASSERT_TRUE(standIn.Running());
  LogCapture log;
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  const NextTrack first = source.Next();
  ASSERT_TRUE(first.found) << first.reason.toStdString();
  QElapsedTimer took;
  took.start();
  const NextTrack again = source.Again(first.track);
  EXPECT_LT(took.elapsed(), 5'000);
  ASSERT_TRUE(again.found);
  EXPECT_EQ(again.track.name, first.track.name);
  TWinHttp http(nullptr);
  EXPECT_EQ(http.GetString(again.track.media), "AUDIO:s1");
  EXPECT_EQ(log.Messages().filter(QStringLiteral("Reading song s1 failed: cannot reach")).size(), 1) << log.Text().toStdString();
  EXPECT_FALSE(log.Text().contains(QStringLiteral("No songs"))) << log.Text().toStdString();
  source.Cancel();
}

// A star the server refuses is kept on this computer and said so: the song comes loved
// wherever it is handed out (going back, the next batch), and a later run sends the star
// again, once, until the server takes it.
TEST(SubsonicSource, AStarTheServerRefusesIsKeptAndSentAgainInALaterRun) {
  MemoryStore store;
  LogCapture log;
  int port = 0;
  Track loved;
  {
    StandIn refusing({QStringLiteral("--password"), kPassword, QStringLiteral("--fail"),
                      QStringLiteral("star:50:Starring is off")});
    ASSERT_TRUE(refusing.Running());
    port = refusing.Port();
    SubsonicSource source(refusing.Base(), kUser, kPassword);
    source.UseStore(&store);
    const NextTrack first = source.Next();
    ASSERT_TRUE(first.found) << first.reason.toStdString();
    loved = first.track;
    source.Love(loved, true);
    ASSERT_TRUE(source.SideCallsDone(10'000));
    EXPECT_TRUE(source.Again(loved).track.loved);
    std::vector<std::pair<std::string, bool>> handedOut;
    for (int i = 0; i < 3; ++i) {
      const NextTrack next = source.Next();
      handedOut.emplace_back(next.track.id, next.track.loved);
    }
    EXPECT_EQ(handedOut, (std::vector<std::pair<std::string, bool>>{{"s2", false}, {"s3", false}, {"s1", true}}));
    EXPECT_EQ(refusing.Requests(QStringLiteral("star")).size(), 1);
  }
  // Said in the log's own words, not as a song lookup that failed.
  const QStringList said = log.Messages().filter(QStringLiteral("Starring s1 failed: "));
  ASSERT_EQ(said.size(), 1) << log.Text().toStdString();
  EXPECT_TRUE(said[0].contains(QStringLiteral("the server says \"Starring is off\" (error 50)"))) << said[0].toStdString();
  EXPECT_TRUE(said[0].contains(QStringLiteral("kept on this computer"))) << said[0].toStdString();
  EXPECT_FALSE(log.Text().contains(QStringLiteral("No songs"))) << log.Text().toStdString();

  // The same server, taking stars now.
  StandIn taking({QStringLiteral("--password"), kPassword, QStringLiteral("--port"), QString::number(port)});
  ASSERT_TRUE(taking.Running());
  for (int run = 0; run < 2; ++run) {
    SubsonicSource later(taking.Base(), kUser, kPassword);
    later.UseStore(&store);
    const NextTrack first = later.Next();
    ASSERT_TRUE(first.found) << first.reason.toStdString();
    EXPECT_TRUE(first.track.loved);
    ASSERT_TRUE(later.SideCallsDone(10'000));
    later.Next();  // takes the server's answer
  }
  const QJsonArray stars = taking.Requests(QStringLiteral("star"));
  ASSERT_EQ(stars.size(), 1);
  EXPECT_EQ(First(stars[0], QStringLiteral("id")), QStringLiteral("s1"));
}

// A server that takes the request and never answers: the source gives up with the reason,
// by the transport's limits or at once when it is cancelled.
class SubsonicStall : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short limits, so that the stall ends within the test's time.
    TCustomWinHttp::SetTransportFactory([] {
      CurlTransport::Limits limits;
      limits.lowSpeedSeconds = 2;
      return std::make_unique<CurlTransport>(limits);
    });
  }
  void TearDown() override { TCustomWinHttp::SetTransportFactory({}); }
};

TEST_F(SubsonicStall, StalledBatchGivesUpWithTheReason) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--stall"), QStringLiteral("getRandomSongs")});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  auto next = std::async(std::launch::async, [&source] { return source.Next(); });
  ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const NextTrack result = next.get();
  EXPECT_FALSE(result.found);
  EXPECT_TRUE(result.reason.startsWith(QStringLiteral("No songs: cannot reach 127.0.0.1:%1 (").arg(standIn.Port())))
      << result.reason.toStdString();
}

class SubsonicStallAt : public SubsonicStall, public ::testing::WithParamInterface<QString> {};

// Whichever step of a song change stalls, a cancel (the program quitting) ends it.
TEST_P(SubsonicStallAt, CancelEndsAStalledNextWithoutASong) {
  const QString method = GetParam();
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--stall"), method});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  auto next = std::async(std::launch::async, [&source] { return source.Next(); });
  // Wait (bounded) until the request is under way, then cancel from this thread.
  for (int i = 0; i < 200 && standIn.Requests(method).isEmpty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(standIn.Requests(method).isEmpty());
  source.Cancel();
  ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(next.get().found);
  // A cancelled source asks nothing more of the server.
  const qsizetype before = standIn.Requests().size();
  EXPECT_FALSE(source.Next().found);
  EXPECT_EQ(standIn.Requests().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Steps, SubsonicStallAt,
                         ::testing::Values(QStringLiteral("ping"), QStringLiteral("getRandomSongs"),
                                           QStringLiteral("getCoverArt")),
                         [](const auto& info) { return info.param.toStdString(); });

TEST(SubsonicSource, PlainHttpToAnotherHostWarnsOncePerRun) {
  // The only test that names a host other than loopback, so the run's one warning is its own.
  LogCapture log;
  {
    SubsonicSource https(QUrl(QStringLiteral("https://192.0.2.7:4040/")), kUser, kPassword);
    SubsonicSource loopback(QUrl(QStringLiteral("http://127.0.0.1:4040/")), kUser, kPassword);
    SubsonicSource localhost(QUrl(QStringLiteral("http://localhost:4040/")), kUser, kPassword);
  }
  EXPECT_FALSE(log.Text().contains(QStringLiteral("in the clear"))) << log.Text().toStdString();
  {
    SubsonicSource first(QUrl(QStringLiteral("http://192.0.2.7:4040/")), kUser, kPassword);
    SubsonicSource second(QUrl(QStringLiteral("http://music.example/")), kUser, kPassword);
  }
  const QStringList warnings = log.Messages().filter(QStringLiteral("in the clear"));
  ASSERT_EQ(warnings.size(), 1) << log.Text().toStdString();
  EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("tunewisp.source: ")));
  EXPECT_TRUE(warnings[0].contains(QStringLiteral("192.0.2.7:4040")));
  ExpectNoSecret(warnings[0], Secrets({}), "the warning");
}

// A Subsonic server played by the fake transport: nothing leaves the process, and a test can
// act at an exact step of a request. Answers by method, whatever the salt in the address.
class SubsonicFake : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeTransport::Install();
    fake->fallback = [this](const FakeTransport::Request& request) { return Answer(request); };
  }
  void TearDown() override {
    fake->onCall = nullptr;
    FakeTransport::Uninstall();
  }

  static QString Method(const std::string& url) {
    QString path = QUrl(QString::fromStdString(url)).path();
    path = path.mid(path.lastIndexOf(u'/') + 1);
    return path.endsWith(QStringLiteral(".view")) ? path.chopped(5) : path;
  }
  QByteArray Answer(const FakeTransport::Request& request) const {
    const QString method = Method(request.url);
    if (method == QStringLiteral("getCoverArt")) return QByteArray("\x89PNG not really");
    const QUrlQuery query{QUrl(QString::fromStdString(request.url))};
    const bool token = query.hasQueryItem(QStringLiteral("t"));
    QJsonObject response{{QStringLiteral("version"), api}};
    if (token && QVersionNumber::fromString(api) < QVersionNumber(1, 13)) {
      response[QStringLiteral("status")] = QStringLiteral("failed");
      response[QStringLiteral("error")] = QJsonObject{{QStringLiteral("code"), 10}, {QStringLiteral("message"), "missing"}};
    } else if (token && ldap) {
      response[QStringLiteral("status")] = QStringLiteral("failed");
      response[QStringLiteral("error")] = QJsonObject{{QStringLiteral("code"), 41}, {QStringLiteral("message"), "no tokens"}};
    } else {
      response[QStringLiteral("status")] = QStringLiteral("ok");
      if (method == QStringLiteral("getRandomSongs"))
        response[QStringLiteral("randomSongs")] = QJsonObject{
            {QStringLiteral("song"), QJsonArray{QJsonObject{{QStringLiteral("id"), "f1"}, {QStringLiteral("title"), "Fake"},
                                                            {QStringLiteral("coverArt"), "c1"}}}}};
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("subsonic-response"), response}}).toJson(QJsonDocument::Compact);
  }
  // The methods of the requests that reached Send, and whether each carried the password.
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const auto& request : fake->requests) {
      const QUrlQuery query{QUrl(QString::fromStdString(request.url))};
      sent.push_back(Method(request.url).toStdString() + (query.hasQueryItem(QStringLiteral("p")) ? " p" : ""));
    }
    return sent;
  }

  std::shared_ptr<FakeTransport::Script> fake;
  QString api = QStringLiteral("1.16.1");
  bool ldap = false;
};

struct CancelCase {
  const char* name;
  QString api;
  bool ldap;
  std::string call;    // the transport call the cancel lands in: "Open", "Send", "ResponseStream"
  QString method;      // of this request
  int occurrence;      // the first (1) or a later request of that method
};

std::ostream& operator<<(std::ostream& out, const CancelCase& c) { return out << c.name; }

class SubsonicCancel : public SubsonicFake, public ::testing::WithParamInterface<CancelCase> {};

// However a song change goes, a cancel ends it where it lands: no request is sent after it
// (a lost cancel used to let the next request run to its 30 s bound).
TEST_P(SubsonicCancel, NoRequestIsSentAfterACancelWhereverItLands) {
  const CancelCase& c = GetParam();
  api = c.api;
  ldap = c.ldap;
  SubsonicSource source(QUrl(QStringLiteral("http://127.0.0.1:4040/")), kUser, kPassword);
  QString current;
  int seen = 0;
  bool landed = false;
  fake->onCall = [&](const std::string& line) {
    if (line.rfind("Open ", 0) == 0) current = Method(line.substr(9, line.size() - 9 - 6));
    if (landed || current != c.method || line.rfind(c.call, 0) != 0) return;
    if (++seen < c.occurrence) return;
    landed = true;
    source.Cancel();
  };
  const NextTrack next = source.Next();
  fake->onCall = nullptr;
  ASSERT_TRUE(landed) << "the change never reached that step: " << ::testing::PrintToString(fake->log);
  EXPECT_FALSE(next.found);
  EXPECT_TRUE(next.reason.isEmpty()) << next.reason.toStdString();
  const auto cancel = std::find(fake->log.begin(), fake->log.end(), "Abort");
  ASSERT_NE(cancel, fake->log.end());
  EXPECT_EQ(std::count(cancel, fake->log.end(), "Send"), 0);
  // Nor afterwards: neither another song nor a scrobble.
  const size_t sends = fake->requests.size();
  EXPECT_FALSE(source.Next().found);
  Track track;
  track.id = "f1";
  source.Started(track);
  source.Finished(track, 600'000, 600'000, true);
  EXPECT_EQ(fake->requests.size(), sends);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SubsonicCancel,
    ::testing::Values(
        CancelCase{"WhilePingOpens", "1.16.1", false, "Open", "ping", 1},
        CancelCase{"AsPingAnswers", "1.16.1", false, "ResponseStream", "ping", 1},
        CancelCase{"WhileTheBatchOpens", "1.16.1", false, "Open", "getRandomSongs", 1},
        CancelCase{"WhileTheBatchIsSent", "1.16.1", false, "Send", "getRandomSongs", 1},
        CancelCase{"AsTheBatchAnswers", "1.16.1", false, "ResponseStream", "getRandomSongs", 1},
        CancelCase{"WhileTheCoverOpens", "1.16.1", false, "Open", "getCoverArt", 1},
        CancelCase{"BetweenAnOldServersTwoPings", "1.10.2", false, "ResponseStream", "ping", 1},
        CancelCase{"WhileAnOldServersSecondPingOpens", "1.10.2", false, "Open", "ping", 2},
        CancelCase{"BetweenARefusedTokenAndThePassword", "1.16.1", true, "ResponseStream", "ping", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The password itself goes over https or to this machine; over plain http to another host
// only once the user allowed it.
TEST(SubsonicSource, PasswordTravelsOnlyOverHttpsToThisMachineOrWhereAllowed) {
  struct Case {
    const char* base;
    bool allowed;
    bool travels;
  };
  for (const Case& c : {Case{"https://music.example/", false, true}, Case{"HTTPS://192.0.2.7:4040/", false, true},
                        Case{"http://127.0.0.1:4040/", false, true}, Case{"http://127.3.4.5/", false, true},
                        Case{"http://localhost/", false, true}, Case{"http://[::1]:4040/", false, true},
                        Case{"http://192.0.2.7:4040/", false, false}, Case{"HTTP://music.example/", false, false},
                        Case{"http://127.0.0.1.example/", false, false}, Case{"http://192.0.2.7:4040/", true, true}})
    EXPECT_EQ(SubsonicSource::PasswordMayTravelTo(QUrl(QString::fromLatin1(c.base)), c.allowed), c.travels)
        << c.base << (c.allowed ? " allowed" : "");
}

// An old server (or one that refuses tokens) on plain http to another host: the password
// is not sent and the title says why. The fake transport plays the server: no traffic.
TEST_F(SubsonicFake, PlainHttpToAnotherHostGetsNoPasswordUnlessAllowed) {
  for (const bool oldServer : {true, false}) {
    api = oldServer ? QStringLiteral("1.12.0") : QStringLiteral("1.16.1");
    ldap = !oldServer;
    fake->ClearLog();
    SubsonicSource refused(QUrl(QStringLiteral("http://192.0.2.7:4040/")), kUser, kPassword);
    const NextTrack next = refused.Next();
    EXPECT_FALSE(next.found);
    EXPECT_EQ(next.reason, QStringLiteral("No songs: 192.0.2.7:4040 asks for the password over plain http; not sent "
                                          "(allow-plain-password=true in the settings allows it)"));
    EXPECT_EQ(Sent(), std::vector<std::string>{"ping"});

    fake->ClearLog();
    SubsonicSource allowed(QUrl(QStringLiteral("http://192.0.2.7:4040/")), kUser, kPassword,
                           SubsonicSource::Options{true, {}});
    EXPECT_TRUE(allowed.Next().found);
    const std::vector<std::string> sent = Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1], "ping p");
  }
}

struct TurnCase {
  const char* name;
  QString query;  // what the server turns into, for /_control/set
};

std::ostream& operator<<(std::ostream& out, const TurnCase& c) { return out << c.name; }

class SubsonicTokenTaken : public ::testing::TestWithParam<TurnCase> {};

// A server that took a token, then (in a later run) claims to be too old for tokens or to
// refuse them: it is never sent the password itself, and the title says why.
TEST_P(SubsonicTokenTaken, TheServerNeverGetsThePasswordAfterwards) {
  QTemporaryDir state;
  const QString memory = state.path() + QStringLiteral("/tunewisp/token-servers");
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  {
    SubsonicSource first(standIn.Base(), kUser, kPassword, SubsonicSource::Options{false, memory});
    ASSERT_TRUE(first.Next().found);
  }
  EXPECT_EQ(QFile::permissions(memory) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
            QFileDevice::Permissions{});
  TWinHttp control(nullptr);
  control.GetString(standIn.Base(QStringLiteral("/_control/set?") + GetParam().query).toString().toStdString());

  const qsizetype before = standIn.Requests().size();
  SubsonicSource later(standIn.Base(), kUser, kPassword, SubsonicSource::Options{false, memory});
  const NextTrack next = later.Next();
  EXPECT_FALSE(next.found);
  EXPECT_EQ(next.reason, QStringLiteral("No songs: 127.0.0.1:%1 took a token before and now asks for the password "
                                        "itself; it is not sent").arg(standIn.Port()));
  const QJsonArray all = standIn.Requests();
  EXPECT_GT(all.size(), before);
  for (const QJsonValue& request : all) EXPECT_FALSE(Has(request, QStringLiteral("p"))) << First(request, QStringLiteral("p")).toStdString();

  // The same stand-in under another user, never seen with a token, still gets the password.
  SubsonicSource other(standIn.Base(), QStringLiteral("bob"), kPassword, SubsonicSource::Options{false, memory});
  other.Next();
  EXPECT_TRUE(Has(standIn.Requests().last(), QStringLiteral("p")));
}

INSTANTIATE_TEST_SUITE_P(
    Turns, SubsonicTokenTaken,
    ::testing::Values(TurnCase{"ClaimsApi1_12", QStringLiteral("api=1.12.0")},
                      TurnCase{"RefusesTokens", QStringLiteral("api=1.16.1&ldap=1")}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies far larger than any the program needs are refused before they are parsed; a
// server that sends more songs than asked has only the asked number kept.
TEST(SubsonicSource, OversizedRepliesAreRefused) {
  for (const QString& pad : {QStringLiteral("getRandomSongs:3000000"), QStringLiteral("ping:100000")}) {
    StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--pad"), pad});
    ASSERT_TRUE(standIn.Running());
    SubsonicSource source(standIn.Base(), kUser, kPassword);
    const NextTrack next = source.Next();
    EXPECT_FALSE(next.found) << pad.toStdString();
    EXPECT_TRUE(next.reason.contains(QStringLiteral("exceeds the size limit"))) << next.reason.toStdString();
  }
}

TEST(SubsonicSource, OnlyTheAskedNumberOfSongsIsKept) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--songs"), QStringLiteral("2000")});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  std::vector<std::string> ids;
  for (int i = 0; i <= SubsonicSource::BatchSize; ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    ids.push_back(next.track.id);
  }
  EXPECT_EQ(ids[SubsonicSource::BatchSize - 1], "g" + std::to_string(SubsonicSource::BatchSize - 1));
  // The 21st song starts a new batch: the rest of the first was not kept.
  EXPECT_EQ(ids[SubsonicSource::BatchSize], "g0");
  EXPECT_EQ(standIn.Requests(QStringLiteral("getRandomSongs")).size(), 2);
}

}  // namespace

namespace {
QByteArray Png(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}
}  // namespace

// What the server sends for a cover is a picture only once it decodes within the bounds;
// anything else is the placeholder once the song is taken in.
TEST(SubsonicSource, ACoverThatCannotBeUsedBecomesThePlaceholder) {
  struct Case {
    const char* what;
    QByteArray body;
  } const cases[] = {
      {"5700 px wide", Png(5700, 4)},
      {"HTML", QByteArray("<!DOCTYPE html><html><body>Login</body></html>")},
      {"garbage", QByteArray(1500, '\x07')},
  };
  for (const auto& c : cases) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(c.body);
    file.flush();
    StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--cover-file"), file.fileName()});
    ASSERT_TRUE(standIn.Running());
    SubsonicSource source(standIn.Base(), kUser, kPassword);
    NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    ASSERT_EQ(next.track.id, "s1");
    EXPECT_EQ(next.track.coverBytes, c.body) << c.what;
    TakeIn(next.track, QSize(120, 120));
    EXPECT_EQ(next.track.cover, Track::Cover::Placeholder) << c.what;
    EXPECT_TRUE(next.track.coverImage.isNull()) << c.what;
  }
  // The same way, a good picture is decoded.
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  file.write(Png(300, 300));
  file.flush();
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--cover-file"), file.fileName()});
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  TakeIn(next.track, QSize(120, 120));
  EXPECT_EQ(next.track.cover, Track::Cover::Picture);
  EXPECT_EQ(next.track.coverImage.size(), QSize(120, 120));
}

// Plays of the stand-in's songs g0 to g`count - 1`, each left early three times.
static void SkipEarlyThreeTimes(MemoryStore& store, const std::string& source, int count) {
  for (int i = 0; i < count; ++i) {
    for (int skip = 0; skip < 3; ++skip) {
      PlayRecord play;
      play.song = {source, "g" + std::to_string(i)};
      play.startedAtMs = QDateTime::currentMSecsSinceEpoch() - 60'000;
      play.playedMs = 2'000;
      play.lengthMs = 60'000;
      play.end = PlayEnd::Left;
      store.RecordPlay(play);
    }
  }
}

// How many of the next `songs` songs of `source`, on `store`, are of g0 to g`skipped - 1`.
static int SkippedAmong(SubsonicSource& source, MemoryStore& store, int songs, int skipped) {
  source.UseStore(&store);
  int among = 0;
  for (int n = 0; n < songs; ++n) {
    const NextTrack next = source.Next();
    EXPECT_TRUE(next.found) << next.reason.toStdString();
    if (!next.found) break;
    if (std::stoi(next.track.id.substr(1)) < skipped) ++among;
  }
  return among;
}

// With the learning on, a batch is drawn by the songs' weights from a larger one the server
// offers: songs skipped early come far less than their share of the offer, a song never played
// keeps weight 1. With it off, the batch is the server's own, as it always was.
TEST(SubsonicSource, ABatchIsDrawnFromALargerOneByTheSongsWeights) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--songs"), QStringLiteral("100")});
  ASSERT_TRUE(standIn.Running());
  int requests = 0;
  for (const bool learning : {true, false}) {
    SCOPED_TRACE(learning);
    SubsonicSource source(standIn.Base(), kUser, kPassword);
    MemoryStore store;
    // Half of what the server offers, g0 to g49, skipped early three times each.
    SkipEarlyThreeTimes(store, source.Identity(), 50);
    source.SetLearning(learning);
    constexpr int kSongs = 10 * SubsonicSource::BatchSize;
    const int skippedOnes = SkippedAmong(source, store, kSongs, 50);
    const QJsonArray batches = standIn.Requests(QStringLiteral("getRandomSongs"));
    ASSERT_EQ(batches.size(), requests + 10);
    EXPECT_EQ(First(batches[requests], QStringLiteral("size")),
              QString::number(learning ? SubsonicSource::LearningBatchSize : SubsonicSource::BatchSize));
    requests = batches.size();
    const double share = double(skippedOnes) / kSongs;
    std::printf("learning %s: the skipped songs' share %.3f (half of what the server offered)\n",
                learning ? "on" : "off", share);
    if (learning) {
      // An eighth of the weight of the others: about 11 %.
      EXPECT_LT(share, 0.25);
      EXPECT_GT(share, 0.0);
    } else {
      EXPECT_EQ(share, 1.0);  // the server's first twenty, g0 to g19, every time
    }
  }
}

// The filter's genres are asked for in turn, in the server's spellings, with its years; a
// filter the server has no song for says so.
TEST(SubsonicSource, AFilterAsksTheServerForItsGenresInTurnAndItsYears) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  source.SetFilter(SongFilter::Of(QStringLiteral("jazz; ROCK"), 1960, 0));
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    ids.push_back(next.track.id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", "s1"}));
  const QJsonArray batches = standIn.Requests(QStringLiteral("getRandomSongs"));
  ASSERT_EQ(batches.size(), 3);
  EXPECT_EQ(First(batches[0], QStringLiteral("genre")), QStringLiteral("Jazz"));
  EXPECT_EQ(First(batches[1], QStringLiteral("genre")), QStringLiteral("Rock"));
  EXPECT_EQ(First(batches[0], QStringLiteral("fromYear")), QStringLiteral("1960"));
  EXPECT_TRUE(First(batches[0], QStringLiteral("toYear")).isEmpty());

  source.SetFilter(SongFilter::Of(QStringLiteral("Polka; Jazz"), 1970, 1979));
  const NextTrack none = source.Next();
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.reason, QStringLiteral("No songs: nothing matches genre Polka, Jazz, 1970–1979"));
  // Polka is none of the server's genres: only Jazz is asked for.
  const QJsonArray later = standIn.Requests(QStringLiteral("getRandomSongs"));
  ASSERT_EQ(later.size(), 4);
  EXPECT_EQ(First(later[3], QStringLiteral("genre")), QStringLiteral("Jazz"));
  EXPECT_EQ(standIn.Requests(QStringLiteral("getGenres")).size(), 2) << "once per filter";
}
namespace {

// "More like this" from a server: the songs it calls similar where it answers with songs,
// else random songs of the seed's genre and decade. The fake server answers each method as
// the case says: songs, no songs, or an error.
struct CloseCase {
  const char* name;
  std::map<QString, QJsonValue> answers;  // method: a song list, or a number for an error code
  bool seedKnown;                         // the seed came with its genre and year
  std::vector<std::string> sent;          // the methods asked, after the ping
  std::vector<std::string> close;         // the songs handed out, in order; then none
};

std::ostream& operator<<(std::ostream& out, const CloseCase& c) { return out << c.name; }

QJsonObject Entry(const char* id, const char* artist, const char* genre = "Jazz", int year = 1994) {
  return {{QStringLiteral("id"), id}, {QStringLiteral("title"), QString::fromLatin1(id)},
          {QStringLiteral("artist"), artist}, {QStringLiteral("genre"), genre}, {QStringLiteral("year"), year}};
}

// The similar songs, with the seed and a banned song among them.
const QJsonArray kSimilar{Entry("seed", "Ann"), Entry("s1", "Bob", "Rock", 1970), Entry("banned", "Bob"),
                          Entry("s2", "Ann", "Rock", 1970)};
// What getRandomSongs answers for the seed's genre and decade.
const QJsonArray kRandom{Entry("r1", "Cy"), Entry("r2", "Ann"), Entry("banned", "Cy")};

class SubsonicCloseSongs : public SubsonicFake, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SubsonicCloseSongs, SimilarSongsWhereTheServerHasThemElseItsSongsOfTheGenreAndDecade) {
  const CloseCase& c = GetParam();
  fake->fallback = [&c](const FakeTransport::Request& request) {
    const QString method = Method(request.url);
    QJsonObject response{{QStringLiteral("version"), QStringLiteral("1.16.1")}, {QStringLiteral("status"), QStringLiteral("ok")}};
    const auto it = c.answers.find(method);
    if (method == QStringLiteral("getSong")) {
      response[QStringLiteral("song")] = Entry("seed", "Ann");
    } else if (it != c.answers.end() && it->second.isDouble()) {
      response[QStringLiteral("status")] = QStringLiteral("failed");
      response[QStringLiteral("error")] = QJsonObject{{QStringLiteral("code"), it->second.toInt()}, {QStringLiteral("message"), "no"}};
    } else if (it != c.answers.end()) {
      const QString list = method == QStringLiteral("getRandomSongs") ? QStringLiteral("randomSongs")
                                                                      : method.mid(3, 1).toLower() + method.mid(4);
      response[list] = QJsonObject{{QStringLiteral("song"), it->second}};
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("subsonic-response"), response}}).toJson(QJsonDocument::Compact);
  };
  SubsonicSource source(QUrl(QStringLiteral("http://127.0.0.1:9/")), kUser, kPassword);
  MemoryStore store;
  store.SetBanned({source.Identity(), "banned"}, true);
  source.UseStore(&store);
  Track seed;
  seed.id = "seed";
  seed.artist = "Ann";
  seed.source = source.Identity();
  if (c.seedKnown) {
    seed.genre = "Jazz";
    seed.year = 1994;
  }
  std::vector<std::string> close;
  for (NextTrack next; (next = source.CloseTo(seed)).found && close.size() < 10;) close.push_back(next.track.id);
  EXPECT_EQ(close, c.close);
  std::vector<std::string> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.end()), c.sent);
  // The fallback asks for the seed's genre and decade; the similar songs for the seed.
  for (const auto& request : fake->requests) {
    const QUrlQuery query{QUrl(QString::fromStdString(request.url))};
    const QString method = Method(request.url);
    if (method == QStringLiteral("getRandomSongs")) {
      EXPECT_EQ(query.queryItemValue(QStringLiteral("genre")), QStringLiteral("Jazz"));
      EXPECT_EQ(query.queryItemValue(QStringLiteral("fromYear")), QStringLiteral("1990"));
      EXPECT_EQ(query.queryItemValue(QStringLiteral("toYear")), QStringLiteral("1999"));
    } else if (method.startsWith(QStringLiteral("getSimilarSongs"))) {
      EXPECT_EQ(query.queryItemValue(QStringLiteral("id")), QStringLiteral("seed"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SubsonicCloseSongs,
    ::testing::Values(
        // The same artist first: s2, then what the server calls similar.
        CloseCase{"SimilarSongsOfId3", {{"getSimilarSongs2", kSimilar}}, true, {"getSimilarSongs2"}, {"s2", "s1"}},
        CloseCase{"OnlyTheOlderSimilarSongs", {{"getSimilarSongs2", 0}, {"getSimilarSongs", kSimilar}}, true,
                  {"getSimilarSongs2", "getSimilarSongs"}, {"s2", "s1"}},
        CloseCase{"NoSimilarSongsAnswered",
                  {{"getSimilarSongs2", 70}, {"getSimilarSongs", 0}, {"getRandomSongs", kRandom}}, true,
                  {"getSimilarSongs2", "getSimilarSongs", "getRandomSongs"}, {"r2", "r1"}},
        CloseCase{"SimilarSongsEmpty",
                  {{"getSimilarSongs2", QJsonArray{}}, {"getSimilarSongs", QJsonArray{}}, {"getRandomSongs", kRandom}},
                  true, {"getSimilarSongs2", "getSimilarSongs", "getRandomSongs"}, {"r2", "r1"}},
        // A song kept from before its genre and year were read: the server says them.
        CloseCase{"SeedWithoutGenreAndYear", {{"getSimilarSongs2", 0}, {"getSimilarSongs", 0}, {"getRandomSongs", kRandom}},
                  false, {"getSimilarSongs2", "getSimilarSongs", "getSong", "getRandomSongs"}, {"r2", "r1"}}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace

// A server with fewer songs than a batch offers them all at each request: drawn whole, every
// song would come once per batch whatever its weight, so a fifth of the offer is drawn.
TEST(SubsonicSource, ASmallServersSongsComeByTheirWeightsToo) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--songs"), QStringLiteral("12")});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), kUser, kPassword);
  MemoryStore store;
  // A third of the server's songs, g0 to g3, skipped early three times each: weight 1/8.
  SkipEarlyThreeTimes(store, source.Identity(), 4);
  source.SetLearning(true);
  constexpr int kSongs = 120;
  const int skippedOnes = SkippedAmong(source, store, kSongs, 4);
  const double share = double(skippedOnes) / kSongs;
  std::printf("a server of 12 songs: the skipped songs' share %.3f (a third of the songs)\n", share);
  // About 6.6 % (0.5 of 8.5 by weight, a little more as 3 of 12 are drawn); drawn whole it
  // is a third exactly. Over 120 songs a share of 0.2 or more has odds of about 1 in 10^6.
  EXPECT_LT(share, 0.2);
}
