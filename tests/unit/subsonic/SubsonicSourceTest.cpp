// SubsonicSource against tools/subsonic_standin.py: authentication in its three forms,
// the server's refusals, the songs it hands out, scrobbling and a server that stalls.
#include "StandIn.h"
#include "SubsonicSource.h"

#include "CurlTransport.h"
#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonObject>
#include <QSet>
#include <QUrlQuery>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Runs a SubsonicSource against a StandIn server that each test starts with its own arguments, and
// judges it from two sides: what Next returned, and the requests the server recorded. Most tests
// call Next first, because that call connects, fetches a batch and yields the Track which Started
// and Finished then report on. Request order matters: the first request is the ping that settles
// how the later ones authenticate. The helpers read the recorded requests and gather the secrets
// that must not show up in reasons or logs. The stall tests also replace the HTTP transport for
// the whole process and put it back afterwards.
const QString kUser = QStringLiteral("alice");
// The plus sign, the space and the two-byte letter ä each change under some encoding, so a source
// that skips percent-encoding or hashes Latin-1 bytes instead of UTF-8 fails to log in.
const QString kPassword = QStringLiteral("s3cr+t pässword");
const QString kApplicationVersion = QStringLiteral(TUNEWISP_VERSION_FOR_TESTS);

// Each query parameter is recorded as an array of values. A missing one gives an empty string, not
// an error, so use Has where absent and empty must be told apart.
QString First(const QJsonValue& request, const QString& name) {
  return request[QStringLiteral("query")][name][0].toString();
}

bool Has(const QJsonValue& request, const QString& name) {
  return request[QStringLiteral("query")].toObject().contains(name);
}

// The secrets a run may have put on the wire: the password as is and encoded, and every
// token and salt the stand-in received.
QStringList Secrets(const QJsonArray& requests) {
  // The hex form is what follows "enc:" in a request; the percent-encoded form is
  // s3cr%2Bt%20p%C3%A4ssword.
  QStringList secrets{kPassword, QString::fromLatin1(kPassword.toUtf8().toHex()),
                      QString::fromLatin1(QUrl::toPercentEncoding(kPassword))};
  // Requests that carry the password have no token or salt. Without the Has check they would add
  // empty strings, and since every text contains the empty string, ExpectNoSecret would then fail
  // on anything.
  for (const QJsonValue& request : requests)
    for (const QString& name : {QStringLiteral("t"), QStringLiteral("s")})
      if (Has(request, name)) secrets.append(First(request, name));
  return secrets;
}

// Case is ignored because hex digits and percent escapes mean the same in either case, as %2B and
// %2b do. The list must hold no empty string.
void ExpectNoSecret(const QString& text, const QStringList& secrets, const char* where) {
  for (const QString& secret : secrets)
    EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << where << " holds a secret: " << text.toStdString();
}

struct AuthCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  QStringList arguments;  // the stand-in's
  // The path in the address given to the source. It is independent of the server's --prefix, so a
  // row can make the two disagree.
  QString basePath;
  // What the source logs in with; the server always expects kPassword.
  QString password;
  bool found;
  QString reason;       // with %1 for the stand-in's port; empty when found
  QString auth;         // "token" or "password": how every request after the first authenticates
};

// GoogleTest prints a failing parameter through this operator, which it finds because it shares
// the type's namespace.
std::ostream& operator<<(std::ostream& out, const AuthCase& c) { return out << c.name; }

class SubsonicAuth : public ::testing::TestWithParam<AuthCase> {};

