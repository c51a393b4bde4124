// The window's part of a song change, with a fake source: the order of a change, one change
// at a time, nothing to play, what the source hears of the songs, closing.

#include <QScopeGuard>
#include "WindowFixture.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Tests here talk to a scripted source instead of the web service. An answer given to the script
// stays in force until the next one, so a test that runs several changes gets the same song each
// time unless it answers anew.
class SongCycleTest : public WindowTest {
 protected:
  // No window is made here. Each test calls Create or CreateOnly itself, after setting the answer,
  // description or cost of asking that the first lookup should meet.
  void SetUp() override {
    WindowTest::SetUp();
    UseFakeSource();
    source->Answer(FakeSource::Song("1", "A", "B"));
  }
  // Looks the timer up by object name, so the result is null when the window has no such child.
  QTimer* Retry() const { return form->findChild<QTimer*>(QStringLiteral("FMediaRetry")); }
  // The waiting retry comes due now, and the source is asked.
  void DueNow() {
    // The count is taken before the timer is restarted, so the ask that follows is sure to show as
    // a rise.
    const int asked = source->Asked();
    // This overwrites the timer's interval with 0. A test that cares about the delay must read it
    // before calling DueNow; an interval read afterwards was set by the cycle itself.
    Retry()->start(0);
    // Until the timer has fired there is no change to settle, so the ask is awaited first and the
    // change after it. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return source->Asked() > asked; }, 5000));
    Settle();
  }
};

TEST_F(SongCycleTest, StartUpRaisesTheVolumeAndAsksForTheFirstSongWithoutWaitingForIt) {
  // Held before the window exists, so the first lookup is still open during the checks that
  // follow.
  source->Hold();
  CreateOnly();
  // The stop belongs to the first change, although nothing has played yet. The address and play
  // can follow only once the source has answered.
  EXPECT_EQ(Player()->calls, (std::vector<std::string>{"controlData", "volume 100", "stop"}));
  EXPECT_TRUE(form->ChangeUnderway());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->size(), QSize(120, 120));
  const Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::Tool));
  // The window can be shown while the first song is still being looked for.
  form->Show();
  EXPECT_TRUE(form->isVisible());
  source->Release();
  Settle();
  // The list has been growing since creation: the first three calls are those seen above, and
  // releasing the source adds the last two.
  EXPECT_EQ(Player()->calls,
            (std::vector<std::string>{"controlData", "volume 100", "stop", "URL http://m/1.mp3", "play"}));
  EXPECT_EQ(form->lblName->Caption(), "A~B");
  EXPECT_TRUE(dialogs.empty());
}

// The tilde stays when either part is empty: an empty name with artist B gives "~B", and name A
// with no artist gives "A~".
TEST_F(SongCycleTest, TitleJoinsNameAndArtistWithATilde) {
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
  } const cases[] = {{"A", "B", "A~B"}, {"A", "", "A~"}, {"", "B", "~B"}, {"晨曦", "测试乐队", "晨曦~测试乐队"}};
  Create();
  // Attached after Create, so the first song's signal is not counted and the four cases account
  // for the whole count of 4. They share the id x, so a song at an unchanged address is announced
  // again too.
  QSignalSpy changes(form.get(), &Tfrmusic::OnSongChange);
  for (const auto& c : cases) {
    source->Answer(FakeSource::Song("x", c.name, c.artist));
    Change();
    EXPECT_EQ(form->lblName->Caption(), c.title);
    EXPECT_EQ(form->CnTrayIcon1->Hint(), c.title);
    EXPECT_EQ(form->SongName(), c.name);
    EXPECT_EQ(form->ArtistName(), c.artist);
    EXPECT_EQ(form->CurrentTrack().media, "http://m/x.mp3");
  }
  EXPECT_EQ(changes.count(), 4);
}

// The web service's tip changes with the title, as it always did (above); another source's
// names a song once the player reports it playing, never one whose stream did not open.
TEST_F(SongCycleTest, TheTrayOfAnotherSourceNamesASongOnceItIsHeard) {
  // A description that is not empty sets this source apart from the web service, and it has to be
  // there before the first song is looked up.
  source->description = "the server 127.0.0.1:4040";
  Create();
  EXPECT_EQ(form->lblName->Caption(), "A~B");
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "");
  Player()->SetPlayState(MediaPlayer::Playing);
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "A~B");
  source->Answer(FakeSource::Song("2", "C", "D"));
  Change();
  EXPECT_EQ(form->lblName->Caption(), "C~D");
  // The title already names the new song while the tip keeps the one last heard; the next Playing
  // report brings them together.
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "A~B");
  Player()->SetPlayState(MediaPlayer::Playing);
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "C~D");
}

