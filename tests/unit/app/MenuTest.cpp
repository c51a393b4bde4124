/*
 * Checks the popup menu shared by the window and its tray icon, the About box and the language
 * both appear in. Tests trigger menu items or emit the menu's signals directly, then read the item
 * texts, the player's calls or the dialogs gathered in `dialogs`. The source, or the translation,
 * has to be in place before Create builds the window. The translated tests compare the texts with
 * one expected set for Chinese and one for English.
 */
#include "FolderSource.h"
#include "SubsonicSource.h"
#include "Text.h"
#include "Translator.h"
#include "WindowFixture.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QStyle>

namespace {

// The runs of columns of `image` that hold a pixel of another colour than its top middle
// one (the background).
int InkRuns(const QImage& image) {
  // One pixel stands for the whole background, so the caller has to pass a part of the picture
  // whose top middle is clear.
  const QRgb background = image.pixel(image.width() / 2, 0);
  int runs = 0;
  bool inRun = false;
  for (int x = 0; x < image.width(); ++x) {
    bool ink = false;
    for (int y = 0; y < image.height() && !ink; ++y) ink = image.pixel(x, y) != background;
    // A run is counted at its first column, so ink reaching the right edge needs no closing step.
    // Columns of ink, ink, blank, ink give 2.
    if (ink && !inRun) ++runs;
    inRun = ink;
  }
  return runs;
}

}  // namespace

TEST_F(WindowTest, MenuNamesTheActionItsFirstItemWillTake) {
  ServeSong("1");
  Create();
  form->Show();
  // The signal is emitted by hand in place of opening the popup. The caption is read after it,
  // because the item is renamed when the menu is about to show.
  emit form->pm1->aboutToShow();
  EXPECT_EQ(form->muShow->Caption(), "隐藏窗口(&H)");
  form->muShow->trigger();
  EXPECT_FALSE(form->isVisible());
  // Hiding the window is followed by another emission before the caption is read again; the new
  // name is expected from that point.
  emit form->pm1->aboutToShow();
  EXPECT_EQ(form->muShow->Caption(), "显示窗口(&S)");
  form->muShow->trigger();
  EXPECT_TRUE(form->isVisible());
  // The tray's double click toggles too, and playback is not touched.
  Player()->calls.clear();
  emit form->CnTrayIcon1->OnDblClick(form->CnTrayIcon1);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(Player()->calls.empty());
}

TEST_F(WindowTest, MenuHasItsItemsInOrder) {
  ServeSong("1");
  Create();
  QStringList captions;
  // A separator's own text is empty, so it is written as a dash to keep its place in the list.
  for (QAction* action : form->pm1->actions()) captions << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(captions, (QStringList{"显示窗口(&S)", "换一首(&R)", "上一首(&P)", "喜欢(&L)", "不再播放(&N)", "更多类似(&M)", "暂停(&U)",
                                  "-", "设置(&O)…", "关于(&A)", "退出(&X)"}));
  EXPECT_FALSE(form->muPrevious->isCheckable());
  EXPECT_TRUE(form->muLove->isCheckable());
  EXPECT_TRUE(form->muNever->isCheckable());
  EXPECT_TRUE(form->muMore->isCheckable());
  // The web service finds no songs close to another.
  EXPECT_FALSE(form->muMore->isEnabled());
  EXPECT_TRUE(form->muPause->isCheckable());
  EXPECT_EQ(form->CnTrayIcon1->property("PopupMenu").value<QMenu*>(), form->pm1);
}