// One call to Next drives the whole connection; the recorded requests are then checked one by one,
// including those made on the way to a refusal.
TEST_P(SubsonicAuth, ConnectsAsTheServerAllowsOrSaysWhyNot) {
  const AuthCase& c = GetParam();
  StandIn standIn(QStringList{QStringLiteral("--password"), kPassword} + c.arguments);
  ASSERT_TRUE(standIn.running());
  // Created before the source, so that messages logged during its construction are captured too.
  LogCapture log;

  SubsonicSource source(standIn.base(c.basePath), kUser, c.password);
  const NextTrack next = source.Next();

  // Guards the all[0] below. The list is fetched again later, because the stream download adds a
  // request that must be checked as well.
  const QJsonArray requests = standIn.requests();
  ASSERT_FALSE(requests.isEmpty());
  EXPECT_EQ(next.found, c.found) << next.reason.toStdString();
  if (c.found) {
    EXPECT_EQ(next.track.name, "Žluťoučký kůň ♪");
    // The stream address authenticates like every other request.
    TWinHttp http(nullptr);
    EXPECT_EQ(http.GetString(next.track.media), "AUDIO:s1");
  } else {
    // Uses replace, not arg: one expected reason has no %1 but ends its quoted text in "100%2",
    // and arg would put the port number in place of that %2.
    EXPECT_EQ(next.reason, QString(c.reason).replace(QStringLiteral("%1"), QString::number(standIn.port())));
  }

  // The first ping offers a token; afterwards the source keeps to what the server accepts.
  const QJsonArray all = standIn.requests();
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
    // The first request goes out before the server's version is known, so its version isn't
    // checked. Every later one must repeat the server's own, for example v=1.10.2 in the rows with
    // that --api.
    if (i > 0) {
      EXPECT_EQ(request[QStringLiteral("auth")].toString(), c.auth) << what;
      EXPECT_EQ(First(request, QStringLiteral("v")), serverVersion) << what;
    }
    // The first request takes this branch in every row, even where the server goes on to demand
    // the password.
    if (request[QStringLiteral("auth")].toString() == QStringLiteral("token")) {
      const QString salt = First(request, QStringLiteral("s"));
      EXPECT_GE(salt.size(), 6) << what;
      EXPECT_FALSE(salts.contains(salt)) << what << ": a salt used twice";
      salts.insert(salt);
      // The token is the MD5 of the password followed by the salt, both as UTF-8, in lower-case
      // hex. It is computed from the row's password, so a wrong password must still give a
      // well-formed token.
      const QByteArray token =
          QCryptographicHash::hash((c.password + salt).toUtf8(), QCryptographicHash::Md5).toHex();
      EXPECT_EQ(First(request, QStringLiteral("t")), QString::fromLatin1(token)) << what;
      // Sending the password beside the token would defeat the token's purpose.
      EXPECT_FALSE(Has(request, QStringLiteral("p"))) << what;
    } else {
      // The prefix tells the server that hex follows: "wrong password" is sent as enc:77726f6e67
      // and so on.
      EXPECT_EQ(First(request, QStringLiteral("p")),
                QStringLiteral("enc:") + QString::fromLatin1(c.password.toUtf8().toHex()))
          << what;
      EXPECT_FALSE(Has(request, QStringLiteral("t")) || Has(request, QStringLiteral("s"))) << what;
    }
  }

  // Built from the full list, so the salt and token in the stream address count as secrets too.
  const QStringList secrets = Secrets(all);
  ExpectNoSecret(next.reason, secrets, "the reason");
  ExpectNoSecret(log.text(), secrets, "the log");
}

const QString kWrong = QStringLiteral("wrong password");

// Version 1.10.2 is below 1.13, so those rows expect the password; --ldap reaches the same result
// through error 41 on a newer server. The row quoting a request shows that masking goes by
// parameter name: the hex after p= is not that of kPassword, yet it must become ***, while c=x and
// the stray 100%2 stay as they are. In the last row the server lives under /music but the source
// asks at the root, so what comes back is not a Subsonic answer.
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
    // Started only to obtain a port; leaving the scope destroys the server, so the source then
    // asks at a port where it no longer listens.
    StandIn gone;
    ASSERT_TRUE(gone.running());
    port = gone.port();
  }
  LogCapture log;
  SubsonicSource source(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port)), kUser, kPassword);
  const NextTrack next = source.Next();
  EXPECT_FALSE(next.found);
  // The text inside the parentheses comes from the transport and can vary, so only the part before
  // it is compared.
  EXPECT_TRUE(next.reason.startsWith(QStringLiteral("No songs: cannot reach 127.0.0.1:%1 (").arg(port)))
      << next.reason.toStdString();
  // No server recorded a request here, so only the three forms of the password are searched for.
  ExpectNoSecret(next.reason + log.text(), Secrets({}), "the reason or the log");
}

