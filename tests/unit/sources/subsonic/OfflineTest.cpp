// Offline play of a Subsonic server, with the fake transport as the server and a clock of the
// test's own: the switch to the songs kept on disk when the server cannot be reached, the
// pacing of the tries to reach it again, the way back, and the plays kept for it meanwhile.
#include "SubsonicSource.h"

#include "FakeTransport.h"
#include "MemoryStore.h"
#include "SongCache.h"
#include "SongWriter.h"
#include "StreamKeeping.h"
#include "StreamQuality.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>

#include <fstream>
#include <iterator>

namespace {

// A test steers the fixture through plain members: server_ decides how the next request is
// answered, now_ what time the source believes it is. Both are read afresh on each call, so an
// assignment takes effect at once, with no need to rebuild the source.
class SubsonicOffline : public ::testing::Test {
 protected:
  // Down fails in the transport itself, with no answer at all. WrongPassword is a server that was
  // reached and answers with a refusal, which the source must tell apart from being offline.
  enum class Server { Up, Down, WrongPassword };

  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    fake_ = FakeTransport::Install();
    fake_->fallback = [this](const FakeTransport::Request& request) { return Answer(request); };
    source_ = std::make_unique<SubsonicSource>(QUrl(QStringLiteral("http://127.0.0.1:4040/")), QStringLiteral("alice"),
                                               QStringLiteral("secret"));
    source_->KeepSongsIn(dir_.path().toStdString());
    source_->UseClock([this] { return now_; });
    source_->UseStore(&store_);
  }
  void TearDown() override {
    // The source goes while the fake transport is still installed and while the members it was
    // lent are alive: its clock reads now_ and it was given the address of store_.
    source_.reset();
    FakeTransport::Uninstall();
  }