// The tray shows the window's own menu, so both menus are checked here.
TEST_F(WindowTest, TheSeparatorIsALineWithoutText) {
  ServeSong("1");
  Create();
  ASSERT_EQ(form->CnTrayIcon1->property("PopupMenu").value<QMenu*>(), form->pm1);
  EXPECT_TRUE(form->N1->isSeparator());
  EXPECT_TRUE(form->N1->text().isEmpty());
  EXPECT_EQ(form->N1->Caption(), "-");  // the layout's caption is kept
  for (QAction* action : form->pm1->actions()) {
    EXPECT_FALSE(action->text() == "-") << "an item shows the separator's caption";
  }

  // Drawn, the separator is one unbroken line: a caption would put a dash before the
  // line, with a gap between them.
  form->pm1->ensurePolished();
  // Gives the menu its full size without showing it, so that the grabbed picture and the item's
  // geometry describe the same layout.
  form->pm1->adjustSize();
  const QImage menu = form->pm1->grab().toImage();
  const QRect line = form->pm1->actionGeometry(form->N1);
  // With an empty rectangle there would be no pixels to count, so the test stops here.
  ASSERT_FALSE(line.isEmpty());
  // Inside the menu's frame.
  const int frame = form->pm1->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, form->pm1);
  // The frame's width is cut off on the left and right, since the menu's own border would
  // otherwise count as further runs beside the line.
  EXPECT_EQ(InkRuns(menu.copy(line.adjusted(frame, 0, -frame, 0))), 1);
}

TEST_F(WindowTest, AboutBoxShowsSevenLinesWithAnOkButton) {
  ServeSong("1");
  Create();
  form->A1->trigger();
  ASSERT_EQ(dialogs.size(), 1u);
  const auto& box = dialogs[0];
  EXPECT_EQ(box.kind, Dialogs::Kind::MessageBox);
  EXPECT_EQ(box.caption, "关于");
  EXPECT_EQ(box.flags, 0x40u);
  const std::string& text = box.text;
  std::vector<std::string> lines;
  std::size_t from = 0;
  // Each step cuts at a CR LF pair and skips both characters; the text after the last pair is
  // added once the loop ends.
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  lines.push_back(text.substr(from));
  ASSERT_EQ(lines.size(), 7u);
  // Seven lines have six breaks between them. Counting both characters as well rules out a lone CR
  // or LF hidden inside a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 6);
  EXPECT_EQ(lines[0], "Tunewisp");
  EXPECT_EQ(lines[1], "");
  // Just the start is compared, as the rest of the line is the service's address.
  EXPECT_EQ(lines[2].rfind("接口：http", 0), 0u);
  EXPECT_EQ(lines[3], "作者：Brackenfold");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "感谢接口提供者，感谢网易云音乐！");
  EXPECT_EQ(lines[6], "Larkmoor首发！");
}

// For a folder or a server the service's lines would name a service that does not play:
// the box names the source and the program's version instead, and never a password.
TEST_F(WindowTest, AboutBoxNamesTheSourceThatPlaysWithoutItsPassword) {
  struct Case {
    const char* name;
    Tfrmusic::SourceMaker maker;
    std::string source;
  } const cases[] = {
      {"folder", [] { return std::make_unique<FolderSource>(QStringLiteral("/nonexistent/tunewisp music")); },
       "来源：the music folder /nonexistent/tunewisp music"},
      {"subsonic",
       [] {
         return std::make_unique<SubsonicSource>(QUrl(QStringLiteral("http://127.0.0.1:1/navidrome/")),
                                                 QStringLiteral("ann"), QStringLiteral("s3cret-pw"));
       },
       "来源：the Subsonic server http://127.0.0.1:1/navidrome as ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The maker is set while the old window may still exist, then that window is dropped and a new
    // one built, so that the new window gets its source from this case's maker.
    Tfrmusic::SetSourceMaker(c.maker);
    form.reset();
    Create();
    // The dialogs add up over the loop; without this the second case would find the first one's
    // box at index 0.
    dialogs.clear();
    form->A1->trigger();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].caption, "关于");
    EXPECT_EQ(dialogs[0].text, "Tunewisp\r\n版本：" TUNEWISP_VERSION_FOR_TESTS "\r\n\r\n" + c.source +
                                   "\r\n作者：Brackenfold\r\n许可：MIT\r\n项目：https://github.com/tunewisp/tunewisp");
    // The search is for the first part of the password, so a shortened one in the text would fail
    // as well.
    EXPECT_EQ(dialogs[0].text.find("s3cret"), std::string::npos);
  }
}

