// SubsonicSource against a real server: Debian's supysonic on a generated library
// (tools/run_supysonic.py), which speaks API 1.10.2 and refuses tokens.
#include "StandIn.h"
#include "SubsonicSource.h"

#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <map>

namespace {

// Runs SubsonicSource against a live server process and checks both ends: the tracks handed to the
// player and the requests the server logged. SetUp starts the script through StandIn in a
// temporary directory, then reads the library.json found there into a map keyed by title, which
// holds the expected values. The tests build their own source from the server's base address and
// compare its results with that map, with the request log and with captured log text. The server
// has to be running before library.json is read.
const QString kUser = QStringLiteral("alice");
// The plus sign, the space and the non-ASCII letter break a sign-in that puts the password into a
// query without encoding it, or that does not treat it as UTF-8.
const QString kPassword = QStringLiteral("s3cr+t pässword");

struct LibrarySong {
  QString artist;
  // Empty when library.json gives the song no colour; the track must then come with a placeholder,
  // not a picture.
  std::optional<QColor> colour;
  QString album;
  QString genre;
  int year = 0;
};

class Supysonic : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use server_ and
  // library_ unchecked.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    server_ = std::make_unique<StandIn>(
        QStringList{QStringLiteral("--dir"), dir_.path(), QStringLiteral("--seconds"), QStringLiteral("3"),
                    QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword},
        QStringLiteral(TUNEWISP_TOOLS_DIR "/run_supysonic.py"));
    ASSERT_TRUE(server_->Running()) << "supysonic did not start (packages supysonic, python3-waitress)";
    QFile file(dir_.path() + QStringLiteral("/library.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QJsonValue& song : QJsonDocument::fromJson(file.readAll())[QStringLiteral("songs")].toArray()) {
      const QJsonArray rgb = song[QStringLiteral("color")].toArray();
      library_[song[QStringLiteral("title")].toString()] = {
          song[QStringLiteral("artist")].toString(),
          rgb.isEmpty() ? std::nullopt : std::optional<QColor>(QColor(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt())),
          song[QStringLiteral("album")].toString(), song[QStringLiteral("genre")].toString(),
          song[QStringLiteral("year")].toInt()};
    }
    // The map is keyed by title, so two songs sharing one would collapse into a single entry and
    // fail here. Unreadable JSON fails here too, since it yields no songs.
    ASSERT_EQ(library_.size(), 4u);
  }

  // Looks for the password as typed and as the hex of its UTF-8 bytes, which starts with 7333 for
  // "s3". Ignoring case catches hex digits in either case.
  void ExpectNoSecretIn(const QString& text) {
    for (const QString& secret : {kPassword, QString::fromLatin1(kPassword.toUtf8().toHex())})
      EXPECT_FALSE(text.contains(secret, Qt::CaseInsensitive)) << text.toStdString();
  }

  // Declared before server_, so it is destroyed after it: the directory outlives the StandIn that
  // was given its path.
  QTemporaryDir dir_;
  std::unique_ptr<StandIn> server_;
  std::map<QString, LibrarySong> library_;
};

TEST_F(Supysonic, RandomSongsComeWithTheirTitlesArtistsAndCovers) {
  // Created before the source, so that the sign-in falls within the captured text.
  LogCapture log;
  SubsonicSource source(server_->Base(), kUser, kPassword);
  std::map<QString, Track> seen;
  // A song handed out twice would overwrite its own entry in seen and leave it short of library_.
  for (size_t i = 0; i < library_.size(); ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    seen[QString::fromStdString(next.track.name)] = next.track;
  }
  // One batch holds the whole library, each song once.
  ASSERT_EQ(seen.size(), library_.size());
  for (const auto& [title, track] : seen) {
    SCOPED_TRACE(title.toStdString());
    ASSERT_TRUE(library_.count(title)) << "a title the library does not have";
    const LibrarySong& song = library_.at(title);
    EXPECT_EQ(QString::fromStdString(track.artist), song.artist);
    EXPECT_EQ(QString::fromStdString(track.album), song.album);
    EXPECT_EQ(QString::fromStdString(track.genre), song.genre);
    EXPECT_EQ(track.year, song.year);
    EXPECT_TRUE(track.publicUrl.empty());
    if (song.colour) {
      ASSERT_EQ(track.cover, Track::Cover::Picture);
      const QImage cover = QImage::fromData(track.coverBytes);
      ASSERT_FALSE(cover.isNull());
      // Asked for 120 pixels, the server scaled the 240-pixel cover down.
      EXPECT_EQ(cover.width(), 120);
      // The centre lies far from any edge effects of scaling, and the tolerance of 8 per channel
      // allows for rescaling and re-encoding: an expected 200 passes from 192 to 208.
      const QColor centre = cover.pixelColor(cover.width() / 2, cover.height() / 2);
      EXPECT_NEAR(centre.red(), song.colour->red(), 8);
      EXPECT_NEAR(centre.green(), song.colour->green(), 8);
      EXPECT_NEAR(centre.blue(), song.colour->blue(), 8);
    } else {
      EXPECT_EQ(track.cover, Track::Cover::Placeholder);
    }
    // The player's address streams the song itself.
    TWinHttp http(nullptr);
    // An MP3 file with an ID3v2 tag starts with these three bytes; an error answer in JSON or XML
    // would not.
    EXPECT_EQ(http.GetString(track.media).substr(0, 3), "ID3");
  }

  // The first ping offers a token, which this server does not know; from then on the
  // encoded password, and every request succeeds.
  const QJsonArray requests = server_->Requests();
  ASSERT_GE(requests.size(), 3);
  EXPECT_EQ(requests[0][QStringLiteral("error")].toInt(), 10);
  for (qsizetype i = 1; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i][QStringLiteral("method")].toString().toStdString());
    // JSON answers say "ok"; streams and covers carry their HTTP status.
    const QString status = requests[i][QStringLiteral("status")].toString();
    EXPECT_TRUE(status == QStringLiteral("ok") || status == QStringLiteral("200 OK")) << status.toStdString();
    // The refused first ping is outside this loop: only after it must the source speak the
    // server's own version.
    EXPECT_EQ(requests[i][QStringLiteral("query")][QStringLiteral("v")][0].toString(), QStringLiteral("1.10.2"));
  }
  ExpectNoSecretIn(log.Text());
}

