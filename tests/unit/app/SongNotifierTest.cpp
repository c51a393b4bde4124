// Song changes as desktop notifications: a real song cycle (fake player and source) and a
// fake notification server that answers when the test says so.

#include "FakePlayer.h"
#include "FakeSource.h"
#include "MemoryStore.h"
#include "NotificationServer.h"
#include "SongCycle.h"
#include "SongNotifier.h"
#include "WindowFixture.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Keeps every request with its callback and answers none by itself, so a test can hold an answer
// back, give one out of the ordinary, or let a call fail.
class FakeNotificationServer : public NotificationServer {
 public:
  struct Call {
    Notice notice;
    // 0 when there is no earlier notice to replace.
    uint replacesId = 0;
    Shown done;
  };
  void Capabilities(Capable done) override { capable.push_back(std::move(done)); }
  void Notify(const Notice& notice, uint replacesId, Shown done) override {
    calls.push_back({notice, replacesId, std::move(done)});
  }
  // Answers call `i` as a real server does: the id replaced when it is one it showed.
  void Answer(std::size_t i) {
    Call& call = calls.at(i);
    // The first notice gets 41. One that replaces 41 is answered with 41 again and uses up no new
    // number.
    const uint id = call.replacesId != 0 ? call.replacesId : nextId++;
    call.done({id, {}, {}});
  }
  // A failed call has no id, only the error's name.
  void Fail(std::size_t i, const char* name) { calls.at(i).done({std::nullopt, QString::fromLatin1(name), {}}); }

  std::vector<Call> calls;
  std::vector<Capable> capable;
  // Must not start at 0, which stands for "replaces nothing". The tests below expect 41 as the
  // first id.
  uint nextId = 41;
};

class SongNotifierTest : public ::testing::Test {
 protected:
  using When = SongNotifier::When;

  // Builds the chain from the script to the notifier, then attaches the server and answers its
  // question at once. Without that answer a notice would be held back, and each test would have to
  // give it first.
  void SetUp() override {
    script = std::make_shared<FakeSource::Script>();
    cycle = std::make_unique<SongCycle>(*player, std::make_unique<FakeSource>(script),
                                        [] { return std::make_unique<MemoryStore>(); });
    notifier = std::make_unique<SongNotifier>(*cycle, [this] { return shown; }, When::Always);
    notifier->Attach(server);
    server.capable.at(0)(QStringList{"body"}, {});
  }
  void TearDown() override {
    script->Release();
    // The notifier was given the cycle by reference, so it goes before it.
    notifier.reset();
    cycle.reset();
  }
  // Takes one song all the way: queue it, start the change, run the event loop until the change
  // has ended, then report that it plays. The last step matters, because a song is announced only
  // once it plays.
  void Play(NextTrack next) {
    script->Queue(std::move(next));
    cycle->Next();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 10000)) << "the song change did not end";
    player->SetPlayState(MediaPlayer::Playing);
  }
  void Play(const std::string& id) { Play(FakeSource::Song(id, "Song " + id, "Artist " + id)); }
  // The titles in the order they were sent, so one comparison checks their number and their order.
  std::vector<std::string> Summaries() const {
    std::vector<std::string> out;
    for (const auto& call : server.calls) out.push_back(call.notice.summary.toStdString());
    return out;
  }

  std::unique_ptr<FakePlayer> player = std::make_unique<FakePlayer>();
  std::shared_ptr<FakeSource::Script> script;
  std::unique_ptr<SongCycle> cycle;
  // Declared above the notifier that is attached to it, so it is destroyed after it.
  FakeNotificationServer server;
  std::unique_ptr<SongNotifier> notifier;
  // What the notifier is told when it asks whether the window shows. It is read anew at each
  // question, so a test can change it between songs.
  bool shown = true;
};