// The library holds three songs, so the fourth call to Next has to fetch a second batch.
TEST(SubsonicSource, HandsOutTheBatchWithTitlesAndCoversThenFetchesAnother) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.running());
  SubsonicSource source(standIn.base(), kUser, kPassword);

  std::vector<Track> tracks;
  for (int i = 0; i < 4; ++i) {
    const NextTrack next = source.Next();
    // Stops the test at the first miss, since the checks below index four tracks.
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    tracks.push_back(next.track);
  }

  // The first song: non-ASCII text (sent as \uXXXX) and a cover.
  EXPECT_EQ(tracks[0].id, "s1");
  EXPECT_EQ(tracks[0].name, "Žluťoučký kůň ♪");
  EXPECT_EQ(tracks[0].artist, "Dvořák & 東京");
  EXPECT_EQ(tracks[0].cover, Track::Cover::Picture);
  EXPECT_TRUE(tracks[0].coverBytes.startsWith("\x89PNG"));
  // The second has no cover art: the placeholder, and no cover request for it.
  EXPECT_EQ(tracks[1].id, "s2");
  EXPECT_EQ(tracks[1].cover, Track::Cover::Placeholder);
  EXPECT_TRUE(tracks[1].coverBytes.isEmpty());
  EXPECT_EQ(tracks[2].id, "s3");
  // An artist the server doesn't supply stays empty; no substitute text is put in.
  EXPECT_EQ(tracks[2].artist, "");
  // The batch used up, the next song comes from a new one.
  EXPECT_EQ(tracks[3].id, "s1");
  for (const Track& track : tracks) {
    EXPECT_TRUE(track.publicUrl.empty());
    EXPECT_FALSE(track.local);
    // The player gets a complete address: the stream endpoint with the song's own id in the query.
    EXPECT_TRUE(QUrl(QString::fromStdString(track.media)).path().endsWith(QStringLiteral("/rest/stream.view")));
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromStdString(track.media))).queryItemValue(QStringLiteral("id")),
              QString::fromStdString(track.id));
  }

  const QJsonArray batches = standIn.requests(QStringLiteral("getRandomSongs"));
  ASSERT_EQ(batches.size(), 2);
  // Twenty songs are asked for and three arrive, so a batch shorter than requested is normal and
  // is used up before the next request.
  EXPECT_EQ(First(batches[0], QStringLiteral("size")), QStringLiteral("20"));
  const QJsonArray covers = standIn.requests(QStringLiteral("getCoverArt"));
  ASSERT_EQ(covers.size(), 3);  // s1, s3, s1 again
  // The cover is requested by the song's cover art id, al-1, not by the song id, s1.
  EXPECT_EQ(First(covers[0], QStringLiteral("id")), QStringLiteral("al-1"));
  EXPECT_EQ(First(covers[1], QStringLiteral("id")), QStringLiteral("al-3"));
  EXPECT_EQ(First(covers[0], QStringLiteral("size")), QStringLiteral("120"));
  // One ping serves both batches: what the first connection learned is kept.
  EXPECT_EQ(standIn.requests(QStringLiteral("ping")).size(), 1);
}

// The expected values follow the order of the songs s1, s2 and s3; the third has no gain data and
// must equal a default SongGain.
TEST(SubsonicSource, SongsCarryTheGainTheServerMeasured) {
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.running());
  SubsonicSource source(standIn.base(), kUser, kPassword);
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