  static QString Method(const std::string& url) {
    const QString path = QUrl(QString::fromStdString(url)).path();
    // Takes the last part of the path and drops the five characters of ".view", so
    // "/rest/ping.view" gives "ping". A last part shorter than five characters would break the
    // precondition of chopped().
    return path.mid(path.lastIndexOf(u'/') + 1).chopped(5);
  }
  QByteArray Answer(const FakeTransport::Request& request) {
    if (server_ == Server::Down) throw std::runtime_error("Couldn't connect to server");
    const QString method = Method(request.url);
    // Covers are plain bytes, not JSON, so they leave before the envelope is built and are served
    // under WrongPassword too. The request's URL in the bytes makes them differ from one request
    // to another.
    if (method == QStringLiteral("getCoverArt")) return QByteArray("\x89PNG cover of ") + request.url.c_str();
    QJsonObject response{{QStringLiteral("version"), QStringLiteral("1.16.1")}, {QStringLiteral("status"), QStringLiteral("ok")}};
    // Subsonic reports a refused login inside a normal response: status "failed" with error code
    // 40. Throwing here would look like a lost connection instead.
    if (server_ == Server::WrongPassword) {
      response[QStringLiteral("status")] = QStringLiteral("failed");
      response[QStringLiteral("error")] = QJsonObject{{QStringLiteral("code"), 40}, {QStringLiteral("message"), "Wrong username or password"}};
    } else if (method == QStringLiteral("getRandomSongs")) {
      QJsonArray songs;
      // By default each batch holds the same three songs, so ids repeat from batch to batch. With
      // uniqueIds_ a batch is a single song, u1, then u2 and so on. Methods with no branch of
      // their own, such as ping and scrobble, get the bare "ok" envelope.
      for (const QString& id : uniqueIds_ ? QStringList{QStringLiteral("u%1").arg(++lastId_)}
                                           : QStringList{QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")})
        songs.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("title"), QStringLiteral("Title ") + id},
                                 {QStringLiteral("artist"), QStringLiteral("Artist ") + id},
                                 {QStringLiteral("coverArt"), QStringLiteral("c-") + id},
                                 {QStringLiteral("duration"), 100}});
      response[QStringLiteral("randomSongs")] = QJsonObject{{QStringLiteral("song"), songs}};
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("subsonic-response"), response}}).toJson(QJsonDocument::Compact);
  }
  std::vector<FakeTransport::Request> Requests(const QString& method) const {
    // Some calls are made beside the song change, so the log is read after they have ended;
    // otherwise a count could miss one still under way. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value.
    EXPECT_TRUE(source_->SideCallsDone(5'000));
    std::vector<FakeTransport::Request> found;
    for (const auto& request : fake_->requests)
      if (Method(request.url) == method) found.push_back(request);
    return found;
  }
  static QString Query(const FakeTransport::Request& request, const char* name) {
    return QUrlQuery(QUrl(QString::fromStdString(request.url))).queryItemValue(QLatin1String(name));
  }

  // The player streaming the song whole: what its HTTP source writes into the cache.
  static void StreamWhole(const Track& track) {
    StreamKeeping::Claim claim = StreamKeeping::ClaimFor(track.media);
    ASSERT_NE(claim.writer, nullptr) << track.id;
    // The bytes are made from the id, so a test can later read a kept file and know whose song it
    // holds.
    const std::string bytes = "the bytes of " + track.id;
    // The size announced here is exactly what the one write from offset 0 delivers, which is why
    // the song counts as kept whole right after it.
    claim.writer->Begin(static_cast<std::int64_t>(bytes.size()));
    claim.writer->Write(0, bytes.data(), bytes.size());
    ASSERT_TRUE(claim.writer->Kept());
  }
  // The server goes away: the next song's stream finds no one, as the player's source tells.
  void ServerGoes(const Track& playing) {
    // The flag alone makes later requests throw. The note on the cache of the playing stream then
    // tells of the failure the way a real stream would, without any request being made here.
    server_ = Server::Down;
    StreamKeeping::ClaimFor(playing.media).cache->NoteUnreachable();
  }
  // For changes that must yield a song. Tests that expect none call source_->Next() themselves, to
  // look at the reason.
  Track Next() {
    const NextTrack next = source_->Next();
    EXPECT_TRUE(next.found) << next.reason.toStdString();
    return next.track;
  }

  QTemporaryDir dir_;
  std::shared_ptr<FakeTransport::Script> fake_;
  MemoryStore store_;
  std::unique_ptr<SubsonicSource> source_;
  Server server_ = Server::Up;
  bool uniqueIds_ = false;  // each batch one song never seen before
  int lastId_ = 0;
  // In milliseconds, and it stands still until a test moves it, so no retry comes due by the mere
  // running time of a test.
  qint64 now_ = 1'000'000;
};

TEST_F(SubsonicOffline, TheStreamGoesOnFromTheKeptSongsThenBackToTheServer) {
  const Track first = Next();
  const Track second = Next();
  StreamWhole(first);
  StreamWhole(second);
  EXPECT_FALSE(first.offline);

  ServerGoes(second);
  std::set<std::string> heard;
  // Four changes over two kept songs: the kept songs have to come round again rather than run out.
  for (int i = 0; i < 4; ++i) {
    const Track kept = Next();
    EXPECT_TRUE(kept.offline);
    EXPECT_TRUE(kept.local);
    EXPECT_EQ(kept.name, "Title " + kept.id);
    EXPECT_EQ(kept.artist, "Artist " + kept.id);
    EXPECT_TRUE(kept.coverBytes.startsWith("\x89PNG")) << "the cover is the database's";
    // For a kept song, media is the path of a file that can be opened directly, not a stream's
    // URL.
    std::ifstream file(kept.media, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "the bytes of " + kept.id);
    heard.insert(kept.id);
  }
  // Only what was kept whole plays: the third song was never streamed.
  EXPECT_EQ(heard, (std::set<std::string>{first.id, second.id}));
  EXPECT_TRUE(source_->Offline());

  // The server answers again: the next song is the server's.
  server_ = Server::Up;
  // Without this step the clock has not moved since the switch, and the next try to reach the
  // server would not be due.
  now_ += SubsonicSource::OfflineRetryMs;
  const Track back = Next();
  EXPECT_FALSE(back.offline);
  EXPECT_FALSE(back.local);
  EXPECT_FALSE(source_->Offline());
}

// offline-when-metered on a metered network: the kept songs come first though the server
// answers; they are not marked offline, and their plays are told at once.
TEST_F(SubsonicOffline, KeptSongsComeFirstWhileTheyArePreferred) {
  const Track first = Next();
  StreamWhole(first);
  StreamQuality metered;
  metered.maxKbps = 128;
  metered.preferKept = true;
  source_->UseStreamQuality(metered);
  for (int i = 0; i < 3; ++i) {
    const Track kept = Next();
    EXPECT_EQ(kept.id, first.id);
    EXPECT_TRUE(kept.local);
    EXPECT_FALSE(kept.offline);
    source_->Started(kept);
  }
  // One scrobble for each of the three Started calls, with no Finished needed: these plays are
  // reported live, not stored for later.
  EXPECT_EQ(Requests(QStringLiteral("scrobble")).size(), 3u);
  EXPECT_FALSE(source_->Offline());
  source_->UseStreamQuality({});
  EXPECT_FALSE(Next().local);
}

TEST_F(SubsonicOffline, TheServerIsAskedAgainAfterFiveSecondsDoublingUpToTwoMinutes) {
  const Track first = Next();
  StreamWhole(first);
  ServerGoes(first);
  ASSERT_TRUE(Next().offline);
  // Taken after the switch, so the ping that belongs to going offline is not counted among the
  // retries below.
  const std::size_t pingsBefore = Requests(QStringLiteral("ping")).size();
  const qint64 start = now_;
  std::vector<qint64> asked;  // seconds after going offline
  for (int second = 1; second <= 400; ++second) {
    now_ = start + second * 1000;
    // Counting waits for side calls to end, before and after the change, so a ping is booked to
    // the second that caused it.
    const std::size_t pings = Requests(QStringLiteral("ping")).size();
    EXPECT_TRUE(Next().offline);
    if (Requests(QStringLiteral("ping")).size() > pings) asked.push_back(second);
  }
  EXPECT_GE(pingsBefore, 1u);
  // The waits are 5, 10, 20, 40 and 80 seconds, then 120 twice, as doubling 80 would pass the
  // two-minute limit. Added up they give 5, 15, 35, 75, 155, 275 and 395; the next would fall at
  // 515, past the loop's end.
  EXPECT_EQ(asked, (std::vector<qint64>{5, 15, 35, 75, 155, 275, 395}));
}

TEST_F(SubsonicOffline, WithNothingKeptEverySongChangeAsksTheServerAtOnce) {
  const Track first = Next();
  ServerGoes(first);
  for (int i = 0; i < 3; ++i) {
    // The clock is not moved in this loop, so the extra ping on each turn shows that the retry
    // pacing does not apply when there is no kept song to play.
    const std::size_t pings = Requests(QStringLiteral("ping")).size();
    const NextTrack next = source_->Next();
    EXPECT_FALSE(next.found);
    EXPECT_TRUE(next.reason.startsWith(QStringLiteral("No songs: cannot reach 127.0.0.1:4040"))) << next.reason.toStdString();
    EXPECT_EQ(Requests(QStringLiteral("ping")).size(), pings + 1);
  }
  // Offline() tells that kept songs are being played, not merely that the server is unreachable,
  // so it stays false here.
  EXPECT_FALSE(source_->Offline());
}

TEST_F(SubsonicOffline, AServerThatAnswersWithAWrongPasswordIsNotOffline) {
  const Track first = Next();
  StreamWhole(first);
  ServerGoes(first);
  ASSERT_TRUE(Next().offline);
  server_ = Server::WrongPassword;
  now_ += SubsonicSource::OfflineRetryMs;
  const NextTrack next = source_->Next();
  // A kept song is there, yet it is not played: once the server answers, its refusal is reported
  // instead of being hidden behind the cache.
  EXPECT_FALSE(next.found);
  EXPECT_EQ(next.reason, QStringLiteral("No songs: the server refused the password for alice"));
  EXPECT_FALSE(source_->Offline());
}

TEST_F(SubsonicOffline, BannedKeptSongsStayOut) {
  const Track first = Next();
  const Track second = Next();
  StreamWhole(first);
  StreamWhole(second);
  // The ban is set after the song was kept, so its bytes are already on disk and the choice among
  // the kept songs has to respect the ban. Bans are stored per server identity and song id.
  store_.SetBanned({source_->Identity(), first.id}, true);
  ServerGoes(second);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Next().id, second.id);
}