TEST_F(SongCycleTest, OnlyASongOfTheWebServiceHasItsTipCutTo63Bytes) {
  // 50 letters, the tilde and the 21 characters of the artist make 72 bytes. Cut to 63, the tip
  // ends in "~The Long Nam".
  const std::string song = std::string(50, 'n') + "~The Long Named Artist";
  // Longer than 63 bytes as well, which shows that a reason is left whole even for the web
  // service.
  const QString reason = "No songs: cannot reach 127.0.0.1:48159 (Failed to connect to 127.0.0.1 port 48159)";
  const QString retry = "\n点击重试 · 右键打开设置…";
  struct Case {
    const char* what;
    const char* description;
    NextTrack next;
    QString tip;
  } const cases[] = {
      {"a song of the web service", "", FakeSource::Song("1", std::string(50, 'n'), "The Long Named Artist"),
       QString::fromStdString(song.substr(0, TrayIcon::kMaxTipBytes))},
      {"the web service's reason", "", FakeSource::NothingFound(reason), reason},
      {"a song of a server", "the server", FakeSource::Song("1", std::string(50, 'n'), "The Long Named Artist"),
       QString::fromStdString(song)},
      {"a server's reason", "the server", FakeSource::NothingFound(reason), reason + retry},
  };
  // Every round makes a new window, so description and answer are set before Create. Playing is
  // raised in all four rounds because a server's song reaches the tip only then.
  for (const Case& c : cases) {
    source->description = c.description;
    source->Answer(c.next);
    Create();
    Player()->SetPlayState(MediaPlayer::Playing);
    EXPECT_EQ(form->CnTrayIcon1->Tip().toStdString(), c.tip.toStdString()) << c.what;
  }
}

TEST_F(SongCycleTest, EveryTriggerRunsOneSongChange) {
  Create();
  form->Show();
  const std::vector<std::string> change = {"stop", "URL http://m/1.mp3", "play"};
  // Checks a trigger in two stages. Right after firing, the player may have been told to stop and
  // nothing else; after settling, the full change must be there once and the source asked exactly
  // once more. Clearing the calls first keeps the triggers apart.
  auto expectOneChange = [&](const char* trigger, auto&& fire) {
    Player()->calls.clear();
    const int asked = source->Asked();
    fire();
    EXPECT_EQ(Player()->calls, std::vector<std::string>{"stop"}) << trigger << ": the song stops at once";
    Settle();
    EXPECT_EQ(Player()->calls, change) << trigger;
    EXPECT_EQ(source->Asked(), asked + 1) << trigger;
  };
  expectOneChange("picture click", [&] { QTest::mouseClick(form->img1, Qt::LeftButton, {}, QPoint(60, 90)); });
  expectOneChange("menu item", [&] { form->R1->trigger(); });
  // A single error is not paced, so it behaves like the other triggers here; the delays begin with
  // the second error in a row.
  expectOneChange("media error", [&] { Player()->RaiseMediaError(); });
  expectOneChange("tray click", [&] { emit form->CnTrayIcon1->OnClick(form->CnTrayIcon1, Qt::LeftButton, {}, 0, 0); });
  // The state is set directly and the poll called by hand. Going back to Playing before the change
  // settles keeps later ticks from seeing a stopped player and starting another change.
  expectOneChange("stopped player", [&] {
    Player()->state = MediaPlayer::Stopped;
    form->tmr1Timer(form->tmr1);
    Player()->state = MediaPlayer::Playing;
  });
  EXPECT_TRUE(dialogs.empty());
}