// A song from the offline cache: its line starts with the offline mark, and the About box
// says the program plays offline, after the source's line; a song from the server again has neither.
TEST_F(WindowTest, ASongPlayedOfflineIsMarkedInTheTitleAndTheAboutBox) {
  UseFakeSource();
  source->description = QStringLiteral("the Subsonic server http://127.0.0.1:1 as ann");
  NextTrack kept = FakeSource::Song("1", "Kept", "Artist");
  // The flag on the track is the one thing that sets this song apart as offline; name and artist
  // are ordinary.
  kept.track.offline = true;
  source->Answer(kept);
  Create();
  EXPECT_EQ(form->lblName->Caption(), std::string(Song::kOfflineMark) + " Kept~Artist");
  form->A1->trigger();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].text.find("来源：the Subsonic server http://127.0.0.1:1 as ann\r\n"
                                 "离线：服务器无法连接，正在播放本机保存的歌曲\r\n"),
            std::string::npos)
      << dialogs[0].text;
  // This song leaves the flag at its default, so both the mark and the About box line have to go
  // with the song change.
  source->Answer(FakeSource::Song("2", "Back", "Artist"));
  Change();
  EXPECT_EQ(form->lblName->Caption(), "Back~Artist");
  dialogs.clear();
  form->A1->trigger();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].text.find("离线"), std::string::npos);
}

TEST_F(WindowTest, QuitWhileHiddenClosesTheWindowAndReleasesTheClient) {
  ServeSong("1");
  Create();
  form->Show();
  form->muShowClick(nullptr);
  ASSERT_FALSE(form->isVisible());
  // The window is already hidden here, so the close has to be announced without a visible window
  // to close.
  QSignalSpy closes(form.get(), &Form::OnClose);
  form->muQuit->trigger();
  EXPECT_EQ(closes.count(), 1);
  // The form still exists at this point, so the release comes from quitting and not from its
  // destructor. Exactly one entry rules out both a missing and a repeated release.
  EXPECT_EQ(std::count(http->log.begin(), http->log.end(), "Release"), 1);
}

// The language alone decides: zh_TW and zh_HK share the zh_CN file, and locales that are not
// Chinese, including the plain "C" one, get the English file.
TEST(TranslatorChoice, ChineseForChineseLanguagesEnglishForEveryOther) {
  struct Case {
    const char* locale;
    const char* file;
  } const cases[] = {
      {"zh_CN", ":/i18n/tunewisp_zh_CN.qm"}, {"zh_TW", ":/i18n/tunewisp_zh_CN.qm"},
      {"zh_HK", ":/i18n/tunewisp_zh_CN.qm"}, {"en_US", ":/i18n/tunewisp_en.qm"},
      {"de_DE", ":/i18n/tunewisp_en.qm"},    {"ja_JP", ":/i18n/tunewisp_en.qm"},
      {"C", ":/i18n/tunewisp_en.qm"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Translator::FileFor(QLocale(QString::fromLatin1(c.locale))), c.file) << c.locale;
  }
}

// The window built with the program's translation for a language installed.
class TranslatedWindowTest : public WindowTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The translator is installed after the base set-up and before a test calls Create, so texts
  // translated while the window is being built are found in the chosen language.
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(translator.LoadFor(QLocale(QString::fromLatin1(GetParam()))));
    QCoreApplication::installTranslator(&translator);
  }
  void TearDown() override {
    // The application keeps a pointer to the translator, which is a member of this fixture.
    // Removing it also gives later tests the program's own texts again.
    QCoreApplication::removeTranslator(&translator);
    WindowTest::TearDown();
  }
  QStringList MenuTexts() const {
    QStringList texts;
    for (QAction* action : form->pm1->actions()) texts << (action->isSeparator() ? "-" : action->text());
    return texts;
  }
  Translator translator;
};

