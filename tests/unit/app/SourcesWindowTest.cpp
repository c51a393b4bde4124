/*
 * Drives a SourcesWindow through its named child widgets and checks what it shows, what ends up in
 * the settings file and the fake keyring, and what its apply callback receives. The base fixture
 * gives each test its own temporary directory, fake keyring and window. A typical test calls
 * Present, fills the form through Choose, finishes with Press and then reads the results. The
 * derived fixture adds a transport with a short stall limit, so that the window's server test can
 * run against small servers started by the test itself. Placement beside another window is checked
 * both as plain rectangles and with shown windows.
 */
#include "CurlTransport.h"
#include "DesktopPage.h"
#include "FakeKeyring.h"
#include "LoopbackServer.h"
#include "PasswordStore.h"
#include "Settings.h"
#include "SettingsWatcher.h"
#include "SourceKinds.h"
#include "SubsonicSource.h"
#include "SourcesWindow.h"
#include "TlsServer.h"
#include "Translator.h"
#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QAbstractButton>
#include <QComboBox>
#include <QKeySequence>
#include <QMap>
#include <QTabBar>
#include <QDialogButtonBox>
#include <QFile>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

class SourcesWindowTest : public ::testing::Test {
 protected:
  // The order matters: the window is built on the store, and the store on the keyring and the
  // path. The settings file itself is not created here, so a test that expects nothing to be
  // written can check that it still reads as empty.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    Settings::SetSecretKeys(SecretSettings());  // as the program does at its start
    path = dir.filePath("tunewisp.conf");
    store = std::make_unique<PasswordStore>(keyring, path);
    window = std::make_unique<SourcesWindow>(*store, path, dir.path(),
                                             [this](const SourceSpec& spec, const std::optional<QString>& password) {
                                               // Each call is only recorded, so an empty list shows
                                               // that nothing was applied, and a list of one that
                                               // OK applied exactly once.
                                               applied.push_back({spec, password});
                                             });
  }
  // The lookup goes by object name and by class, so a widget of the right name but another type
  // counts as missing too. ASSERT_NE cannot be used in a function that returns a value, hence
  // EXPECT_NE, which prints the name that was looked for.
  template <typename T>
  T* Child(const char* name) {
    T* child = window->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Fields that are not listed keep the text they had. setText also works on a disabled field and
  // does not pass through a validator, unlike typed keys; the API key tests rely on the first when
  // they fill in serverUser while it is disabled.
  void Choose(const char* choice, const std::vector<std::pair<const char*, QString>>& fields) {
    Child<QRadioButton>(choice)->setChecked(true);
    for (const auto& [name, text] : fields) Child<QLineEdit>(name)->setText(text);
  }
  void Press(QDialogButtonBox::StandardButton which) {
    window->findChild<QDialogButtonBox*>()->button(which)->click();
    // Each round handles what is pending and returns without waiting, so work that one round
    // queues gets its turn in a later one. This suits results that need no network; a test against
    // a server waits in Tested instead.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  // A file that cannot be opened reads the same as an empty one, which lets isEmpty() stand for
  // "nothing was written" even when OK never created the file.
  QByteArray SettingsText() const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir;
  QString path;
  // Tests change this object after the store and window are built, for instance its present flag,
  // and expect the window to notice. It is declared before both so that it is destroyed after
  // them.
  FakeKeyring keyring;
  std::unique_ptr<PasswordStore> store;
  std::unique_ptr<SourcesWindow> window;
  std::vector<std::pair<SourceSpec, std::optional<QString>>> applied;
};

TEST_F(SourcesWindowTest, BadInputIsRefusedBesideItsFieldAndChangesNothing) {
  const struct {
    const char* choice;
    std::vector<std::pair<const char*, QString>> fields;
    // Object name of the label that must explain the refusal. Only the presence of a text is
    // checked, not its wording.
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
  // One window serves all the rows, and neither the list of applied sources nor the file is reset
  // between them, so a row that got through would make the later rows fail as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.front().second.toStdString());
    window->Present();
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
  window->Present();
  // The folder exists and would be accepted by OK, so it is Cancel alone that keeps it from being
  // applied.
  Choose("folderChoice", {{"folderPath", dir.path()}});
  Press(QDialogButtonBox::Cancel);
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(SettingsText().isEmpty());
}

TEST_F(SourcesWindowTest, ReturnOnAnotherPageIsNotTheSourcesOkAndTheWindowOpensOnTheSource) {
  auto* field = new QLineEdit;
  // The added page becomes the second tab, index 1, after the source page at index 0.
  window->AddPage(field, QStringLiteral("Other"));
  auto* pages = Child<QTabWidget>("pages");
  window->Present();
  Choose("folderChoice", {{"folderPath", dir.path()}});
  pages->setCurrentIndex(1);
  field->setFocus();
  // A line edit does not use up Return; the key goes on to its parents, where a dialog's default
  // button could take it as OK. The folder chosen on the first page is valid, so a stray OK would
  // show up in all three checks below.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(SettingsText().isEmpty());
  window->close();
  window->Present();
  EXPECT_EQ(pages->currentIndex(), 0);
}

TEST_F(SourcesWindowTest, OkKeepsTheServerInTheSettingsAndItsPasswordInTheKeyring) {
  window->Present();
  // The password holds a semicolon, a comma and a hash sign, which can have a meaning of their own
  // in settings files, to see that it arrives unchanged at both the callback and the keyring.
  Choose("subsonicChoice",
         {{"serverAddress", "http://127.0.0.1:4040/sub"}, {"serverUser", "alice"}, {"serverPassword", "p;w,#"}});
  Press(QDialogButtonBox::Ok);
  EXPECT_FALSE(window->isVisible());
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].first.kind, SourceSpec::Kind::Subsonic);
  EXPECT_EQ(applied[0].first.user, "alice");
  EXPECT_EQ(applied[0].first.address.toString(), "http://127.0.0.1:4040/sub");
  EXPECT_EQ(applied[0].second, QString("p;w,#"));
  EXPECT_EQ(Settings(path).Value("source").toString(), "subsonic+http://alice@127.0.0.1:4040/sub");
  // The keyring entry is named by user and address together, so two users of one server have
  // separate entries.
  EXPECT_EQ(keyring.secrets.value("alice@http://127.0.0.1:4040/sub"), "p;w,#");
  EXPECT_FALSE(SettingsText().contains("password"));
  // Opened again: the server is shown, the password is not.
  window->Present();
  EXPECT_TRUE(Child<QRadioButton>("subsonicChoice")->isChecked());
  EXPECT_EQ(Child<QLineEdit>("serverUser")->text(), "alice");
  EXPECT_TRUE(Child<QLineEdit>("serverPassword")->text().isEmpty());
}

