/*
 * Drives the window with a fake player, a fake HTTP client and recorded dialogs, and judges it by
 * what they logged and by the captions it shows. A song is served before Create(), because
 * creating the window already runs the first song change. Tests that look at a later step clear
 * the logs first, so that start-up does not count. The last two tests need no window: they check
 * how an error's text and the program's title are made.
 */
#include "WindowFixture.h"

#include <QTest>

TEST_F(WindowTest, StartUpRaisesTheVolumeThenPlaysTheFirstSongBeforeShowing) {
  ServeSong("1", "A", "B");
  Create();
  // The whole log is compared, so the order counts and a call too many fails. The volume must be
  // up before the first song plays.
  EXPECT_EQ(player()->calls,
            (std::vector<std::string>{"controlData", "volume 100", "stop", "URL http://m/1.mp3", "play"}));
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->size(), QSize(120, 120));
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::Tool));
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(WindowTest, TitleJoinsNameAndArtistWithATilde) {
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
  } const cases[] = {{"A", "B", "A~B"}, {"A", "", "A~"}, {"", "B", "~B"}, {"晨曦", "测试乐队", "晨曦~测试乐队"}};
  // An empty reply: the lookup finds no song, and the title is the tilde alone with an empty part
  // on either side.
  Serve("");
  Create();
  EXPECT_EQ(form->lblName->Caption(), "~");  // nothing found yet
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "~");
  EXPECT_EQ(player()->URL(), "");
  for (const auto& c : cases) {
    ServeSong("x", c.name, c.artist);
    form->NextMusic(nullptr);
    EXPECT_EQ(form->lblName->Caption(), c.title);
    EXPECT_EQ(form->CnTrayIcon1->Hint(), c.title);
  }
}

TEST_F(WindowTest, EveryTriggerRunsOneSongChange) {
  ServeSong("1");
  Create();
  form->Show();
  // No volume call here: that belongs to start-up, not to a song change.
  const std::vector<std::string> change = {"stop", "URL http://m/1.mp3", "play"};
  auto expectOneChange = [&](const char* trigger, auto&& fire) {
    // Cleared for each trigger, so the calls of start-up or of the trigger before are not counted
    // with this one's.
    player()->calls.clear();
    http->clearLog();
    fire();
    EXPECT_EQ(player()->calls, change) << trigger;
    EXPECT_EQ(Requested().size(), 2u) << trigger;  // the lookup and the picture
  };
  expectOneChange("picture click", [&] { QTest::mouseClick(form->img1, Qt::LeftButton, {}, QPoint(60, 90)); });
  expectOneChange("menu item", [&] { form->R1->trigger(); });
  expectOneChange("media error", [&] { player()->raiseMediaError(); });
  expectOneChange("tray click", [&] { emit form->CnTrayIcon1->OnClick(form->CnTrayIcon1, Qt::LeftButton, {}, 0, 0); });
  expectOneChange("stopped player", [&] {
    player()->state = MediaPlayer::Stopped;
    // The timer's handler is called by hand instead of waiting for a tick. Playing is put back
    // afterwards, so a later poll does not find the player stopped and change the song again.
    form->tmr1Timer(form->tmr1);
    player()->state = MediaPlayer::Playing;
  });
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(WindowTest, AClickOnTheTitleStartsNoSongChange) {
  ServeSong("1", "A long enough title", "Artist");
  Create();
  form->Show();
  player()->calls.clear();
  QTest::mouseClick(form->lblName, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(player()->calls.empty());
}

TEST_F(WindowTest, WarningShowsTheDescriptionRightAfterTheWord) {
  ServeSong("1");
  Create();
  // The description brings its own colon and space; the window joins it to "Warning" as it is.
  // With no description the word stands alone.
  player()->raiseWarning(QStringLiteral(": buffer underrun"));
  player()->raiseWarning(QString());
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].kind, Dialogs::Kind::Message);
  EXPECT_EQ(dialogs[0].text, "Warning: buffer underrun");
  EXPECT_EQ(dialogs[0].caption, Application::Title());
  EXPECT_EQ(dialogs[1].text, "Warning");
}

