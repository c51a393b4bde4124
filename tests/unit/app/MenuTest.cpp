#include "WindowFixture.h"

#include <QSignalSpy>
#include <QStyle>

namespace {

// The runs of columns of `image` that hold a pixel of another colour than its top middle
// one (the background).
int InkRuns(const QImage& image) {
  const QRgb background = image.pixel(image.width() / 2, 0);
  int runs = 0;
  bool inRun = false;
  for (int x = 0; x < image.width(); ++x) {
    bool ink = false;
    for (int y = 0; y < image.height() && !ink; ++y) ink = image.pixel(x, y) != background;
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
  emit form->pm1->aboutToShow();
  EXPECT_EQ(form->muShow->Caption(), "隐藏窗口(&H)");
  form->muShow->trigger();
  EXPECT_FALSE(form->isVisible());
  emit form->pm1->aboutToShow();
  EXPECT_EQ(form->muShow->Caption(), "显示窗口(&S)");
  form->muShow->trigger();
  EXPECT_TRUE(form->isVisible());
  // The tray's double click toggles too, and playback is not touched.
  player()->calls.clear();
  emit form->CnTrayIcon1->OnDblClick(form->CnTrayIcon1);
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(player()->calls.empty());
}

TEST_F(WindowTest, MenuHasItsItemsInOrder) {
  ServeSong("1");
  Create();
  QStringList captions;
  for (QAction* action : form->pm1->actions()) captions << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(captions, (QStringList{"显示窗口(&S)", "换一首(&R)", "-", "关于(&A)", "退出(&X)"}));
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
  form->pm1->adjustSize();
  const QImage menu = form->pm1->grab().toImage();
  const QRect line = form->pm1->actionGeometry(form->N1);
  ASSERT_FALSE(line.isEmpty());
  // Inside the menu's frame.
  const int frame = form->pm1->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, form->pm1);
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
  for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2) {
    lines.push_back(text.substr(from, at - from));
  }
  lines.push_back(text.substr(from));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 6);
  EXPECT_EQ(lines[0], "Tunewisp");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].rfind("接口：http", 0), 0u);
  EXPECT_EQ(lines[3], "作者：Brackenfold");
  EXPECT_EQ(lines[4], "");
  EXPECT_EQ(lines[5], "感谢接口提供者，感谢网易云音乐！");
  EXPECT_EQ(lines[6], "Larkmoor首发！");
}

TEST_F(WindowTest, QuitWhileHiddenClosesTheWindowAndReleasesTheClient) {
  ServeSong("1");
  Create();
  form->Show();
  form->muShowClick(nullptr);
  ASSERT_FALSE(form->isVisible());
  QSignalSpy closes(form.get(), &Form::OnClose);
  form->muQuit->trigger();
  EXPECT_EQ(closes.count(), 1);
  EXPECT_EQ(std::count(http->log.begin(), http->log.end(), "Release"), 1);
}