TEST_F(SourcesWindowTest, AnApiKeyTakesThePlaceOfUserAndPasswordAndIsKeptInTheKeyring) {
  window->Present();
  // The label is found through its buddy, the secret field, because its own text is what changes.
  // It is looked up again on each call, so the same lambda serves before and after a switch.
  const auto secretCaption = [this] {
    for (QLabel* label : window->findChildren<QLabel*>())
      if (label->buddy() == Child<QLineEdit>("serverPassword")) return label->text();
    return QString();
  };
  EXPECT_EQ(secretCaption(), "&Password:");
  // Choosing the way of signing in also chooses the server as the source, without a click on
  // subsonicChoice.
  Child<QRadioButton>("byKey")->setChecked(true);
  EXPECT_TRUE(Child<QRadioButton>("subsonicChoice")->isChecked());
  EXPECT_FALSE(Child<QLineEdit>("serverUser")->isEnabled());
  EXPECT_EQ(secretCaption(), "A&PI key:");
  Choose("subsonicChoice",
         {{"serverAddress", "http://127.0.0.1:4040/sub"}, {"serverUser", "alice"}, {"serverPassword", "k;e#y"}});
  Press(QDialogButtonBox::Ok);
  ASSERT_EQ(applied.size(), 1u);
  // Choose did put alice in the disabled user field; a source signed in to by key must leave that
  // name out, both here and in the settings file.
  EXPECT_TRUE(applied[0].first.user.isEmpty());
  EXPECT_EQ(applied[0].second, QString("k;e#y"));
  EXPECT_EQ(Settings(path).Value("source").toString(), "subsonic+http://127.0.0.1:4040/sub");
  // The entry's name differs from the user@address form used for passwords, so a key and a
  // password for one server do not overwrite each other.
  EXPECT_EQ(keyring.secrets.value("API key for http://127.0.0.1:4040/sub"), "k;e#y");
  EXPECT_FALSE(SettingsText().contains("k;e#y"));
  // Opened again: signed in to by key, the key not shown; what is typed as a key is never
  // kept for a password.
  window->Present();
  EXPECT_TRUE(Child<QRadioButton>("byKey")->isChecked());
  EXPECT_FALSE(Child<QLineEdit>("serverUser")->isEnabled());
  EXPECT_TRUE(Child<QLineEdit>("serverPassword")->text().isEmpty());
  Child<QLineEdit>("serverPassword")->setText("typed as a key");
  // Switching the way of signing in empties the secret field. Code that fills in the form must
  // therefore pick the way first and type the secret afterwards.
  Child<QRadioButton>("byPassword")->setChecked(true);
  EXPECT_TRUE(Child<QLineEdit>("serverPassword")->text().isEmpty());
  EXPECT_TRUE(Child<QLineEdit>("serverUser")->isEnabled());
  EXPECT_EQ(secretCaption(), "&Password:");
}