TEST_F(SongCycleTest, TriggersWhileAChangeWaitsForItsSongJoinItAndTheWindowGoesOn) {
  Create();
  form->Show();
  source->Hold();
  Player()->calls.clear();
  form->NextMusic(nullptr);
  // The first ask came from Create. Waiting for the second makes sure that the lookup is being
  // held before the triggers arrive.
  ASSERT_TRUE(QTest::qWaitFor([&] { return source->Asked() == 2; }, 5000));
  const int left = form->lblName->Left();
  Player()->state = MediaPlayer::Stopped;  // as after the stop: every tick sees it
  // Five triggers in three rounds, 15 in all, must add neither a call to the player nor an ask to
  // the source.
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(form->img1, Qt::LeftButton, {}, QPoint(60, 90));
    form->R1->trigger();
    emit form->CnTrayIcon1->OnClick(form->CnTrayIcon1, Qt::LeftButton, {}, 0, 0);
    Player()->RaiseMediaError();
    form->NextMusic(nullptr);
  }
  // The marquee keeps moving (and the ticks see a stopped player) while the source works.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->lblName->Left() <= left - 3; }, 5000));
  EXPECT_EQ(Player()->calls, std::vector<std::string>{"stop"});
  EXPECT_TRUE(form->ChangeUnderway());
  // Set before the release: with the state left at Stopped, a tick after the change ends would
  // take the new song for a finished one and start another change.
  Player()->state = MediaPlayer::Playing;
  source->Release();
  Settle();
  // Time for a wrongly queued change to show itself before the counts are checked.
  QTest::qWait(100);
  EXPECT_EQ(source->Asked(), 2);
  EXPECT_EQ(Player()->calls, (std::vector<std::string>{"stop", "URL http://m/1.mp3", "play"}));
}

// With nothing played yet the picture says what is missing and what to do, over the
// placeholder; once a song has played, its cover stays while a later change finds nothing.
TEST_F(SongCycleTest, NothingToPlayBeforeAnySongWritesWhyOverThePlaceholder) {
  source->description = "the music folder ~/Music";
  source->Answer(FakeSource::NothingFound("No music in ~/Music"));
  Create();
  EXPECT_EQ(form->lblName->Caption(), "No music in ~/Music");
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "No music in ~/Music\n点击重试 · 右键打开设置…");
  const QImage shown = form->img1->Canvas().copy();
  // The expected picture is drawn separately with the same size, format and pixel ratio, since
  // images that differ in size or format do not compare as equal.
  QImage placeholder(shown.size(), shown.format());
  placeholder.setDevicePixelRatio(shown.devicePixelRatio());
  DrawPlaceholder(placeholder, form->img1->rect());
  // The top half is the bare placeholder; the text lies below it.
  const int half = shown.height() / 2;
  EXPECT_EQ(shown.copy(0, 0, shown.width(), half - 2), placeholder.copy(0, 0, shown.width(), half - 2));
  EXPECT_NE(shown.copy(0, half, shown.width(), shown.height() - half),
            placeholder.copy(0, half, shown.width(), shown.height() - half));

  source->Answer(FakeSource::Song("1", "A", "B"));
  Change();
  ASSERT_EQ(form->lblName->Caption(), "A~B");
  // A deep copy, so drawing on the canvas later cannot alter what it is compared with.
  const QImage cover = form->img1->Canvas().copy();
  source->Answer(FakeSource::NothingFound("No music in ~/Music"));
  Change();
  EXPECT_EQ(form->lblName->Caption(), "No music in ~/Music");
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "No music in ~/Music\n点击重试 · 右键打开设置…");
  EXPECT_EQ(form->img1->Canvas(), cover);
}

// A source that is cheap to ask (a local folder) is asked every second while it has
// nothing, by itself, and plays the first song that turns up there.
// The warning is said when the silence starts, or its reason changes, not at every ask.
static QStringList nothingWarnings;
// A Qt message handler is a plain function and cannot capture, hence the list at file level.
// Messages are not passed on to the previous handler, so while this one is installed other output
// is dropped.
static void KeepNothingWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg && text.startsWith(QStringLiteral("nothing to play"))) nothingWarnings.append(text);
}

TEST_F(SongCycleTest, ASourceCheapToAskIsAskedEverySecondWhileItHasNothing) {
  // The list outlives a single test, so it has to start empty for the counts below to hold.
  nothingWarnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(&KeepNothingWarnings);
  // Runs on every way out, including the early return of a failed ASSERT, so later tests get their
  // own handler back.
  const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
  source->cheap = true;
  source->Answer(FakeSource::NothingFound("No music in ~/Music"));
  Create();
  for (int attempt = 0; attempt < 4; ++attempt) {
    ASSERT_TRUE(Retry()->isActive()) << attempt;
    // DueNow leaves the interval at 0, so from the second round on this value proves that the
    // cycle has set the delay again, and that it does not grow as it does for other sources.
    EXPECT_EQ(Retry()->interval(), SongCycle::kCheapRetryMs) << attempt;
    if (attempt == 2) source->Answer(FakeSource::NothingFound("Folder ~/Music not found"));
    DueNow();
  }
  // One ask from Create and four from DueNow. The reason changes with the third retry, so there
  // are two warnings: one when the silence starts and one at the change; the repeats with the same
  // reason add none.
  EXPECT_EQ(source->Asked(), 5);
  EXPECT_EQ(nothingWarnings.size(), 2) << nothingWarnings.join(QLatin1Char('\n')).toStdString();
  source->Answer(FakeSource::Song("1", "A", "B"));
  DueNow();
  EXPECT_EQ(form->lblName->Caption(), "A~B");
  EXPECT_FALSE(Retry()->isActive());
  // The same reason as at the very start, yet it is warned of again because a song was found in
  // between.
  source->Answer(FakeSource::NothingFound("No music in ~/Music"));
  Change();
  EXPECT_EQ(nothingWarnings.size(), 3) << "a new silence is said again";
}

