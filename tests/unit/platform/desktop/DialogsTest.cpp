// The real message dialogs: text that reaches them from a song or a service (a media
// error's message quotes the song's address) is shown as plain text, never as markup.

#include "Dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <string>

namespace {

struct Shown {
  bool seen = false;
  Qt::TextFormat format = Qt::AutoText;
  QString text;
  int widestLabel = 0;
};

// Runs `show` (which opens a modal QMessageBox) and reads the box once it is up.
Shown inspectDialog(const std::function<void()>& show) {
  Shown shown;
  std::function<void()> poll;
  int attempts = 0;
  poll = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      if (++attempts < 200) QTimer::singleShot(10, poll);
      return;
    }
    shown.seen = true;
    shown.format = box->textFormat();
    shown.text = box->text();
    for (const QLabel* label : box->findChildren<QLabel*>())
      shown.widestLabel = std::max(shown.widestLabel, label->sizeHint().width());
    box->accept();
  };
  QTimer::singleShot(0, poll);
  show();
  return shown;
}

TEST(DialogsPlainText, MessageAndMessageBoxShowMarkupAsText) {
  Dialogs::SetPresenter(nullptr);
  const std::string markup = "<img src=x width=16000 height=16000><b>Song</b>";
  const std::vector<std::pair<const char*, std::function<void()>>> dialogs{
      {"ShowMessage", [&] { Dialogs::ShowMessage(markup); }},
      {"MessageBox", [&] { Dialogs::MessageBox(markup, "caption", Dialogs::MB_ICONINFORMATION); }},
  };
  for (const auto& [name, show] : dialogs) {
    const Shown shown = inspectDialog(show);
    ASSERT_TRUE(shown.seen) << name;
    EXPECT_EQ(shown.format, Qt::PlainText) << name;
    EXPECT_EQ(shown.text, QString::fromStdString(markup)) << name;
    EXPECT_LT(shown.widestLabel, 4000) << name;
  }
}

}  // namespace