// Alt and a letter reach one field or button of the Source page only, whichever way of
// signing in is chosen (the tabs' letters count too).
TEST_F(SourcesWindowTest, EachAccessKeyOfTheSourcePageIsUsedOnce) {
  window->Present();
  auto* pages = Child<QTabWidget>("pages");
  // Both ways are needed because the captions change: "&Password:" and "A&PI key:" both answer to
  // Alt+P, which is fine only because they stand in the same place at different times.
  for (const char* way : {"byPassword", "byKey"}) {
    Child<QRadioButton>(way)->setChecked(true);
    QStringList captions;
    for (int i = 0; i < pages->count(); ++i) captions.append(pages->tabText(i));
    QWidget* page = pages->widget(0);
    // A label's access key works only through its buddy, so labels without one are left out.
    // Hidden and disabled ones are left out too, as they cannot be reached in this state.
    for (QLabel* label : page->findChildren<QLabel*>())
      if (label->buddy() && label->isVisibleTo(window.get()) && label->isEnabled()) captions.append(label->text());
    // Buttons are taken from the whole window, since those outside the page, such as OK and
    // Cancel, share its letters. Buttons inside a tab bar are Qt's own and are skipped; the tabs'
    // captions were gathered above.
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
      if (button->isVisibleTo(window.get()) && button->isEnabled() && !qobject_cast<QTabBar*>(button->parentWidget()))
        captions.append(button->text());
    // Captions are grouped by key sequence rather than counted, so a clash prints both captions. A
    // caption without an ampersand gives an empty sequence and is not entered.
    QMap<QKeySequence, QStringList> byKey;
    for (const QString& caption : captions)
      if (const QKeySequence key = QKeySequence::mnemonic(caption); !key.isEmpty()) byKey[key].append(caption);
    for (auto it = byKey.cbegin(); it != byKey.cend(); ++it)
      EXPECT_EQ(it.value().size(), 1) << way << ": " << it.key().toString().toStdString() << " for "
                                      << it.value().join(", ").toStdString();
  }
}

TEST_F(SourcesWindowTest, ThePlainHttpPasswordChoiceIsKeptOnlyWhileItAllowsIt) {
  window->Present();
  EXPECT_FALSE(Child<QCheckBox>("plainPassword")->isChecked());
  Choose("subsonicChoice", {{"serverAddress", "http://192.0.2.7:4533"}, {"serverUser", "alice"}});
  Child<QCheckBox>("plainPassword")->setChecked(true);
  Press(QDialogButtonBox::Ok);
  // The choice is stored as the text "true" under a key of its own, beside the source.
  EXPECT_EQ(Settings(path).Value("allow-plain-password").toString(), "true");
  // Shown as it is in the file, and taken out again when it allows nothing.
  window->Present();
  EXPECT_TRUE(Child<QCheckBox>("plainPassword")->isChecked());
  Child<QCheckBox>("plainPassword")->setChecked(false);
  Press(QDialogButtonBox::Ok);
  // Unticking removes the key instead of writing "false". The next check depends on that, because
  // the key's own name contains the word "password".
  EXPECT_FALSE(Settings(path).Contains("allow-plain-password"));
  EXPECT_FALSE(SettingsText().contains("password"));
}