// The database keeps the tags and covers of the songs kept, not of every song that ever played.
TEST_F(SubsonicOffline, TheTagsOfSongsNotKeptAreForgotten) {
  uniqueIds_ = true;
  const Track kept = Next();
  StreamWhole(kept);
  std::vector<std::string> handedOut;
  for (int i = 0; i < 60; ++i) handedOut.push_back(Next().id);
  std::set<std::string> known;
  for (const OfflineSong& song : store_.OfflineSongs(source_->Identity())) known.insert(song.id);
  EXPECT_TRUE(known.count(kept.id));
  // 61 different songs were handed out and one was kept. The bound is loose on purpose, since the
  // latest ones may stay known for a while.
  EXPECT_LT(known.size(), 20u) << "the tags of songs never kept pile up";
  // The last songs handed out may be streaming still: theirs stay.
  EXPECT_TRUE(known.count(handedOut.back()));
}

TEST_F(SubsonicOffline, OfflinePlaysReachTheServerOnceBackOldestFirstWithTheirTimesOnce) {
  const Track first = Next();
  const Track second = Next();
  StreamWhole(first);
  StreamWhole(second);
  ServerGoes(second);
  std::vector<std::pair<std::string, qint64>> played;
  for (int i = 0; i < 2; ++i) {
    const Track kept = Next();
    // Wall-clock time, not now_: the time sent with a scrobble is checked against the real clock.
    // Taken before Started, it is the lower bound, and the checks below allow one second above it.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    source_->Started(kept);
    played.emplace_back(kept.id, before);
    source_->Finished(kept, 60'000, 100'000, true);
  }
  // A song left early is no play, from the cache as from the server.
  const Track skipped = Next();
  source_->Started(skipped);
  source_->Finished(skipped, 3'000, 100'000, false);
  EXPECT_TRUE(Requests(QStringLiteral("scrobble")).empty()) << "nothing is told while the server is away";
  // The two long plays are waiting; the third, left after 3 of its 100 seconds, is not among them.
  ASSERT_EQ(store_.PendingScrobbles(source_->Identity()).size(), 2u);

  server_ = Server::Up;
  now_ += SubsonicSource::OfflineRetryMs;
  // The song itself does not matter: this change finds the server back, and that is what sends the
  // waiting plays.
  Next();
  const auto scrobbles = Requests(QStringLiteral("scrobble"));
  // ASSERT, because the loop indexes both entries and would read past the end if fewer had
  // arrived.
  ASSERT_EQ(scrobbles.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(Query(scrobbles[i], "id").toStdString(), played[i].first);
    EXPECT_EQ(Query(scrobbles[i], "submission"), QStringLiteral("true"));
    const qint64 time = Query(scrobbles[i], "time").toLongLong();
    EXPECT_GE(time, played[i].second);
    EXPECT_LE(time, played[i].second + 1'000);
  }
  // Once taken, never sent again.
  Next();
  Next();
  // The fake's log runs from the start of the test, so a total still at two means the later song
  // changes sent nothing again.
  EXPECT_EQ(Requests(QStringLiteral("scrobble")).size(), 2u);
  EXPECT_TRUE(store_.PendingScrobbles(source_->Identity()).empty());
}

}  // namespace