// The texts one language should show. The values are filled in by position, so a new field needs a
// value at the same place in both sets of ExpectedFor.
struct Expected {
  QStringList menu;
  QString hide;
  QString aboutCaption;
  std::vector<std::string> aboutLines;  // without the service's address line
  // Compared as a whole list, so the order has to match the one in which the test builds its
  // reasons.
  QStringList reasons;
};

// Tests whether the locale begins with "zh": zh_TW gets the Chinese set, fr_FR the English one.
Expected ExpectedFor(const std::string& locale) {
  if (locale.rfind("zh", 0) == 0) {
    // Exactly the program's own texts.
    return {{"显示窗口(&S)", "换一首(&R)", "上一首(&P)", "喜欢(&L)", "不再播放(&N)", "更多类似(&M)", "暂停(&U)", "-", "设置(&O)…",
             "关于(&A)", "退出(&X)"},
            "隐藏窗口(&H)",
            "关于",
            {"Tunewisp", "", "作者：Brackenfold", "", "感谢接口提供者，感谢网易云音乐！", "Larkmoor首发！"},
            {"没有歌曲：无法连接 music.example（connection refused）", "/srv/music 中没有歌曲",
             "没有歌曲：服务器拒绝了 music.example 的密码", "~/Music 中没有音乐", "找不到文件夹 ~/Music",
             "点击重试 · 右键打开设置…", "版本：1.0", "来源：音乐文件夹 ~/Music",
             "来源：Subsonic 服务器 http://nas（用户 ann）", "许可：MIT", "项目：x"}};
  }
  return {{"&Show window", "&Random song", "&Previous song", "&Love", "&Never play this again", "&More like this", "Pa&use", "-", "Settings (&O)…", "&About",
           "E&xit"},
          "&Hide window",
          "About",
          {"Tunewisp", "", "Author: Brackenfold", "",
           "Thanks to the service's provider, and to NetEase Cloud Music!", "First released on Larkmoor!"},
          {"No songs: cannot reach music.example (connection refused)", "No songs in /srv/music",
           "No songs: the server refused the password for music.example", "No music in ~/Music",
           "Folder ~/Music not found", "Click to retry · right-click for Settings…", "Version: 1.0",
           "Source: the music folder ~/Music", "Source: the Subsonic server http://nas as ann", "Licence: MIT",
           "Project: x"}};
}

// Splits at CR LF and keeps empty lines: "a", two breaks and "b" give three lines, the middle one
// empty. A text without a break, even an empty one, comes back as a single line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  lines.push_back(text.substr(from));
  return lines;
}