// The genres and years shown as the file has them, and OK writes what is typed: the genres as
// typed, an emptied field's key taken out.
TEST_F(SourcesWindowTest, OkWritesTheGenresAndYearsToKeepTo) {
  {
    // The inner block ends the QFile, which flushes and closes it before the window reads the same
    // path.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("to-year=1969\n");
  }
  window->Present();
  EXPECT_EQ(Child<QLineEdit>("toYear")->text(), QStringLiteral("1969"));
  Choose("folderChoice", {{"folderPath", dir.path()}, {"genre", "Jazz; Bossa Nova"}, {"fromYear", "1960"}, {"toYear", ""}});
  Press(QDialogButtonBox::Ok);
  const Settings settings(path);
  // The file keeps the blank after the semicolon as it was typed; it is the reader that drops it,
  // as the filter comparison below shows.
  EXPECT_EQ(settings.Value("genre").toString(), QStringLiteral("Jazz; Bossa Nova"));
  EXPECT_EQ(settings.Value("from-year").toString(), QStringLiteral("1960"));
  EXPECT_FALSE(settings.Contains("to-year"));
  // The absent to-year reads as 0, which stands for no upper limit, so the filter is Jazz or Bossa
  // Nova from 1960 on.
  EXPECT_EQ(SettingsWatcher::ReadFilter(settings), SongFilter::Of(QStringLiteral("Jazz;Bossa Nova"), 1960, 0));
  // A year field takes nothing but a year.
  QLineEdit* year = Child<QLineEdit>("fromYear");
  year->clear();
  // keyClicks sends real key presses, which go through the field's input check, where setText
  // would go round it. Of 1, 9, x and 6 the x is refused and the others stay, leaving 196, an
  // unfinished year that the field still lets stand while typing.
  QTest::keyClicks(year, QStringLiteral("19x6"));
  EXPECT_EQ(year->text(), QStringLiteral("196"));
}

TEST_F(SourcesWindowTest, ThePasswordFieldSaysWhenNoKeyringAnswers) {
  window->Present();
  EXPECT_FALSE(Child<QLabel>("passwordNote")->isVisible());
  window->hide();
  // The keyring disappears while the window is hidden, so the note has to be worked out anew when
  // the window is presented and not once when it is built. isVisible is asked only while the
  // window is shown, as it is false for any child of a hidden window.
  keyring.present = false;
  window->Present();
  EXPECT_TRUE(Child<QLabel>("passwordNote")->isVisible());
  EXPECT_TRUE(Child<QLabel>("passwordNote")->text().contains("settings file"));
}

// Testing a server with the password kept in a keyring that is locked: the keyring is named,
// not a server that refused an empty password.
TEST_F(SourcesWindowTest, TestingWithALockedKeyringNamesTheKeyring) {
  // Entered directly under the name that OK would have used, user@address, so that a password
  // exists and only the lock stands in the way.
  keyring.secrets.insert("alice@http://127.0.0.1:4040/sub", "kept");
  keyring.refusal = Keyring::Outcome::Locked;
  window->Present();
  // serverPassword is left empty on purpose: that makes the window turn to the keyring for the
  // kept password.
  Choose("subsonicChoice", {{"serverAddress", "http://127.0.0.1:4040/sub"}, {"serverUser", "alice"}});
  const auto buttons = window->findChildren<QPushButton*>();
  // The button is found by its untranslated caption, ampersand included.
  const auto test = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == "&Test"; });
  ASSERT_NE(test, buttons.end());
  (*test)->click();
  // No server is started for this address and none is needed: the expected text comes from the
  // keyring's refusal, so handling the pending events is enough.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(Child<QLabel>("testResult")->text(),
            "No songs: the keyring is locked; no password was sent for alice at 127.0.0.1:4040");
}

TEST_F(SourcesWindowTest, IsOfferedByItselfOnceAndTheSettingsKeepTheirKeys) {
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An unrelated setting, put there to show that recording the offer leaves the rest of the file
    // as it was.
    file.write("[General]\nvolume=35\n");
  }
  // Asking uses up the offer: the first call answers true and later calls for the same path answer
  // false, so a caller must keep the answer and not ask twice.
  EXPECT_TRUE(SourcesWindow::FirstOffer(path));
  EXPECT_FALSE(SourcesWindow::FirstOffer(path));
  EXPECT_FALSE(SourcesWindow::FirstOffer(path));
  EXPECT_EQ(Settings(path).Value("volume").toInt(), 35);
}