// This library answers with a bare object where a list is usual, and with numbers as ids. The
// source must accept both and hand out the ids as text, 7 for the song and 70 for its cover.
TEST(SubsonicSource, LoneSongObjectWithNumericIds) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--library"), QStringLiteral("lone")});
  ASSERT_TRUE(standIn.running());
  SubsonicSource source(standIn.base(), kUser, kPassword);
  // With one song in the library each call uses up its batch, hence two calls and two
  // getRandomSongs requests.
  for (int i = 0; i < 2; ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    EXPECT_EQ(next.track.id, "7");
    EXPECT_EQ(next.track.name, "Lone");
    EXPECT_EQ(next.track.cover, Track::Cover::Picture);
    TWinHttp http(nullptr);
    EXPECT_EQ(http.GetString(next.track.media), "AUDIO:7");
  }
  EXPECT_EQ(First(standIn.requests(QStringLiteral("getCoverArt"))[0], QStringLiteral("id")), QStringLiteral("70"));
  EXPECT_EQ(standIn.requests(QStringLiteral("getRandomSongs")).size(), 2);
}

// The --fail argument reads method:code:message. A failed cover costs only the picture; the song
// is still handed out.
TEST(SubsonicSource, CoverTheServerCannotFindLeavesThePlaceholder) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--fail"),
                   QStringLiteral("getCoverArt:70:Cover art not found.")});
  ASSERT_TRUE(standIn.running());
  SubsonicSource source(standIn.base(), kUser, kPassword);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(next.track.cover, Track::Cover::Placeholder);
  EXPECT_TRUE(next.track.coverBytes.isEmpty());
}

struct ScrobbleCase {
  const char* name;
  qint64 playedMs;
  qint64 durationMs;  // the player's; -1 leaves the server's 300 s
  // Does not earn a submission by itself: a row with it set but under half of the length played
  // expects none.
  bool reachedEnd;
  bool submitted;
};

std::ostream& operator<<(std::ostream& out, const ScrobbleCase& c) { return out << c.name; }

class SubsonicScrobble : public ::testing::TestWithParam<ScrobbleCase> {};

// Started sends the now-playing notice and Finished decides on the submission, so the requests
// must arrive in that order. The calls are made directly, with the played time passed in, so no
// real playback or waiting is involved.
TEST_P(SubsonicScrobble, NowPlayingAtTheStartAndSubmissionAfterHalfOrFourMinutes) {
  const ScrobbleCase& c = GetParam();
  StandIn standIn({QStringLiteral("--password"), kPassword});
  ASSERT_TRUE(standIn.running());
  SubsonicSource source(standIn.base(), kUser, kPassword);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  // The rows with a duration of -1 rely on this song's 300 s.
  ASSERT_EQ(next.track.id, "s1");  // 300 s long on the server

  source.Started(next.track);
  source.Finished(next.track, c.playedMs, c.durationMs, c.reachedEnd);

  const QJsonArray scrobbles = standIn.requests(QStringLiteral("scrobble"));
  // Only makes the index below valid; the exact count depends on the row and is checked further
  // down.
  ASSERT_GE(scrobbles.size(), 1);
  EXPECT_EQ(First(scrobbles[0], QStringLiteral("id")), QStringLiteral("s1"));
  EXPECT_EQ(First(scrobbles[0], QStringLiteral("submission")), QStringLiteral("false"));
  // Shows that the server accepted the request, not just that it was sent.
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

// The threshold is half of the length, capped at 240,000 ms. For 300,000 ms it is 150,000, so
// 149,999 is not enough; for 900,000 ms half would be 450,000, so the cap applies. A duration of
// -1 falls back to the server's 300 s, which gives 150,000 again.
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

// The switch to the encoded password made while connecting must also hold for scrobbles, not only
// for fetching songs.
TEST(SubsonicSource, OldServerScrobblesWithTheEncodedPassword) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--api"), QStringLiteral("1.10.2")});
  ASSERT_TRUE(standIn.running());
  SubsonicSource source(standIn.base(), kUser, kPassword);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  source.Started(next.track);
  const QJsonArray scrobbles = standIn.requests(QStringLiteral("scrobble"));
  ASSERT_EQ(scrobbles.size(), 1);
  EXPECT_EQ(scrobbles[0][QStringLiteral("auth")].toString(), QStringLiteral("password"));
  EXPECT_TRUE(scrobbles[0][QStringLiteral("ok")].toBool());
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
  // The factory is shared by the whole process, so it is cleared to keep the short limits out of
  // later tests.
  void TearDown() override { TCustomWinHttp::SetTransportFactory({}); }
};