TEST_F(SongNotifierTest, EachSongReplacesTheNoticeBeforeWithTheIdTheServerGave) {
  // A cover of one colour, so a single pixel from its middle is enough to tell that the picture
  // reached the notice.
  Play(FakeSource::Song("1", "Dawn", "The Band", Encode(Solid(Qt::red, 64, 64))));
  ASSERT_EQ(server.calls.size(), 1u);
  const auto& first = server.calls[0];
  EXPECT_EQ(first.replacesId, 0u);
  EXPECT_EQ(first.notice.summary, "Dawn");
  EXPECT_EQ(first.notice.body, "The Band");
  ASSERT_FALSE(first.notice.image.isNull());
  EXPECT_EQ(first.notice.image.pixelColor(32, 32), QColor(Qt::red));
  server.Answer(0);  // id 41
  Play("2");
  ASSERT_EQ(server.calls.size(), 2u);
  EXPECT_EQ(server.calls[1].replacesId, 41u);
  EXPECT_TRUE(server.calls[1].notice.image.isNull()) << "a song without a cover shows the program's icon";
  // A server that gives a new id each time: the next notice replaces that one.
  server.calls[1].done({57, {}, {}});
  Play("3");
  ASSERT_EQ(server.calls.size(), 3u);
  EXPECT_EQ(server.calls[2].replacesId, 57u);
}

TEST_F(SongNotifierTest, SongsThatComeWhileTheServerHasNotAnsweredWaitAndOnlyTheLastGoesOut) {
  Play("1");
  Play("2");
  Play("3");
  ASSERT_EQ(server.calls.size(), 1u) << "a second notice before the first's id would stack";
  // The answer itself sends the waiting notice. Song 3 has taken the place of song 2, which is
  // never shown, and it can now name 41 as the notice to replace.
  server.Answer(0);
  ASSERT_EQ(server.calls.size(), 2u);
  EXPECT_EQ(server.calls[1].notice.summary, "Song 3");
  EXPECT_EQ(server.calls[1].replacesId, 41u);
  // A failed call keeps the id of the notice still shown.
  server.Fail(1, "org.freedesktop.DBus.Error.NoReply");
  Play("4");
  ASSERT_EQ(server.calls.size(), 3u);
  EXPECT_EQ(server.calls[2].replacesId, 41u);
}

TEST_F(SongNotifierTest, NotifiesByTheSettingAndWhetherTheWindowShows) {
  const struct {
    When when;
    bool windowShown;
    bool notified;
  } cases[] = {{When::Hidden, true, false}, {When::Hidden, false, true}, {When::Always, true, true},
               {When::Always, false, true}, {When::Never, true, false}, {When::Never, false, false}};
  int song = 0;
  for (const auto& c : cases) {
    // The window's state adds 0 or 1 to twice the setting, so each case has a number of its own.
    SCOPED_TRACE(static_cast<int>(c.when) * 2 + c.windowShown);
    notifier->SetWhen(c.when);
    shown = c.windowShown;
    const std::size_t before = server.calls.size();
    // A new id for each case: the same song again would bring no notice, whatever the setting.
    Play(std::to_string(++song));
    EXPECT_EQ(server.calls.size(), before + (c.notified ? 1 : 0));
    // An unanswered notice would hold back the next song's and spoil the count of the cases that
    // follow.
    if (server.calls.size() > before) server.Answer(server.calls.size() - 1);
  }
}

TEST_F(SongNotifierTest, NoNoticeForAResumeOrTheSameSongAgainAfterAFailedLookup) {
  Play("1");
  server.Answer(0);
  // Pausing and going on makes the player report Playing a second time for the same song, which
  // must not count as a new one.
  cycle->SetPaused(true);
  player->SetPlayState(MediaPlayer::Paused);
  cycle->SetPaused(false);
  player->SetPlayState(MediaPlayer::Playing);
  NextTrack again = FakeSource::Song("1", "Song 1", "Artist 1");
  // The same id once more, with the cover to be kept: the song goes on although the lookup ran
  // again.
  again.track.cover = Track::Cover::Keep;
  Play(again);
  EXPECT_EQ(Summaries(), std::vector<std::string>{"Song 1"});
  // Going back to an earlier song is a song change.
  Play("2");
  server.Answer(1);
  cycle->Previous();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 10000));
  player->SetPlayState(MediaPlayer::Playing);
  EXPECT_EQ(Summaries(), (std::vector<std::string>{"Song 1", "Song 2", "Song 1"}));
}