TEST_F(SourcesWindowTest, SpeaksChineseOnAChineseDesktop) {
  Translator translator;
  ASSERT_TRUE(translator.LoadFor(QLocale(QStringLiteral("zh_CN"))));
  translator.Install();
  // A second window is built because the fixture's own was made before the translator was
  // installed, with its captions already in English.
  SourcesWindow chinese(*store, path, dir.path(), [](const SourceSpec&, const std::optional<QString>&) {});
  chinese.AddPage(new DesktopPage(path), QCoreApplication::translate("SourcesWindow", "Des&ktop"));
  const QString title = chinese.windowTitle();
  const QString wrong = SourcesWindow::PingText(static_cast<int>(SubsonicSource::PingResult::WrongPassword), {}, "h:80");
  // The long English error text goes in as the detail, and the sentence expected below has none of
  // it: only the host and port are carried over into the translation.
  const QString refused = SourcesWindow::PingText(static_cast<int>(SubsonicSource::PingResult::Unreachable),
                                                  "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
                                                  "127.0.0.1:1");
  // The intro line is filled in for an offer, with the default folder in it, so it is read after
  // this call.
  chinese.Offer();
  const QString intro = chinese.findChild<QLabel*>("intro")->text();
  // Qt's own buttons too.
  auto* buttons = chinese.findChild<QDialogButtonBox*>();
  const QString ok = buttons->button(QDialogButtonBox::Ok)->text();
  const QString cancel = buttons->button(QDialogButtonBox::Cancel)->text();
  auto* pages = chinese.findChild<QTabWidget*>("pages");
  const QStringList tabs{pages->tabText(0), pages->tabText(1)};
  const QString notify = chinese.findChild<QComboBox*>("notify")->itemText(0);
  // The texts above were copied out first because Qt's button box sets its standard captions anew
  // when the language changes, and would be back in English after this.
  translator.Remove();
  EXPECT_EQ(title, QString::fromUtf8("Tunewisp：设置"));
  EXPECT_EQ(tabs, (QStringList{QString::fromUtf8("来源(&C)"), QString::fromUtf8("桌面(&K)")}));
  EXPECT_EQ(notify, QString::fromUtf8("仅在窗口隐藏时"));
  EXPECT_EQ(ok, QString::fromUtf8("确定"));
  EXPECT_EQ(cancel, QString::fromUtf8("取消"));
  EXPECT_EQ(refused, QString::fromUtf8("无法连接 127.0.0.1:1：那里没有任何应答。"));
  EXPECT_EQ(intro, dir.path() + QString::fromUtf8(" 中没有找到音乐。请选择歌曲所在的位置："));
  EXPECT_EQ(wrong, QString::fromUtf8("密码（或用户名）错误。"));
  EXPECT_EQ(chinese.findChild<QRadioButton*>("subsonicChoice")->text(), QString::fromUtf8("Subsonic 服务器(&S)"));
  EXPECT_EQ(chinese.findChild<QRadioButton*>("byKey")->text(), QString::fromUtf8("API 密钥(&I)"));
}

TEST_F(SourcesWindowTest, EveryKindKeepsWhatWasLastTypedForIt) {
  // A second folder, so that a typed path can be told from the default one, which is the fixture's
  // own directory.
  QTemporaryDir music;
  window->Present();
  EXPECT_EQ(Child<QLineEdit>("folderPath")->text(), dir.path());  // the default folder
  Choose("folderChoice", {{"folderPath", music.path()}});
  Press(QDialogButtonBox::Ok);
  window->Present();
  Choose("subsonicChoice",
         {{"serverAddress", "http://127.0.0.1:4040"}, {"serverUser", "alice"}, {"serverPassword", "pw"}});
  Press(QDialogButtonBox::Ok);
  window->Present();
  EXPECT_TRUE(Child<QRadioButton>("subsonicChoice")->isChecked());
  EXPECT_EQ(Child<QLineEdit>("folderPath")->text(), music.path());
  // Typed and cancelled: the settings' kind is chosen again, the text typed stays.
  Choose("webChoice", {{"webAddress", "https://songs.example/random"}});
  // The same window object lives on after Cancel, so the fields can keep their text while the
  // chosen kind goes back to what the settings say.
  Press(QDialogButtonBox::Cancel);
  window->Present();
  EXPECT_TRUE(Child<QRadioButton>("subsonicChoice")->isChecked());
  EXPECT_EQ(Child<QLineEdit>("webAddress")->text(), "https://songs.example/random");
  EXPECT_EQ(Child<QLineEdit>("serverAddress")->text(), "http://127.0.0.1:4040");
  EXPECT_EQ(Child<QLineEdit>("folderPath")->text(), music.path());
}

