#include "FakeKeyring.h"
#include "PasswordStore.h"
#include "Settings.h"
#include "SourceKinds.h"
#include "SubsonicSource.h"
#include "SourcesWindow.h"
#include "Translator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace {

class SourcesWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    Settings::SetSecretKeys(SecretSettings());  // as the program does at its start
    path = dir.filePath("tunewisp.conf");
    store = std::make_unique<PasswordStore>(keyring, path);
    window = std::make_unique<SourcesWindow>(*store, path, dir.path(),
                                             [this](const SourceSpec& spec, const std::optional<QString>& password) {
                                               applied.push_back({spec, password});
                                             });
  }
  template <typename T>
  T* Child(const char* name) {
    T* child = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  void Choose(const char* choice, const std::vector<std::pair<const char*, QString>>& fields) {
    Child<QRadioButton>(choice)->setChecked(true);
    for (const auto& [name, text] : fields) Child<QLineEdit>(name)->setText(text);
  }
  void Press(QDialogButtonBox::StandardButton which) {
    window->findChild<QDialogButtonBox*>()->button(which)->click();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  QByteArray SettingsText() const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  QString path;
  FakeKeyring keyring;
  std::unique_ptr<PasswordStore> store;
  std::unique_ptr<SourcesWindow> window;
  std::vector<std::pair<SourceSpec, std::optional<QString>>> applied;
};

TEST_F(SourcesWindowTest, BadInputIsRefusedBesideItsFieldAndChangesNothing) {
  const struct {
    const char* choice;
    std::vector<std::pair<const char*, QString>> fields;
    const char* reason;
  } cases[] = {
      {"folderChoice", {{"folderPath", ""}}, "folderReason"},
      {"folderChoice", {{"folderPath", "/no/such/folder/here"}}, "folderReason"},
      {"folderChoice", {{"folderPath", "https://songs.example/random"}}, "folderReason"},
      {"subsonicChoice", {{"serverAddress", "http://127.0.0.1:4040"}, {"serverUser", ""}}, "serverReason"},
      {"subsonicChoice", {{"serverAddress", "ftp://nas"}, {"serverUser", "alice"}}, "serverReason"},
      {"subsonicChoice", {{"serverAddress", ""}, {"serverUser", "alice"}}, "serverReason"},
      {"webChoice", {{"webAddress", "http://"}}, "webReason"},
      {"webChoice", {{"webAddress", "/srv/music"}}, "webReason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.front().second.toStdString());
    window->present();
    Choose(c.choice, c.fields);
    Press(QDialogButtonBox::Ok);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(Child<QLabel>(c.reason)->text().isEmpty());
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(SettingsText().isEmpty());
    Press(QDialogButtonBox::Cancel);
  }
}

TEST_F(SourcesWindowTest, CancelChangesNothing) {
  window->present();
  Choose("folderChoice", {{"folderPath", dir.path()}});
  Press(QDialogButtonBox::Cancel);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(SettingsText().isEmpty());
}

TEST_F(SourcesWindowTest, OkKeepsTheServerInTheSettingsAndItsPasswordInTheKeyring) {
  window->present();
  Choose("subsonicChoice",
         {{"serverAddress", "http://127.0.0.1:4040/sub"}, {"serverUser", "alice"}, {"serverPassword", "p;w,#"}});
  Press(QDialogButtonBox::Ok);
  EXPECT_FALSE(window->isVisible());
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].first.kind, SourceSpec::Kind::Subsonic);
  EXPECT_EQ(applied[0].first.user, "alice");
  EXPECT_EQ(applied[0].first.address.toString(), "http://127.0.0.1:4040/sub");
  EXPECT_EQ(applied[0].second, QString("p;w,#"));
  EXPECT_EQ(Settings(path).value("source").toString(), "subsonic+http://alice@127.0.0.1:4040/sub");
  EXPECT_EQ(keyring.secrets.value("alice@http://127.0.0.1:4040/sub"), "p;w,#");
  EXPECT_FALSE(SettingsText().contains("password"));
  // Opened again: the server is shown, the password is not.
  window->present();
  EXPECT_TRUE(Child<QRadioButton>("subsonicChoice")->isChecked());
  EXPECT_EQ(Child<QLineEdit>("serverUser")->text(), "alice");
  EXPECT_TRUE(Child<QLineEdit>("serverPassword")->text().isEmpty());
}