TEST_F(SubsonicStall, StalledBatchGivesUpWithTheReason) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--stall"), QStringLiteral("getRandomSongs")});
  ASSERT_TRUE(standIn.running());
  SubsonicSource source(standIn.base(), kUser, kPassword);
  // Runs on another thread so that the wait can be bounded. The future is declared last and its
  // destructor waits for the call, so the source and the server outlive it even when an assertion
  // ends the test early.
  auto next = std::async(std::launch::async, [&source] { return source.Next(); });
  ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const NextTrack result = next.get();
  EXPECT_FALSE(result.found);
  EXPECT_TRUE(result.reason.startsWith(QStringLiteral("No songs: cannot reach 127.0.0.1:%1 (").arg(standIn.port())))
      << result.reason.toStdString();
}

TEST_F(SubsonicStall, CancelEndsAStalledNextWithoutASong) {
  StandIn standIn({QStringLiteral("--password"), kPassword, QStringLiteral("--stall"), QStringLiteral("getRandomSongs")});
  ASSERT_TRUE(standIn.running());
  SubsonicSource source(standIn.base(), kUser, kPassword);
  auto next = std::async(std::launch::async, [&source] { return source.Next(); });
  // Wait (bounded) until the request is under way, then cancel from this thread.
  for (int i = 0; i < 200 && standIn.requests(QStringLiteral("getRandomSongs")).isEmpty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Without this check, a cancel that came before the request would pass without ever interrupting
  // a stalled one.
  ASSERT_FALSE(standIn.requests(QStringLiteral("getRandomSongs")).isEmpty());
  // Called while Next is still blocked on the other thread, so Cancel has to work across threads.
  source.Cancel();
  ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(next.get().found);
  // A cancelled source asks nothing more of the server.
  const qsizetype before = standIn.requests().size();
  // Cancelling is lasting: a later Next returns without a song, and the unchanged request count
  // shows it didn't try the server.
  EXPECT_FALSE(source.Next().found);
  EXPECT_EQ(standIn.requests().size(), before);
}

// The sources are only constructed and never asked for a song, so the warning comes from the
// constructor and no connection is needed.
TEST(SubsonicSource, PlainHttpToAnotherHostWarnsOncePerRun) {
  // The only test that names a host other than loopback, so the run's one warning is its own.
  LogCapture log;
  {
    // None of these three may warn: the first is encrypted, and the other two never leave the
    // machine, whether named by number or as localhost.
    SubsonicSource https(QUrl(QStringLiteral("https://192.0.2.7:4040/")), kUser, kPassword);
    SubsonicSource loopback(QUrl(QStringLiteral("http://127.0.0.1:4040/")), kUser, kPassword);
    SubsonicSource localhost(QUrl(QStringLiteral("http://localhost:4040/")), kUser, kPassword);
  }
  EXPECT_FALSE(log.text().contains(QStringLiteral("in the clear"))) << log.text().toStdString();
  {
    // Two different hosts still give a single warning, so it is limited per run and not per host,
    // and it names the first one.
    SubsonicSource first(QUrl(QStringLiteral("http://192.0.2.7:4040/")), kUser, kPassword);
    SubsonicSource second(QUrl(QStringLiteral("http://music.example/")), kUser, kPassword);
  }
  const QStringList warnings = log.messages().filter(QStringLiteral("in the clear"));
  ASSERT_EQ(warnings.size(), 1) << log.text().toStdString();
  EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("tunewisp.source: ")));
  EXPECT_TRUE(warnings[0].contains(QStringLiteral("192.0.2.7:4040")));
  ExpectNoSecret(warnings[0], Secrets({}), "the warning");
}

}  // namespace