TEST_F(SourcesWindowTest, AnAddressWithoutItsSchemeIsTakenAsHttpsAndTheWindowSaysSo) {
  const struct {
    const char* choice;
    const char* field;
    const char* typed;
    const char* note;    // the label that says what was taken
    const char* source;  // in the settings file after OK
  } cases[] = {
      {"subsonicChoice", "serverAddress", "music.example.net", "serverNote", "subsonic+https://alice@music.example.net"},
      {"subsonicChoice", "serverAddress", "nas.local:4533/navidrome", "serverNote",
       "subsonic+https://alice@nas.local:4533/navidrome"},
      {"webChoice", "webAddress", "songs.example/api/random", "webNote", "https://songs.example/api/random"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    window->Present();
    // serverUser is filled in for the web row as well, where it must have no effect: alice is not
    // in that row's expected source.
    Choose(c.choice, {{c.field, QString::fromLatin1(c.typed)}, {"serverUser", "alice"}});
    Press(QDialogButtonBox::Ok);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Settings(path).Value("source").toString(), c.source);
    EXPECT_TRUE(Child<QLabel>(c.note)->text().contains("https://" + QString::fromLatin1(c.typed)))
        << Child<QLabel>(c.note)->text().toStdString();
  }
  // Given its scheme, an address is taken as typed, without a word.
  window->Present();
  Choose("subsonicChoice", {{"serverAddress", "http://127.0.0.1:4040"}, {"serverUser", "alice"}});
  Press(QDialogButtonBox::Ok);
  EXPECT_EQ(Settings(path).Value("source").toString(), "subsonic+http://alice@127.0.0.1:4040");
  // isHidden asks about the label's own state. After OK the whole window is hidden, so isVisible
  // would be false for any label and would prove nothing.
  EXPECT_TRUE(Child<QLabel>("serverNote")->isHidden());
}

// The Test button against servers that fail in each way a listener meets.
class ServerTestTest : public SourcesWindowTest {
 protected:
  void SetUp() override {
    SourcesWindowTest::SetUp();
    // A short stall limit, so that the server that never answers is given up soon.
    TCustomWinHttp::SetTransportFactory([] {
      CurlTransport::Limits limits;
      // The server that never answers is given up after about two seconds of silence, well within
      // the time Tested is ready to wait.
      limits.lowSpeedSeconds = 2;
      return std::make_unique<CurlTransport>(limits);
    });
  }
  // The factory is static and would outlive this test, so an empty one takes its place for the
  // tests that follow.
  void TearDown() override { TCustomWinHttp::SetTransportFactory({}); }

  // What the window shows once the test of `address` has an answer.
  QString Tested(const QString& address, bool byKey = false, const QString& secret = QStringLiteral("pw")) {
    window->Present();
    // The way of signing in comes before the fields, because switching it empties the secret field
    // and would wipe out a secret typed earlier.
    Child<QRadioButton>(byKey ? "byKey" : "byPassword")->setChecked(true);
    Choose("subsonicChoice", {{"serverAddress", address}, {"serverUser", "alice"}, {"serverPassword", secret}});
    for (QPushButton* button : window->findChildren<QPushButton*>())
      if (button->text() == "&Test") button->click();
    auto* result = Child<QLabel>("testResult");
    // Waits for as long as the label shows its interim text. With at least 50 ms asleep per round,
    // 600 rounds give a hanging test 30 seconds or more before the interim text is returned and
    // fails the comparison.
    for (int i = 0; i < 600 && result->text() == "Testing…"; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(50);
    }
    // One more round after the text has changed lets the layout settle, as a caller goes on to
    // measure the label's height.
    QCoreApplication::processEvents();
    return result->text();
  }
};

// A refusal is sent with HTTP status 200 as well: in this protocol the failure is told by the
// status and error code inside the JSON body.
QString Subsonic(const char* body) {
  return QString::fromStdString(LoopbackServer::Response(200, body, "Content-Type: application/json\r\n"));
}

