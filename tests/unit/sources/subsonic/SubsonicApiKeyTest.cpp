// Signing in by API key (OpenSubsonic's apiKeyAuthentication) against the stand-in with
// --api-key, which takes nothing but the key, and against servers that take no key.
#include "StandIn.h"
#include "SubsonicSource.h"

#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

#include <optional>

namespace {

const QString kKey = QStringLiteral("k3y+/with=odd&chars");

QJsonObject Query(const QJsonValue& request) { return request[QStringLiteral("query")].toObject(); }

QString Dump(const QJsonArray& requests) { return QString::fromUtf8(QJsonDocument(requests).toJson(QJsonDocument::Compact)); }

TEST(SubsonicApiKey, EveryRequestCarriesTheKeyAloneAndNothingShownHoldsIt) {
  StandIn standIn({QStringLiteral("--api-key"), kKey});
  ASSERT_TRUE(standIn.Running());
  LogCapture log;
  SubsonicSource source(standIn.Base(), QString(), kKey);
  EXPECT_TRUE(source.ByKey());

  const NextTrack first = source.Next();
  ASSERT_TRUE(first.found) << first.reason.toStdString();
  const NextTrack second = source.Next();
  ASSERT_TRUE(second.found) << second.reason.toStdString();
  EXPECT_EQ(first.track.cover, Track::Cover::Picture);  // getCoverArt signed in too
  // The stream address the player gets signs in by the key as well.
  TWinHttp http(nullptr);
  EXPECT_EQ(http.GetString(first.track.media), "AUDIO:s1");
  source.Love(first.track, true);
  source.Finished(first.track, 600'000, 600'000, true);
  ASSERT_TRUE(source.SideCallsDone(10'000));

  const QJsonArray all = standIn.Requests();
  // The list of extensions is asked first, with no sign-in at all.
  ASSERT_GE(all.size(), 1);
  EXPECT_EQ(all[0][QStringLiteral("method")].toString(), QStringLiteral("getOpenSubsonicExtensions"));
  EXPECT_EQ(all[0][QStringLiteral("auth")].toString(), QStringLiteral("none"));
  QStringList methods;
  for (qsizetype i = 1; i < all.size(); ++i) {
    const QJsonObject query = Query(all[i]);
    const QString method = all[i][QStringLiteral("method")].toString();
    methods.append(method);
    EXPECT_EQ(query.value(QStringLiteral("apiKey")).toArray().first().toString(), kKey) << method.toStdString();
    for (const char* name : {"u", "t", "s", "p"})
      EXPECT_FALSE(query.contains(QLatin1String(name))) << method.toStdString() << " carries " << name;
    EXPECT_TRUE(all[i][QStringLiteral("ok")].toBool()) << method.toStdString();
  }
  for (const char* method : {"ping", "getRandomSongs", "getCoverArt", "stream", "star", "scrobble"})
    EXPECT_TRUE(methods.contains(QLatin1String(method))) << method << " in " << Dump(all).toStdString();

  const QString percentEncoded = QString::fromLatin1(QUrl::toPercentEncoding(kKey));
  for (const QString& shown : {log.Text(), source.Describe(), QString::fromStdString(source.Identity()),
                               QString::fromStdString(first.track.name)}) {
    EXPECT_FALSE(shown.contains(kKey) || shown.contains(percentEncoded)) << shown.toStdString();
  }
  EXPECT_EQ(source.Describe(), QStringLiteral("the Subsonic server http://127.0.0.1:%1/ by API key").arg(standIn.Port()));
}

struct RefusalCase {
  const char* name;
  QStringList arguments;  // the stand-in's
  QString user;           // empty: by key
  QString secret;
  QString base;           // instead of the stand-in's, when given
  QString reason;         // %1: the stand-in's host:port
  SubsonicSource::PingResult ping;
  std::optional<bool> offersKeys;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class SubsonicKeyRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A sign-in the server does not take is said in words, and no song is asked for.
TEST_P(SubsonicKeyRefusal, SaysWhyAndAsksForNoSong) {
  const RefusalCase& c = GetParam();
  StandIn standIn(c.arguments);
  ASSERT_TRUE(standIn.Running());
  const QUrl base = c.base.isEmpty() ? standIn.Base() : QUrl(c.base);
  const QString hostPort = base.host() + u':' + QString::number(base.port());
  LogCapture log;

  SubsonicSource source(base, c.user, c.secret);
  const NextTrack next = source.Next();
  EXPECT_FALSE(next.found);
  EXPECT_EQ(next.reason, QString(c.reason).replace(QStringLiteral("%1"), hostPort));
  QString detail;
  EXPECT_EQ(SubsonicSource(base, c.user, c.secret).Ping(&detail), c.ping) << detail.toStdString();
  // Nothing is asked of a server the key may not go to (192.0.2.1 would never answer).
  if (c.base.isEmpty()) {
    EXPECT_EQ(SubsonicSource(base, c.user, c.secret).OffersApiKeys(), c.offersKeys);
  }

  EXPECT_TRUE(standIn.Requests(QStringLiteral("getRandomSongs")).isEmpty());
  EXPECT_TRUE(standIn.Requests(QStringLiteral("stream")).isEmpty());
  EXPECT_FALSE(log.Text().contains(c.secret)) << log.Text().toStdString();
  EXPECT_FALSE(next.reason.contains(c.secret));
}

const QStringList kKeyServer{QStringLiteral("--api-key"), kKey};

INSTANTIATE_TEST_SUITE_P(
    Servers, SubsonicKeyRefusal,
    ::testing::Values(
        RefusalCase{"AWrongKey", kKeyServer, {}, QStringLiteral("not-the-key"), {},
                    "No songs: the server refused the API key", SubsonicSource::PingResult::WrongKey, true},
        RefusalCase{"APasswordWhereOnlyKeysAreTaken", kKeyServer, QStringLiteral("alice"), QStringLiteral("secret"), {},
                    "No songs: %1 takes no password, only an API key; give the key in Settings… (an address without USER@)",
                    SubsonicSource::PingResult::KeysOnly, true},
        RefusalCase{"AKeyTheServerListsButRefuses",
                    kKeyServer + QStringList{QStringLiteral("--fail"), QStringLiteral("ping:42:Not for this user")}, {},
                    kKey, {},
                    "No songs: %1 takes no API key; name your user in the address (subsonic+https://USER@HOST) to sign "
                    "in with a password",
                    SubsonicSource::PingResult::NoKeys, true},
        // A Subsonic server without OpenSubsonic (as Debian's supysonic): no list of extensions.
        RefusalCase{"AKeyForAServerWithoutExtensions", {}, {}, kKey, {},
                    "No songs: %1 takes no API key; name your user in the address (subsonic+https://USER@HOST) to sign "
                    "in with a password",
                    SubsonicSource::PingResult::NoKeys, std::nullopt},
        RefusalCase{"AKeyForSomethingElse", kKeyServer + QStringList{QStringLiteral("--prefix"), QStringLiteral("/music")},
                    {}, kKey, {}, "No songs: %1 does not answer as a Subsonic server",
                    SubsonicSource::PingResult::NotSubsonic, std::nullopt},
        // A key is as good as the password: never over plain http to another machine by default.
        RefusalCase{"AKeyOverPlainHttpToAnotherMachine", kKeyServer, {}, kKey, QStringLiteral("http://192.0.2.1:9/"),
                    "No songs: the API key would go to %1 over plain http; not sent (allow-plain-password=true in the "
                    "settings allows it)",
                    SubsonicSource::PingResult::Refused, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that knows nothing of OpenSubsonic is signed in to with the password as ever.
TEST(SubsonicApiKey, APasswordSignsInAsBeforeWhereNoExtensionsAreListed) {
  StandIn standIn({QStringLiteral("--password"), QStringLiteral("secret")});
  ASSERT_TRUE(standIn.Running());
  SubsonicSource source(standIn.Base(), QStringLiteral("alice"), QStringLiteral("secret"));
  EXPECT_EQ(source.OffersApiKeys(), std::nullopt);
  EXPECT_EQ(source.Ping(), SubsonicSource::PingResult::SignedIn);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  const QUrlQuery stream(QUrl(QString::fromStdString(next.track.media)));
  EXPECT_EQ(stream.queryItemValue(QStringLiteral("u")), QStringLiteral("alice"));
  EXPECT_TRUE(stream.hasQueryItem(QStringLiteral("t")));
  EXPECT_FALSE(stream.hasQueryItem(QStringLiteral("apiKey")));
}

}  // namespace