// A server gone away: the songs it listed earlier are found, but their streams never open.
TEST_F(SongNotifierTest, ASongThatNeverPlaysIsNeverAnnounced) {
  script->Queue(FakeSource::Song("1", "Low Tide", "Glass Harbor"));
  // The second reply is for the lookup that MediaError() starts, so the cycle ends up without a
  // song.
  script->Queue(FakeSource::NothingFound("No songs: cannot reach 127.0.0.1:4040"));
  cycle->Next();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 10000));
  // Stopped where Play() would say Playing: the song was found, but its playing was never
  // reported.
  player->SetPlayState(MediaPlayer::Stopped);
  cycle->MediaError();  // as the window passes the player's error on
  ASSERT_TRUE(QTest::qWaitFor([&] { return !cycle->ChangeUnderway(); }, 10000));
  EXPECT_FALSE(cycle->HasSong());
  // The text after << is worked out only when the check fails, and then there is a first call to
  // name.
  EXPECT_TRUE(server.calls.empty()) << server.calls.front().notice.summary.toStdString();
  Play("2");
  EXPECT_EQ(Summaries(), std::vector<std::string>{"Song 2"});
}

TEST_F(SongNotifierTest, TheArtistIsEscapedOnlyForAServerThatReadsMarkup) {
  const struct {
    QStringList capabilities;
    const char* body;
  } cases[] = {{{"body", "body-markup"}, "Tom &amp; &lt;Jerry&gt;"}, {{"body"}, "Tom & <Jerry>"}};
  int song = 0;
  for (const auto& c : cases) {
    // Each Attach() adds a question to `capable`, so the newest one is answered, not the one from
    // SetUp().
    notifier->Attach(server);  // asks again
    server.capable.back()(c.capabilities, {});
    Play(FakeSource::Song(std::to_string(++song), "Name", "Tom & <Jerry>"));
    EXPECT_EQ(server.calls.back().notice.body.toStdString(), c.body);
    EXPECT_EQ(server.calls.back().notice.summary, "Name") << "the summary is plain text";
    // Leaves no notice open, or the next case's song would wait for this answer.
    server.Answer(server.calls.size() - 1);
  }
}

TEST_F(SongNotifierTest, ASongBeforeTheServerIsReachedGoesOutOnceItSaysWhatItShows) {
  const NotificationServer::Answer noReply{std::nullopt, QStringLiteral("org.freedesktop.DBus.Error.NoReply"), {}};
  const struct {
    std::optional<QStringList> capabilities;  // none: the question failed
    const char* body;
  } cases[] = {{QStringList{"body-markup"}, "Loop &amp; Co"},
               {QStringList{"body"}, "Loop & Co"},
               // A server that did not say may read markup: escaped.
               {std::nullopt, "Loop &amp; Co"}};
  int song = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Takes the place of the fixture's notifier and has no server yet. The window counts as
    // hidden, so the setting lets notices through.
    notifier = std::make_unique<SongNotifier>(*cycle, [] { return false; }, When::Hidden);
    Play(std::to_string(++song));
    // Two songs come before the server does, and only this later one is expected to go out.
    const std::string last = std::to_string(++song);
    Play(FakeSource::Song(last, "Song " + last, "Loop & Co"));
    FakeNotificationServer later;
    notifier->Attach(later);
    ASSERT_EQ(later.capable.size(), 1u);
    EXPECT_TRUE(later.calls.empty()) << "the notice went out before the server said whether it reads markup";
    // The answer releases the waiting notice. When the question failed, the list is absent, not
    // empty, and the error's name is passed along.
    later.capable[0](c.capabilities, c.capabilities ? NotificationServer::Answer{} : noReply);
    ASSERT_EQ(later.calls.size(), 1u);
    EXPECT_EQ(later.calls[0].notice.summary.toStdString(), "Song " + last);
    EXPECT_EQ(later.calls[0].notice.body.toStdString(), c.body);
  }
  // The fixture's server saw none of these songs: its notifier was replaced before the first of
  // them played.
  EXPECT_TRUE(server.calls.empty());
}

}  // namespace