TEST_F(ServerTestTest, SaysWhatWentWrongInTheListenersWordsOnLinesThatShowWhole) {
  // The server gives the same reply to every request, whatever its path, so one body has to serve
  // for the sign-in as well as for the question about extensions.
  const auto answering = [](QString reply) {
    return std::make_unique<LoopbackServer>([reply](const std::string&) {
      return LoopbackServer::Reply{reply.toStdString()};
    });
  };
  const struct {
    const char* name;
    // The servers have different types; shared_ptr<void> holds them in one list and still destroys
    // each one as what it is.
    std::function<QString(std::vector<std::shared_ptr<void>>&)> address;  // keeps its servers alive
    const char* shown;  // %1: the server's host:port
  } cases[] = {
      {"nothing listens",
       [](auto&) {
         // The temporary server lives only until the end of this statement. That yields a port
         // number that was free a moment ago and has nobody listening on it now.
         const uint16_t port = LoopbackServer([](const std::string&) { return LoopbackServer::Reply{}; }).Port();
         return QStringLiteral("http://127.0.0.1:%1").arg(port);  // closed again
       },
       "Cannot reach %1: nothing answers there."},
      {"no such name", [](auto&) { return QStringLiteral("http://nosuch.invalid"); },
       "Cannot reach %1: no computer of that name is found."},
      {"never answers",
       [](auto& keep) {
         auto server = std::make_shared<LoopbackServer>([](const std::string&) { return LoopbackServer::Reply{{}, true}; });
         keep.push_back(server);
         return QString::fromStdString(server->Url(""));
       },
       "Cannot reach %1: it does not answer in time."},
      {"an untrusted certificate",
       [](auto& keep) {
         auto server = std::make_shared<TlsServer>();
         keep.push_back(server);
         return QString::fromStdString(server->Url(""));
       },
       "Cannot reach %1 safely: its certificate is not trusted."},
      {"a web page",
       [&answering](auto& keep) {
         std::shared_ptr<LoopbackServer> server =
             answering(QString::fromStdString(LoopbackServer::Response(200, "<html>router</html>")));
         keep.push_back(server);
         return QString::fromStdString(server->Url(""));
       },
       "%1 answers, but not as a Subsonic server: check the address."},
      {"a wrong password",
       [&answering](auto& keep) {
         std::shared_ptr<LoopbackServer> server = answering(Subsonic(
             R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":40,"message":"Wrong username or password"}}})"));
         keep.push_back(server);
         return QString::fromStdString(server->Url(""));
       },
       "Wrong password (or user name)."},
      {"signed in",
       [&answering](auto& keep) {
         std::shared_ptr<LoopbackServer> server = answering(Subsonic(R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})"));
         keep.push_back(server);
         return QString::fromStdString(server->Url(""));
       },
       "Signed in."},
      {"signed in where keys are taken too",
       [&answering](auto& keep) {
         // Sign-in status and extension list are put in one body because this server cannot tell
         // the two requests apart.
         std::shared_ptr<LoopbackServer> server = answering(Subsonic(
             R"({"subsonic-response":{"status":"ok","version":"1.16.1","openSubsonic":true,)"
             R"("openSubsonicExtensions":[{"name":"apiKeyAuthentication","versions":[1]}]}})"));
         keep.push_back(server);
         return QString::fromStdString(server->Url(""));
       },
       "Signed in. This server also takes an API key: choose \"API key\" to sign in without your password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop and filled before the address is used, so the servers of a row run
    // until its test is over and then stop.
    std::vector<std::shared_ptr<void>> servers;
    const QUrl address(c.address(servers));
    const QString hostPort = address.host() + ':' + QString::number(address.port(address.scheme() == "https" ? 443 : 80));
    QString shown = QString::fromUtf8(c.shown);
    // Some texts name no server, such as "Signed in."; calling arg() on those would make Qt warn
    // about a missing place marker.
    if (shown.contains("%1")) shown = shown.arg(hostPort);
    EXPECT_EQ(Tested(address.toString()).toStdString(), shown.toStdString());
    // Every line of it shows: the label is as tall as its wrapped text, inside the window.
    auto* result = Child<QLabel>("testResult");
    // heightForWidth is the height the wrapped text needs at the label's present width; a lower
    // label would cut off its last line.
    EXPECT_GE(result->height(), result->heightForWidth(result->width()));
    EXPECT_LE(result->geometry().bottom(), window->height());
    Press(QDialogButtonBox::Cancel);
  }
}

// A server that signs in by key only, and one that knows no keys (no OpenSubsonic).
TEST_F(ServerTestTest, TestsAnApiKeyAndSaysWhatTheServerMakesOfIt) {
  LoopbackServer byKey([](const std::string& target) {
    const auto has = [&target](const char* text) { return target.find(text) != std::string::npos; };
    // The order of the tests counts: "apiKey=" also matches the right key, so "apiKey=right" has
    // to be asked first. What is left is a request without a key, answered with code 42, while a
    // wrong key gets 44.
    const char* body =
        has("getOpenSubsonicExtensions")
            ? R"({"subsonic-response":{"status":"ok","version":"1.16.1","openSubsonicExtensions":[{"name":"apiKeyAuthentication","versions":[1]}]}})"
        : has("apiKey=right") ? R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})"
        : has("apiKey=")      ? R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":44,"message":"Invalid API key"}}})"
                              : R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":42,"message":"Use an API key"}}})";
    return LoopbackServer::Reply{Subsonic(body).toStdString()};
  });
  // Gives the same error, code 10, to every request, the one about extensions included, as a
  // server would that knows nothing of keys.
  LoopbackServer old([](const std::string&) {
    return LoopbackServer::Reply{Subsonic(R"({"subsonic-response":{"status":"failed","version":"1.10.2","error":{"code":10,"message":"Required parameter is missing."}}})").toStdString()};
  });
  const QString keys = QString::fromStdString(byKey.Url(""));
  const QString keysAt = QStringLiteral("127.0.0.1:%1").arg(byKey.Port());
  const struct {
    QString address;
    bool byKey;
    QString secret;
    QString shown;
  } cases[] = {
      {keys, true, "right", "Signed in."},
      {keys, true, "wrong", "Wrong API key."},
      {keys, false, "pw", keysAt + " takes no password, only an API key: choose \"API key\" and give yours."},
      {QString::fromStdString(old.Url("")), true, "right",
       QStringLiteral("127.0.0.1:%1 takes no API key: sign in with your user name and password.").arg(old.Port())},
  };
  // The right key is tried on both servers: the first signs in with it, while the second must lead
  // to advice to use a password, not to "Wrong API key."
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secret.toStdString() + " " + c.address.toStdString());
    EXPECT_EQ(Tested(c.address, c.byKey, c.secret).toStdString(), c.shown.toStdString());
    Press(QDialogButtonBox::Cancel);
  }
}