TEST_F(SongCycleTest, NothingToPlayShowsWhyAndTriesAgainPacedUntilASongIsFound) {
  const QString why = "No songs in /home/ann/Music";
  source->Answer(FakeSource::NothingFound(why));
  Create();
  EXPECT_EQ(form->lblName->Caption(), why.toStdString());
  EXPECT_EQ(form->CnTrayIcon1->Hint(), why.toStdString());
  // The change stops the player and ends there: with no song there is no address and no play.
  EXPECT_EQ(Player()->calls, (std::vector<std::string>{"controlData", "volume 100", "stop"}));
  ASSERT_NE(Retry(), nullptr);
  EXPECT_TRUE(Retry()->isActive());
  EXPECT_EQ(Retry()->interval(), 1000);
  // The stopped player starts no change of its own while nothing is found.
  Player()->state = MediaPlayer::Stopped;
  // Called by hand with a stopped player. The waiting retry is what brings the next ask, so the
  // poll must leave it alone.
  form->tmr1Timer(form->tmr1);
  EXPECT_FALSE(form->ChangeUnderway());
  Player()->state = MediaPlayer::Ready;
  // A click asks at once; each time nothing is found the next try waits longer.
  for (const int expectedMs : {2000, 4000, 8000}) {
    form->R1->trigger();
    EXPECT_TRUE(form->ChangeUnderway());
    // The waiting try is dropped when a click starts a change, so the two cannot both ask. If
    // nothing is found again the timer returns with double the delay, 1000 before the loop and
    // 8000 after it.
    EXPECT_FALSE(Retry()->isActive());
    Settle();
    EXPECT_EQ(Retry()->interval(), expectedMs);
  }
  EXPECT_EQ(source->Asked(), 4);
  // Three calls from start-up plus one stop for each of the three clicks make 6.
  EXPECT_TRUE(Player()->calls.size() == 6u && Player()->calls.back() == "stop");  // nothing handed over
  // Found again: the song's title, no more tries.
  source->Answer(FakeSource::Song("1", "A", "B"));
  Change();
  EXPECT_EQ(form->lblName->Caption(), "A~B");
  EXPECT_EQ(Player()->URL(), "http://m/1.mp3");
  EXPECT_FALSE(Retry()->isActive());
}

TEST_F(SongCycleTest, TheTryAfterNothingWasFoundComesByItself) {
  source->Answer(FakeSource::NothingFound("No songs: not yet"));
  Create();
  // Swapped in while the retry waits. The timer is left to run by itself, so the test takes about
  // the first delay of one second.
  source->Answer(FakeSource::Song("1", "A", "B"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->lblName->Caption() == "A~B"; }, 5000));
  // The first ask and one retry: the first try after the answer changed was enough.
  EXPECT_EQ(source->Asked(), 2);
}

TEST_F(SongCycleTest, ASongOfTheMusicFolderPlaysAsALocalFile) {
  NextTrack local = FakeSource::Song("x", "Local", "Song");
  local.track.media = "/home/ann/Music/a.flac";
  // This flag, and not the look of the address, decides whether the player is given a file or a
  // URL.
  local.track.local = true;
  source->Answer(local);
  Create();
  // Calls 0 to 2 are those of start-up, so the song begins at 3. The second change adds its stop
  // at 5 and its address at 6.
  EXPECT_EQ(Player()->calls.at(3), "FILE /home/ann/Music/a.flac");
  EXPECT_EQ(Player()->calls.at(4), "play");
  // Text from elsewhere that looks like a path is an address all the same.
  NextTrack remote = FakeSource::Song("y");
  remote.track.media = "/etc/passwd";
  source->Answer(remote);
  Change();
  EXPECT_EQ(Player()->calls.at(6), "URL /etc/passwd");
}