TEST_F(Supysonic, WrongPasswordGivesTheReason) {
  LogCapture log;
  SubsonicSource source(server_->Base(), kUser, QStringLiteral("not the password"));
  const NextTrack next = source.Next();
  EXPECT_FALSE(next.found);
  EXPECT_EQ(next.reason, QStringLiteral("No songs: the server refused the password for alice"));
  // Checked by hand, because ExpectNoSecretIn knows only kPassword.
  EXPECT_FALSE(log.Text().contains(QStringLiteral("not the password"))) << log.Text().toStdString();
  EXPECT_FALSE(log.Text().contains(QString::fromLatin1(QByteArray("not the password").toHex()))) << log.Text().toStdString();
}

// Supysonic knows no OpenSubsonic extensions: asking for them changes nothing for a
// password, and a key is told that the server takes none.
TEST_F(Supysonic, KnowsNoApiKeysAndStillSignsInByPassword) {
  SubsonicSource byPassword(server_->Base(), kUser, kPassword);
  // No value at all, rather than an answer about keys. The same source must then still sign in and
  // find a song, so asking may not disturb its login.
  EXPECT_EQ(byPassword.OffersApiKeys(), std::nullopt);
  EXPECT_EQ(byPassword.Ping(), SubsonicSource::PingResult::SignedIn);
  EXPECT_TRUE(byPassword.Next().found);

  // With an empty user name the last argument is taken as an API key, not as a password.
  SubsonicSource byKey(server_->Base(), QString(), QStringLiteral("some-key"));
  const NextTrack next = byKey.Next();
  EXPECT_FALSE(next.found);
  EXPECT_EQ(next.reason, QStringLiteral("No songs: 127.0.0.1:%1 takes no API key; name your user in the address "
                                        "(subsonic+https://USER@HOST) to sign in with a password")
                             .arg(server_->Port()));
}

TEST_F(Supysonic, ScrobblesReachTheServer) {
  SubsonicSource source(server_->Base(), kUser, kPassword);
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  source.Started(next.track);
  source.Finished(next.track, 3000, 3000, true);
  // The reports run beside the caller, so the server's log is complete only once this returns
  // true; read earlier, it could hold one scrobble or none.
  ASSERT_TRUE(source.SideCallsDone(10'000));

  const QJsonArray scrobbles = server_->Requests(QStringLiteral("scrobble"));
  ASSERT_EQ(scrobbles.size(), 2);
  // In the order of the calls: Started reports the song as playing, with submission false, and
  // Finished submits it as heard, with true.
  const char* submissions[] = {"false", "true"};
  for (qsizetype i = 0; i < 2; ++i) {
    const QJsonObject query = scrobbles[i][QStringLiteral("query")].toObject();
    EXPECT_EQ(query[QStringLiteral("id")][0].toString(), QString::fromStdString(next.track.id));
    EXPECT_EQ(query[QStringLiteral("submission")][0].toString(), QLatin1String(submissions[i]));
    EXPECT_EQ(scrobbles[i][QStringLiteral("status")].toString(), QStringLiteral("ok"));
  }
}

}  // namespace