TEST(SourcesWindowPlace, StandsBesideTheWindowOnTheScreenNeverOverIt) {
  const QRect screen(0, 0, 1280, 800);
  // The size makes the side matter: around the centred anchor there are 340 pixels above and
  // below, too few for 420, but 580 to the left and right, enough for 460. At the right edge there
  // is room only on the left, in the top left corner only to the right or below.
  const QSize size(460, 420);
  const struct {
    const char* name;
    QRect anchor;
  } cases[] = {
      {"centred, as at a first start", {580, 340, 120, 120}},
      {"at the right edge", {1160, 300, 120, 120}},
      {"in the top left corner", {0, 0, 120, 120}},
      {"in the bottom right corner", {1160, 680, 120, 120}},
      {"at the bottom, in the middle", {580, 680, 120, 120}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needs no window, only rectangles. The size has to come back unchanged, so shrinking to fit
    // is no way out.
    const QRect spot = SourcesWindow::Beside(c.anchor, size, screen);
    EXPECT_EQ(spot.size(), size);
    EXPECT_TRUE(screen.contains(spot));
    EXPECT_FALSE(spot.intersects(c.anchor));
  }
}

TEST_F(SourcesWindowTest, AtAFirstStartItOpensBesideThePlayersWindowAndSaysWhy) {
  // Near the left edge of the offscreen screen (800 x 600), where it leaves room beside it.
  QWidget player;
  const QRect screen = player.screen()->availableGeometry();
  // The player covers x from 40 to 160, which leaves 640 of the 800 pixels free on its right and
  // only 40 on its left.
  player.setGeometry(screen.left() + 40, screen.center().y() - 60, 120, 120);
  player.show();
  // The anchor is set before Offer, which is when the window is placed.
  window->SetAnchor(&player);
  window->Offer();
  QCoreApplication::processEvents();
  // Frame rectangles are compared, not the bare contents, so that title bars and borders count as
  // part of each window.
  EXPECT_FALSE(window->frameGeometry().intersects(player.frameGeometry()))
      << window->frameGeometry().x() << "," << window->frameGeometry().y();
  EXPECT_TRUE(screen.contains(window->frameGeometry()));
  auto* intro = Child<QLabel>("intro");
  EXPECT_TRUE(intro->isVisible());
  EXPECT_EQ(intro->text(), "No music found in " + dir.path() + ". Choose where your songs are:");
  // Opened from the menu later, it has nothing to explain.
  window->hide();
  window->Present();
  EXPECT_FALSE(intro->isVisible());
}

}  // namespace