TEST_F(SongCycleTest, TheSourceHearsWhenASongStartsAndHowLongItPlayed) {
  Create();
  // A tick of its own could see the stopped player further down and start the change before the
  // test does.
  form->tmr1->setEnabled(false);  // ticks by hand
  Player()->durationMs = 5000;
  Player()->SetPlayState(MediaPlayer::Buffering);
  Player()->SetPlayState(MediaPlayer::Playing);
  Player()->SetPlayState(MediaPlayer::Paused);
  Player()->SetPlayState(MediaPlayer::Playing);  // once, on the first Playing
  // Real time passes here, and it is the lower bound for the played time checked below.
  QTest::qWait(150);
  source->Answer(FakeSource::Song("2", "C", "D"));
  Change();  // left for another
  Player()->SetPlayState(MediaPlayer::Playing);
  Player()->state = MediaPlayer::Stopped;  // played to its end
  form->tmr1Timer(form->tmr1);
  Settle();
  // An event of an ended song reads as name, milliseconds played, length and how it ended, so the
  // first song gives something like "Finished A 150 5000 left".
  const std::vector<std::string> events = source->Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "Started A");
  const std::string& first = events[1];
  EXPECT_EQ(first.rfind("Finished A ", 0), 0u) << first;
  // std::stol stops at the space after the number, so the length and the ending behind it do no
  // harm.
  const long played = std::stol(first.substr(std::string("Finished A ").size()));
  EXPECT_GE(played, 150) << first;
  EXPECT_LT(played, 10000) << first;
  EXPECT_EQ(first.substr(first.size() - 10), " 5000 left") << first;
  EXPECT_EQ(events[2], "Started C");
  EXPECT_EQ(events[3].substr(events[3].size() - 9), " 5000 end") << events[3];
  // A song that never played is not reported as over.
  Player()->calls.clear();
  // Neither of the songs left by these two changes was reported as Playing in its turn, so the
  // count stays at 4.
  Change();
  Change();
  EXPECT_EQ(source->Events().size(), 4u);
}

TEST_F(SongCycleTest, ReplacingTheSourceChangesToOneOfItsSongs) {
  Create();
  auto next = std::make_shared<FakeSource::Script>();
  next->Answer(FakeSource::Song("n", "New", "Source"));
  // The hand-over starts a change by itself; the test only waits for it.
  form->ReplaceSource(std::make_unique<FakeSource>(next));
  Settle();
  EXPECT_EQ(form->lblName->Caption(), "New~Source");
  EXPECT_EQ(Player()->URL(), "http://m/n.mp3");
  // The old source may go later than the new song arrives, so its end is awaited. The script
  // outlives the source object, and its mutex guards the flag against the source's thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { std::lock_guard l(source->mutex); return source->destroyed; }, 5000));
}

// A hand-over from a folder to a server: the folder's song (a local path) is reported to the
// folder, and nothing of it reaches the server.
TEST_F(SongCycleTest, AHandOverReportsThePlayingSongToItsOwnSourceOnly) {
  source->identity = "folder:/home/u/Music";
  source->Answer(FakeSource::Song("/home/u/Music/diary.mp3", "Diary", "Me"));
  Create();
  // Needed for the report at the end: a song that was not heard is not reported as over.
  Player()->SetPlayState(MediaPlayer::Playing);
  auto server = std::make_shared<FakeSource::Script>();
  server->identity = "subsonic:http://127.0.0.1:4040#alice";
  server->Answer(FakeSource::Song("s1", "Remote", "Them"));
  form->ReplaceSource(std::make_unique<FakeSource>(server));
  Settle();
  Player()->SetPlayState(MediaPlayer::Playing);
  // Leaving the server's song gives the server its Finished event, so both sides have a full pair
  // to compare.
  form->NextMusic(nullptr);
  Settle();

  const std::vector<std::string> own = source->Events();
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0], "Started Diary");
  EXPECT_EQ(own[1].rfind("Finished Diary ", 0), 0u) << own[1];
  // Being replaced counts as leaving the song, not as playing it to its end.
  EXPECT_EQ(own[1].substr(own[1].size() - 5), " left") << own[1];
  const std::vector<std::string> theirs = server->Events();
  ASSERT_EQ(theirs.size(), 2u);
  EXPECT_EQ(theirs[0], "Started Remote");
  EXPECT_EQ(theirs[1].rfind("Finished Remote ", 0), 0u) << theirs[1];
}