TEST_P(TranslatedWindowTest, MenuAboutBoxAndReasonsAreInTheLanguage) {
  const Expected expected = ExpectedFor(GetParam());
  ServeSong("1");
  Create();
  EXPECT_EQ(MenuTexts(), expected.menu);
  EXPECT_TRUE(form->N1->text().isEmpty());
  form->Show();
  emit form->pm1->aboutToShow();
  EXPECT_EQ(form->muShow->text(), expected.hide);
  EXPECT_EQ(form->muShow->Caption(), "隐藏窗口(&H)");  // the item keeps the layout's caption
  // The keys, beside their items and in the window's tooltip, in the language too.
  EXPECT_EQ(form->R1->shortcut(), QKeySequence(Qt::Key_Right));
  EXPECT_EQ(form->muPrevious->shortcut(), QKeySequence(Qt::Key_Left));
  EXPECT_EQ(form->muPause->shortcut(), QKeySequence(Qt::Key_Space));
  EXPECT_TRUE(form->toolTip().contains(QStringLiteral("Shift+←/→"))) << form->toolTip().toStdString();
  // Both sides are true or false together: the Chinese unit has to be there for a Chinese locale
  // and absent for the others.
  EXPECT_EQ(form->toolTip().contains(QStringLiteral("10 秒")), std::string(GetParam()).rfind("zh", 0) == 0)
      << form->toolTip().toStdString();

  form->A1->trigger();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(Text::ToQString(dialogs[0].caption), expected.aboutCaption);
  std::vector<std::string> lines = SplitLines(dialogs[0].text);
  // Stops the test on a wrong count, since the third line is read and erased next.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_NE(lines[2].find("http"), std::string::npos) << lines[2];
  // The service's address line is checked by itself above and left out of the expected set, so it
  // is removed before the other six are compared.
  lines.erase(lines.begin() + 2);
  EXPECT_EQ(lines, expected.aboutLines);

  // The sources' reasons, as the sources make them.
  const QStringList reasons = {
      QCoreApplication::translate("SongSource", "No songs: cannot reach %1 (%2)")
          .arg("music.example", "connection refused"),
      QCoreApplication::translate("SongSource", "No songs in %1").arg("/srv/music"),
      QCoreApplication::translate("SongSource", "No songs: the server refused the password for %1")
          .arg("music.example"),
      QCoreApplication::translate("SongSource", "No music in %1").arg("~/Music"),
      QCoreApplication::translate("SongSource", "Folder %1 not found").arg("~/Music"),
      QCoreApplication::translate("TFRMUSIC", "点击重试 · 右键打开设置…"),
      // The About box of a folder or a server.
      QCoreApplication::translate("TFRMUSIC", "版本：%1").arg("1.0"),
      QCoreApplication::translate("TFRMUSIC", "来源：%1")
          .arg(QCoreApplication::translate("SongSource", "the music folder %1").arg("~/Music")),
      QCoreApplication::translate("TFRMUSIC", "来源：%1")
          .arg(QCoreApplication::translate("SongSource", "the Subsonic server %1 as %2").arg("http://nas", "ann")),
      QCoreApplication::translate("TFRMUSIC", "许可：%1").arg("MIT"),
      QCoreApplication::translate("TFRMUSIC", "项目：%1").arg("x"),
  };
  EXPECT_EQ(reasons, expected.reasons);
}

// zh_TW and fr_FR are there for the fallback: they are languages without a set of their own and
// have to end up with the Chinese and the English texts.
INSTANTIATE_TEST_SUITE_P(Languages, TranslatedWindowTest,
                         ::testing::Values("zh_CN", "zh_TW", "en_US", "fr_FR"));

// "More like this" is offered for a source with close songs, and ticked while its run lasts:
// a click that the run starts over leaves it ticked, the run's end clears it.
TEST_F(WindowTest, MoreLikeThisIsTickedWhileItsRunLasts) {
  UseFakeSource();
  source->identity = "fake";
  // Set before the window is built; this is the source's answer that makes the item available,
  // unlike with the web service.
  source->findsClose = true;
  source->Answer(FakeSource::Song("u"));
  // Supplies as many close songs as one run plays, named c0, c1 and so on.
  for (int i = 0; i < SongCycle::kCloseRunLength; ++i) source->close.push_back(FakeSource::Song("c" + std::to_string(i)));
  Create();
  // The fake player is told by hand that it is playing, here and after each change below.
  Player()->SetPlayState(MediaPlayer::Playing);
  ASSERT_TRUE(form->muMore->isEnabled());
  EXPECT_FALSE(form->muMore->isChecked());
  form->muMore->trigger();
  EXPECT_TRUE(form->muMore->isChecked());
  form->muMore->trigger();  // chosen again: the run starts over, still ticked
  EXPECT_TRUE(form->muMore->isChecked());
  // Goes one change further than the run is long. With a length of 3, the tick would stay after
  // songs 1 to 3 and be gone after song 4.
  for (int i = 0; i <= SongCycle::kCloseRunLength; ++i) {
    form->NextMusic();
    // A change may finish later, through the event loop, so the tick is read once it is no longer
    // under way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->ChangeUnderway(); }, 5000));
    Player()->SetPlayState(MediaPlayer::Playing);
    EXPECT_EQ(form->muMore->isChecked(), i < SongCycle::kCloseRunLength) << "after song " << i + 1;
  }
}