TEST_F(SourcesWindowTest, ThePasswordFieldSaysWhenNoKeyringAnswers) {
  window->present();
  EXPECT_FALSE(Child<QLabel>("passwordNote")->isVisible());
  window->hide();
  keyring.present = false;
  window->present();
  EXPECT_TRUE(Child<QLabel>("passwordNote")->isVisible());
  EXPECT_TRUE(Child<QLabel>("passwordNote")->text().contains("settings file"));
}

TEST_F(SourcesWindowTest, IsOfferedByItselfOnceAndTheSettingsKeepTheirKeys) {
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nvolume=35\n");
  }
  EXPECT_TRUE(SourcesWindow::FirstOffer(path));
  EXPECT_FALSE(SourcesWindow::FirstOffer(path));
  EXPECT_FALSE(SourcesWindow::FirstOffer(path));
  EXPECT_EQ(Settings(path).value("volume").toInt(), 35);
}

TEST_F(SourcesWindowTest, SpeaksChineseOnAChineseDesktop) {
  Translator translator;
  ASSERT_TRUE(translator.LoadFor(QLocale(QStringLiteral("zh_CN"))));
  QCoreApplication::installTranslator(&translator);
  SourcesWindow chinese(*store, path, dir.path(), [](const SourceSpec&, const std::optional<QString>&) {});
  const QString title = chinese.windowTitle();
  const QString wrong = SourcesWindow::PingText(static_cast<int>(SubsonicSource::PingResult::WrongPassword), {});
  QCoreApplication::removeTranslator(&translator);
  EXPECT_EQ(title, QString::fromUtf8("Tunewisp：来源"));
  EXPECT_EQ(wrong, QString::fromUtf8("密码（或用户名）错误。"));
  EXPECT_EQ(chinese.findChild<QRadioButton*>("subsonicChoice")->text(), QString::fromUtf8("Subsonic 服务器(&S)"));
  EXPECT_EQ(chinese.findChild<QComboBox*>("notify")->itemText(0), QString::fromUtf8("仅在窗口隐藏时"));
}

TEST_F(SourcesWindowTest, TheNotificationChoiceShowsTheSettingAndOkSavesItOnlyWhenChanged) {
  const struct {
    const char* before;  // the settings file's notify line
    const char* shown;   // what the window shows
    const char* chosen;  // what the listener chooses
    const char* after;   // the line in the file after OK, or none
  } cases[] = {
      {"", "hidden", "hidden", nullptr},
      {"", "hidden", "never", "notify=never"},
      {"notify=always\n", "always", "always", "notify=always"},
      {"notify=always\n", "always", "hidden", "notify=hidden"},
      {"notify=loud\n", "hidden", "hidden", "notify=hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.chosen);
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(QByteArray("[General]\n") + c.before);
    }
    window->present();
    auto* notify = Child<QComboBox>("notify");
    EXPECT_EQ(notify->currentData().toString(), c.shown);
    notify->setCurrentIndex(notify->findData(QString::fromLatin1(c.chosen)));
    Choose("folderChoice", {{"folderPath", dir.path()}});
    Press(QDialogButtonBox::Ok);
    EXPECT_FALSE(window->isVisible());
    if (c.after) {
      EXPECT_TRUE(SettingsText().contains(QByteArray("\n") + c.after + "\n")) << SettingsText().toStdString();
    } else {
      EXPECT_FALSE(SettingsText().contains("notify")) << SettingsText().toStdString();
    }
  }
  // Cancel keeps what the file says.
  window->present();
  Child<QComboBox>("notify")->setCurrentIndex(Child<QComboBox>("notify")->findData(QStringLiteral("always")));
  Press(QDialogButtonBox::Cancel);
  EXPECT_TRUE(SettingsText().contains("\nnotify=hidden\n"));
}

}  // namespace