TEST_F(SongCycleTest, ArrowKeysAndTheMenuGoBackAndForthThroughTheSongsWithTheirTitles) {
  Create();
  form->Show();
  source->Answer(FakeSource::Song("2", "C", "D"));
  Change();
  // Taken once both songs are in the history. The four steps below go 1, 2, 1, 2, and none of them
  // may ask the source.
  const int asked = source->Asked();
  auto expectSong = [&](const char* how, auto&& command, const char* url, const char* title) {
    command();
    Settle();
    EXPECT_EQ(Player()->URL(), url) << how;
    EXPECT_EQ(form->lblName->Caption(), title) << how;
    EXPECT_EQ(form->CnTrayIcon1->Hint(), title) << how;
  };
  expectSong("Left", [&] { QTest::keyClick(form.get(), Qt::Key_Left); }, "http://m/1.mp3", "A~B");
  expectSong("Right", [&] { QTest::keyClick(form.get(), Qt::Key_Right); }, "http://m/2.mp3", "C~D");
  expectSong("menu", [&] { form->muPrevious->trigger(); }, "http://m/1.mp3", "A~B");
  // With the first song current and the second ahead of it in the history, the usual next-song
  // click moves forward there instead of asking for a new one.
  expectSong("picture click", [&] { QTest::mouseClick(form->img1, Qt::LeftButton, {}, QPoint(60, 90)); },
             "http://m/2.mp3", "C~D");
  EXPECT_EQ(source->Asked(), asked) << "songs of the history come from the history";
}

TEST_F(SongCycleTest, TheMenuShowsTheLoveAndBanOfTheSongThatPlays) {
  Create();
  EXPECT_FALSE(form->muLove->isChecked());
  form->muLove->trigger();
  EXPECT_TRUE(form->muLove->isChecked());
  // Answered before the ban, because the ban starts the next change at once.
  source->Answer(FakeSource::Song("2", "C", "D"));
  form->muNever->trigger();  // banned, and the next song at once
  Settle();
  EXPECT_EQ(form->lblName->Caption(), "C~D");
  // The marks follow the current song: they are clear for the second song and come back with the
  // first, which was both loved and banned.
  EXPECT_FALSE(form->muLove->isChecked());
  EXPECT_FALSE(form->muNever->isChecked());
  form->PreviousMusic(nullptr);
  Settle();
  EXPECT_EQ(form->lblName->Caption(), "A~B");
  EXPECT_TRUE(form->muLove->isChecked());
  EXPECT_TRUE(form->muNever->isChecked());
  // Setting a ban leaves the song, lifting it does not: no change starts and the address stays the
  // same.
  form->muNever->trigger();  // lifted; the song plays on
  EXPECT_FALSE(form->ChangeUnderway());
  EXPECT_FALSE(form->muNever->isChecked());
  EXPECT_EQ(Player()->URL(), "http://m/1.mp3");
}

TEST_F(SongCycleTest, AClickOnTheTitleStartsNoSongChange) {
  source->Answer(FakeSource::Song("1", "A long enough title", "Artist"));
  Create();
  form->Show();
  Player()->calls.clear();
  // The title lies in the same window as the picture, whose clicks do change the song.
  QTest::mouseClick(form->lblName, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(Player()->calls.empty());
  EXPECT_FALSE(form->ChangeUnderway());
}

TEST_F(SongCycleTest, WarningShowsTheDescriptionRightAfterTheWord) {
  Create();
  Player()->RaiseWarning(QStringLiteral(": buffer underrun"));
  // An empty description leaves the bare word. The first dialog has returned by now, so this
  // second warning is shown as well.
  Player()->RaiseWarning(QString());
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].kind, Dialogs::Kind::Message);
  EXPECT_EQ(dialogs[0].text, "Warning: buffer underrun");
  EXPECT_EQ(dialogs[0].caption, Application::Title());
  EXPECT_EQ(dialogs[1].text, "Warning");
}