TEST_F(WindowTest, AWarningWhileItsDialogIsOpenIsNotShownAndTheSongEndStillChangesTheSong) {
  ServeSong("1");
  Create();
  // Served after Create() has played song 1, so the player's URL shows whether a change took
  // place.
  ServeSong("2");
  Dialogs::SetPresenter([this](const Dialogs::Request& r) {
    dialogs.push_back(r);
    // The request is recorded first, so the size is 1 only inside the first dialog. Without this
    // check the third warning would set off the same events again.
    if (dialogs.size() == 1) {  // what arrives while the first dialog is open
      player()->raiseWarning(QStringLiteral(": second"));
      player()->setPlayState(MediaPlayer::Stopped);
      form->tmr1Timer(form->tmr1);  // the stopped-poll
    }
    return 1;
  });
  player()->raiseWarning(QStringLiteral(": first"));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "Warning: first");
  EXPECT_EQ(player()->URL(), "http://m/2.mp3") << "the song end was not handled while the dialog was open";
  player()->raiseWarning(QStringLiteral(": third"));  // the dialog has closed
  // 2 and not 3: the second warning was dropped, not kept until the first dialog closed.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].text, "Warning: third");
}

TEST_F(WindowTest, ClosingReleasesTheClientOnceAndLaterChangesDoNotReachIt) {
  ServeSong("1");
  Create();
  form->close();
  auto releases = [&] { return std::count(http->log.begin(), http->log.end(), "Release"); };
  EXPECT_EQ(releases(), 1);
  // From here the log must stay empty, so a request from the late change or a second Release from
  // the destructor would fail the test.
  http->clearLog();
  form->NextMusic(nullptr);  // a change still queued when the window closed
  form.reset();
  EXPECT_TRUE(http->log.empty());
}

TEST_F(WindowTest, NoClientAtStartIsReportedAndSongChangesStillWork) {
  // Set before Create(), which is where the window asks for its client.
  http->failCreate = true;
  Create();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, Dialogs::Kind::ErrorReport);
  EXPECT_EQ(dialogs[0].text, "创建WinHttp失败.");
  EXPECT_EQ(dialogs[0].flags, Dialogs::MB_ICONERROR);
  // Still the 50 from before start-up, which would have raised it to 100.
  EXPECT_EQ(player()->volume(), 50);  // the rest of start-up did not run
  EXPECT_EQ(player()->calls, std::vector<std::string>{"controlData"});
  form->R1->trigger();
  // Without a client the lookup yields no address, yet the change runs through its steps with an
  // empty URL and opens no second dialog.
  EXPECT_EQ(player()->calls, (std::vector<std::string>{"controlData", "stop", "URL ", "play"}));
  EXPECT_EQ(dialogs.size(), 1u);
}

namespace {
class FailingPlayer : public FakePlayer {
 public:
  using FakePlayer::FakePlayer;
  void play() override { throw std::runtime_error("Playback failed"); }
};
}  // namespace

TEST_F(WindowTest, AFailingPlayerEndsTheChangeAndIsReported) {
  // Must come before Create(), which builds the window with whatever player is registered by then.
  ComponentRegistry::Register("MediaPlayer", [](QObject* owner) { return new FailingPlayer(owner); });
  ServeSong("1", "A", "B");
  Create();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "Playback failed.");
  // Empty, not "~": the title is set after play(), which threw before it was reached.
  EXPECT_EQ(form->lblName->Caption(), "");  // the steps after play did not run
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "");
}

// In character order '!' and '%' come before '.', so they get no full stop, while the 'd' of
// "Failed" comes after it and does. Empty text stays empty.
TEST(ErrorReport, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(Dialogs::ErrorText("Failed"), "Failed.");
  EXPECT_EQ(Dialogs::ErrorText("Failed."), "Failed.");
  EXPECT_EQ(Dialogs::ErrorText("Failed!"), "Failed!");
  EXPECT_EQ(Dialogs::ErrorText("100%"), "100%");
  EXPECT_EQ(Dialogs::ErrorText(""), "");
}

// The folder and everything from the first dot on are cut off. A capital first letter is kept and
// the rest made small, so "TuneWisp.bin.x" gives "Tunewisp"; a small first letter stays small.
TEST(ApplicationTitle, ComesFromTheExecutableName) {
  EXPECT_EQ(Application::TitleFromFileName("/usr/bin/tunewisp"), "tunewisp");
  EXPECT_EQ(Application::TitleFromFileName("/opt/TuneWisp.bin.x"), "Tunewisp");
  EXPECT_EQ(Application::TitleFromFileName("player"), "player");
}