TEST_F(SongCycleTest, ClosingEndsTheSourceEvenMidLookupAndLaterChangesDoNotReachIt) {
  Create();
  // Never released in this test, so closing has to break off the lookup rather than wait for its
  // answer.
  source->Hold();
  form->NextMusic(nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return source->Asked() == 2; }, 5000));
  form->close();
  {
    // Read straight after close() with no waiting: the lookup must have been cut short and the
    // source destroyed before close() returned. The lock is needed as the source works on another
    // thread.
    std::lock_guard lock(source->mutex);
    EXPECT_EQ(source->cutShort, 1);
    EXPECT_TRUE(source->destroyed);
  }
  Player()->calls.clear();
  form->NextMusic(nullptr);  // a change still queued when the window closed
  QTest::qWait(50);
  EXPECT_TRUE(Player()->calls.empty());
  EXPECT_EQ(source->Asked(), 2);
}

}  // namespace

TEST_F(WindowTest, AWarningWhileItsDialogIsOpenIsNotShownAndTheSongEndStillChangesTheSong) {
  ServeSong("1");
  Create();
  ServeSong("2");
  // Stands in for an open dialog: whatever happens before it returns happens while the dialog is
  // up. The size check confines the nested events to the first dialog, so the third warning passes
  // straight through.
  Dialogs::SetPresenter([this](const Dialogs::Request& r) {
    dialogs.push_back(r);
    if (dialogs.size() == 1) {  // what arrives while the first dialog is open
      Player()->RaiseWarning(QStringLiteral(": second"));
      Player()->SetPlayState(MediaPlayer::Stopped);
      form->tmr1Timer(form->tmr1);  // the stopped-poll
      // The dialog's own event loop runs meanwhile; the change it started completes there.
      EXPECT_TRUE(QTest::qWaitFor([&] { return Player()->URL() == "http://m/2.mp3"; }, 5000));
    }
    return 1;
  });
  Player()->RaiseWarning(QStringLiteral(": first"));
  // The second warning was raised inside the first dialog and left no entry, neither then nor
  // after the dialog closed.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "Warning: first");
  EXPECT_EQ(Player()->URL(), "http://m/2.mp3") << "the song end was not handled while the dialog was open";
  Player()->RaiseWarning(QStringLiteral(": third"));  // the dialog has closed
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].text, "Warning: third");
}

TEST_F(WindowTest, ClosingReleasesTheWebClientOnce) {
  ServeSong("1");
  Create();
  form->close();
  auto releases = [&] { return std::count(http->log.begin(), http->log.end(), "Release"); };
  EXPECT_EQ(releases(), 1);
  // From here on the log must stay empty: neither a late song change nor the window's destruction
  // may use the client or release it a second time.
  http->ClearLog();
  form->NextMusic(nullptr);
  form.reset();
  EXPECT_TRUE(http->log.empty());
}

TEST_F(WindowTest, NoClientIsLikeNoServiceAndSongChangesStillWork) {
  // Set before Create, so the very first lookup already has no client. The reason lands in the
  // title like any other, and no dialog opens.
  http->failCreate = true;
  Create();
  EXPECT_TRUE(dialogs.empty());
  EXPECT_EQ(form->lblName->Caption(), "No songs: 创建WinHttp失败");
  EXPECT_EQ(Player()->volume(), 100);
  http->failCreate = false;
  ServeSong("1", "A", "B");
  // The client can be had again by now, and one click is enough to get a song; the window does not
  // have to be made anew.
  form->R1->trigger();
  Settle();
  EXPECT_EQ(form->lblName->Caption(), "A~B");
}

namespace {
class FailingPlayer : public FakePlayer {
 public:
  using FakePlayer::FakePlayer;
  // The base method is not called, so the failed play does not appear among the recorded calls.
  void play() override { throw std::runtime_error("Playback failed"); }
};
}  // namespace

TEST_F(WindowTest, AFailingPlayerEndsTheChangeAndIsReported) {
  // Has to precede Create, which is when the window gets its player.
  ComponentRegistry::Register("MediaPlayer", [](QObject* owner) { return new FailingPlayer(owner); });
  ServeSong("1", "A", "B");
  Create();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text, "Playback failed.");
  EXPECT_EQ(form->lblName->Caption(), "");  // the steps after play did not run
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "");
  // The exception must still end the change; if it stayed under way, later triggers would join it
  // and no song could follow.
  EXPECT_FALSE(form->ChangeUnderway());
}

// The last character is compared with the full stop, code 46. The "d" of "Failed" is 100 and gets
// one; "!" is 33 and "%" is 37, so those texts stay as they are, as does an empty one.
TEST(ErrorReport, AppendsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  EXPECT_EQ(Dialogs::ErrorText("Failed"), "Failed.");
  EXPECT_EQ(Dialogs::ErrorText("Failed."), "Failed.");
  EXPECT_EQ(Dialogs::ErrorText("Failed!"), "Failed!");
  EXPECT_EQ(Dialogs::ErrorText("100%"), "100%");
  EXPECT_EQ(Dialogs::ErrorText(""), "");
}

// The folder and everything from the first dot on are dropped, the first letter is kept and the
// rest goes to lower case: "TuneWisp.bin.x" becomes "Tunewisp".
TEST(ApplicationTitle, ComesFromTheExecutableName) {
  EXPECT_EQ(Application::TitleFromFileName("/usr/bin/tunewisp"), "tunewisp");
  EXPECT_EQ(Application::TitleFromFileName("/opt/TuneWisp.bin.x"), "Tunewisp");
  EXPECT_EQ(Application::TitleFromFileName("player"), "player");
}

namespace {

// Moving within the song: from the window's Shift+Left/Right and the cycle's own commands.
TEST_F(SongCycleTest, ShiftArrowsAndSeeksMoveWithinTheSongAndPastItsEndChangeIt) {
  // Each step is 10 seconds in a song of 180: 30000 becomes 40000 or 20000, 4000 would fall below
  // zero and is held at 0, and 175000 would reach 185000, past the end, so the song changes. Key
  // presses give no result and return true; the stream that cannot move returns true when SeekBy
  // refuses.
  struct Case {
    const char* what;
    std::function<bool(Tfrmusic&)> fire;
    qint64 from;
    bool seekable;
    const char* call;  // what the player is told, "" for nothing, "stop" for a song change
    bool moved;        // SongCycle::Seeked
  } const cases[] = {
      {"Shift+Right", [](Tfrmusic& f) { QTest::keyClick(&f, Qt::Key_Right, Qt::ShiftModifier); return true; },
       30'000, true, "seek 40000", true},
      {"Shift+Left", [](Tfrmusic& f) { QTest::keyClick(&f, Qt::Key_Left, Qt::ShiftModifier); return true; },
       30'000, true, "seek 20000", true},
      {"Shift+Left near the start goes to the start",
       [](Tfrmusic& f) { QTest::keyClick(&f, Qt::Key_Left, Qt::ShiftModifier); return true; }, 4'000, true, "seek 0", true},
      {"Shift+Right past the end is the next song",
       [](Tfrmusic& f) { QTest::keyClick(&f, Qt::Key_Right, Qt::ShiftModifier); return true; }, 175'000, true, "stop", false},
      {"a stream that cannot move", [](Tfrmusic& f) { return !f.Cycle()->SeekBy(10'000); }, 30'000, false, "", false},
      {"to a place", [](Tfrmusic& f) { return f.Cycle()->SeekTo(90'000); }, 30'000, true, "seek 90000", true},
      {"to a place before the start", [](Tfrmusic& f) { return f.Cycle()->SeekTo(-5); }, 30'000, true, "seek 0", true},
  };
  Create();
  for (const auto& c : cases) {
    source->Answer(FakeSource::Song("1", "A", "B"));
    // A fresh change for every case, so none starts from the position or state the one before left
    // behind.
    Change();
    Player()->SetPlayState(MediaPlayer::Playing);
    Player()->durationMs = 180'000;
    Player()->positionMs = c.from;
    Player()->seekable = c.seekable;
    Player()->calls.clear();
    QSignalSpy moved(form->Cycle(), &SongCycle::Seeked);
    EXPECT_TRUE(c.fire(*form)) << c.what;
    const std::vector<std::string> expected = *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
    // Checked before settling, so the case that runs past the end shows just its stop and not yet
    // the next song. Settling then finishes that change before the next case.
    EXPECT_EQ(Player()->calls, expected) << c.what;
    EXPECT_EQ(moved.count(), c.moved ? 1 : 0) << c.what;
    Settle();
  }
}

TEST_F(SongCycleTest, NothingMovesWhileASongChangeIsUnderWay) {
  Create();
  Player()->SetPlayState(MediaPlayer::Playing);
  Player()->durationMs = 180'000;
  Player()->positionMs = 30'000;
  // Length, position and seekability all allow a move, so the change under way is the one thing
  // left that can refuse it.
  Player()->seekable = true;
  source->Hold();
  form->NextMusic(nullptr);
  EXPECT_FALSE(form->Cycle()->CanSeek());
  EXPECT_FALSE(form->Cycle()->SeekTo(60'000));
  source->Release();
  Settle();
}

}  // namespace
