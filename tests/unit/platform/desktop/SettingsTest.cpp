#include "Redact.h"
#include "Settings.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The secret keys a test gives Settings, as the program gives it those of its kinds of
// source at its start; the keys from before are back when it goes.
class SecretKeys {
 public:
  explicit SecretKeys(const QStringList& keys) : before_(Settings::SecretKeys()) { Settings::SetSecretKeys(keys); }
  ~SecretKeys() { Settings::SetSecretKeys(before_); }
  SecretKeys(const SecretKeys&) = delete;
  SecretKeys& operator=(const SecretKeys&) = delete;

 private:
  QStringList before_;
};

}  // namespace

TEST(SettingsTest, PathFollowsXdgConfigHome) {
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/cfg");
  EXPECT_EQ(Settings::DefaultPath(), "/tmp/cfg/tunewisp/tunewisp.conf");
  qputenv("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_TRUE(Settings::DefaultPath().endsWith("/.config/tunewisp/tunewisp.conf"));
  EXPECT_FALSE(Settings::DefaultPath().startsWith("relative"));
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(Settings::DefaultPath().endsWith("/.config/tunewisp/tunewisp.conf"));
  if (!saved.isNull()) qputenv("XDG_CONFIG_HOME", saved);
}

TEST(SettingsTest, AFileWithAPasswordIsKeptFromOthers) {
  const SecretKeys secrets({"password"});
  QTemporaryDir dir;
  const QString path = dir.path() + "/tunewisp/tunewisp.conf";
  {
    Settings settings(path);
    settings.SetValue("source", "/srv/music");
    settings.Sync();
    EXPECT_FALSE(settings.PasswordExposed());
  }
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  {
    Settings settings(path);
    EXPECT_EQ(settings.Value("source").toString(), "/srv/music");
    settings.SetValue("password", "secret");
    settings.Sync();
    EXPECT_FALSE(settings.PasswordExposed());
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), 0);
  }
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  EXPECT_TRUE(Settings(path).PasswordExposed());
}

// What a file this program cannot have written holds; the file is left byte for byte.
TEST(SettingsTest, AFileThatIsTooLargeOrNotSettingsIsLeftAsItIs) {
  QByteArray binary;
  for (int i = 0; i < 4096; ++i) binary.append(static_cast<char>((i * 7919) % 256));
  QByteArray large;
  while (large.size() <= Settings::kLargestFile) large += "source=/srv/music\n";
  struct Case {
    const char* what;
    QByteArray content;
  } const cases[] = {
      {"larger than a settings file may be", large},
      {"binary", binary},
      {"a PNG", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20)},
      {"text that is not settings", "shopping list\nmilk, bread\n[unclosed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString path = dir.path() + "/tunewisp.conf";
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.content);
    }
    {
      Settings settings(path);
      EXPECT_FALSE(settings.UsesFile());
      EXPECT_FALSE(settings.Contains("source"));
      // What the run changes stays with the run.
      settings.SetValue("volume", 40);
      settings.SetValue("window/pos", 3);
      EXPECT_EQ(settings.Value("volume").toInt(), 40);
      settings.Remove("window");
      EXPECT_FALSE(settings.Contains("window/pos"));
      EXPECT_TRUE(settings.Contains("volume"));
      settings.Sync();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == c.content) << "the file was rewritten";
  }
}

TEST(SettingsTest, AFifoInTheFilesPlaceIsNotOpened) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/tunewisp.conf";
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  Settings settings(path);  // reading it would wait for a writer for ever
  EXPECT_FALSE(settings.UsesFile());
  settings.SetValue("volume", 40);
  settings.Sync();
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST(SettingsTest, AFileOfUsualSizeIsReadAndWritten) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/tunewisp.conf";
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nsource=/srv/music\n");
  }
  {
    Settings settings(path);
    EXPECT_TRUE(settings.UsesFile());
    EXPECT_EQ(settings.Value("source").toString(), "/srv/music");
    settings.SetValue("volume", 40);
  }
  EXPECT_EQ(Settings(path).Value("volume").toInt(), 40);
}

namespace {

void WriteFile(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Values as a person types them, each with a character that INI syntax gives a meaning.
class TypedValueTest : public ::testing::TestWithParam<const char*> {
  const SecretKeys secrets_{{"password"}};
};

}  // namespace

TEST_P(TypedValueTest, SourceGenreAndPasswordAreReadExactlyAsTyped) {
  const QString value = QString::fromUtf8(GetParam());
  QTemporaryDir dir;
  const QString path = dir.path() + "/tunewisp.conf";
  WriteFile(path, "[General]\nsource=" + value.toUtf8() + "\npassword = " + value.toUtf8() + "\ngenre=" +
                      value.toUtf8() + "\nvolume=40\n");
  Settings settings(path);
  EXPECT_EQ(settings.Value("source").toString(), value);
  EXPECT_EQ(settings.Value("password").toString(), value);
  EXPECT_EQ(settings.Value("genre").toString(), value);
  EXPECT_EQ(settings.Value("volume").toInt(), 40);
}

TEST_P(TypedValueTest, WritingOtherKeysOrTheValueItselfKeepsItAsTyped) {
  const QString value = QString::fromUtf8(GetParam());
  QTemporaryDir dir;
  const QString path = dir.path() + "/tunewisp.conf";
  WriteFile(path, "[General]\nsource=" + value.toUtf8() + "\n");
  {
    // QSettings rewrites the whole file for another key's sake.
    Settings settings(path);
    settings.SetValue("volume", 30);
    settings.SetValue("password", value);
  }
  const QByteArray text = ReadFile(path);
  EXPECT_TRUE(text.contains("\nsource=" + value.toUtf8() + "\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\npassword=" + value.toUtf8() + "\n")) << text.toStdString();
  Settings again(path);
  EXPECT_EQ(again.Value("source").toString(), value);
  EXPECT_EQ(again.Value("password").toString(), value);
  EXPECT_EQ(again.Value("volume").toInt(), 30);
}

// The program keeps its settings open for the whole run while the password is moved from the
// file into the keyring through another Settings object: the run's last write must not put
// it back, nor lose what the run changed.
TEST(SettingsTest, AValueAnotherWriterRemovedStaysRemoved) {
  const SecretKeys secrets({"password"});
  QTemporaryDir dir;
  const QString path = dir.path() + "/tunewisp.conf";
  WriteFile(path, "[General]\nsource=subsonic+https://ann@music.example\npassword=pa;ss\n");
  Settings run(path);
  {
    Settings mover(path);
    mover.Remove("password");
  }
  run.SetValue("volume", 30);
  run.Sync();
  const QByteArray text = ReadFile(path);
  EXPECT_FALSE(text.contains("password")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nsource=subsonic+https://ann@music.example\n")) << text.toStdString();
  EXPECT_EQ(Settings(path).Value("volume").toInt(), 30);
}

// A value with a line break cannot be written as typed: none is saved (the old value goes
// too, as the listener replaced it), rather than QSettings' escaped form, which would read
// back as another value. The other keys are written.
TEST(SettingsTest, AValueWithALineBreakIsNotSavedAtAll) {
  const SecretKeys secrets({"password"});
  for (const char* key : {"password", "source"}) {
    SCOPED_TRACE(key);
    QTemporaryDir dir;
    const QString path = dir.path() + "/tunewisp.conf";
    WriteFile(path, QByteArray("[General]\n") + key + "=old\nvolume=40\n");
    {
      Settings settings(path);
      settings.SetValue(key, QStringLiteral("two\nlines"));
      settings.SetValue("volume", 30);
      settings.Sync();
    }
    const QByteArray text = ReadFile(path);
    EXPECT_FALSE(text.contains(key)) << text.toStdString();
    Settings again(path);
    EXPECT_FALSE(again.Contains(key));
    EXPECT_EQ(again.Value("volume").toInt(), 30);
  }
}

// Whatever its name, a key given as a secret is kept as the password is: as typed, in a file
// that only its owner may read, watched by PasswordExposed(), and taken out of the addresses
// that are logged. A key not given is an ordinary setting, and one the program does not know.
TEST(SettingsTest, AKeyGivenAsASecretIsKeptAsThePasswordIs) {
  const QString value = QStringLiteral("s3;cr,t \"x\" \\y");
  const struct {
    QString key;
    QStringList secrets;
    bool secret;
  } cases[] = {
      {"password", {"password"}, true},
      {"apiToken", {"apiToken"}, true},
      {"apiToken", {"password", "apiToken"}, true},
      {"apiToken", {"password"}, false},
      {"password", {}, false},
  };
  const auto others = QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.toStdString() + " of secrets " + c.secrets.join(u',').toStdString());
    const SecretKeys secrets(c.secrets);
    QTemporaryDir dir;
    const QString path = dir.filePath("tunewisp.conf");
    WriteFile(path, "[General]\nvolume=40\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    {
      Settings settings(path);
      settings.SetValue(c.key, value);
      settings.Sync();
      EXPECT_FALSE(settings.PasswordExposed());
    }
    EXPECT_EQ((QFile::permissions(path) & others) == QFile::Permissions(), c.secret);
    const QByteArray text = ReadFile(path);
    EXPECT_EQ(text.contains("\n" + c.key.toUtf8() + "=" + value.toUtf8() + "\n"), c.secret) << text.toStdString();
    EXPECT_EQ(Settings::KnownKeys().contains(c.key), c.secret);
    EXPECT_EQ(Settings(path).UnknownKeys().contains(c.key), !c.secret);
    if (!c.secret) continue;
    EXPECT_EQ(Settings(path).Value(c.key).toString(), value);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_TRUE(Settings(path).PasswordExposed());
    EXPECT_EQ(Redacted(QStringLiteral("GET http://h/x?id=7&%1=hunter2&v=1").arg(c.key)),
              QStringLiteral("GET http://h/x?id=7&%1=***&v=1").arg(c.key));
  }
}

INSTANTIATE_TEST_SUITE_P(Characters, TypedValueTest,
                         ::testing::Values("/srv/rock,pop", "pa;ss", "pa#ss", "C:\\music\\new", "/my music/old songs",
                                           "\"quoted\"", "it's \"x\"", "s3cr=t", "; leading", "#hash", "日本語 ¼"));

TEST(SettingsFileTest, AValueChangesOnlyItsOwnLine) {
  const QByteArray text =
      "; kept\n[General]\nsource=/a\nvolume=3\n\n[window]\npos=@Point(1 2)\nsource=/not-this\n";
  EXPECT_EQ(*SettingsFile::WithValue(text, "source", QString("/b,c")),
            "; kept\n[General]\nsource=/b,c\nvolume=3\n\n[window]\npos=@Point(1 2)\nsource=/not-this\n");
  EXPECT_EQ(*SettingsFile::WithValue(text, "source", std::nullopt),
            "; kept\n[General]\nvolume=3\n\n[window]\npos=@Point(1 2)\nsource=/not-this\n");
  EXPECT_EQ(*SettingsFile::WithValue(text, "password", QString("x;y")),
            "; kept\n[General]\nsource=/a\nvolume=3\npassword=x;y\n\n[window]\npos=@Point(1 2)\nsource=/not-this\n");
  // No [General] yet: it goes first, as QSettings writes it.
  EXPECT_EQ(*SettingsFile::WithValue("[window]\npos=1\n", "source", QString("/m")),
            "[General]\nsource=/m\n\n[window]\npos=1\n");
  EXPECT_EQ(*SettingsFile::WithValue("", "source", QString("/m")), "[General]\nsource=/m\n");
  // A second line of the same key would win on reading: it goes too.
  EXPECT_EQ(*SettingsFile::WithValue("source=/a\nsource=/b\n", "source", QString("/c")), "source=/c\n");
  EXPECT_FALSE(SettingsFile::WithValue(text, "password", QString("two\nlines")).has_value());
}

TEST(SettingsFileTest, UnknownSectionsAndKeysAreNamedOnce) {
  const SettingsFile file = SettingsFile::Parse(
      "[General]\nsource=/a\nsorce=/typo\nsorce=/again\nvolume=2\n[window]\npos=1\nsize=2\n[Colours]\nx=1\n");
  EXPECT_EQ(file.Unknown({"source", "volume", "window/pos"}), (QStringList{"sorce", "window/size", "Colours/x"}));
}

namespace {

// One program write: a value, or none to remove the key.
struct Write {
  QString key;
  std::optional<QVariant> value;
};

// The file's text before and after the program's own writes: only the lines of the keys
// written change; comments, blank lines, keys the program does not know, line ends and
// order stay as the person left them.
struct KeptCase {
  const char* what;
  QByteArray before;
  std::vector<Write> writes;
  QByteArray after;
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.what; }

class LinesKeptTest : public ::testing::TestWithParam<KeptCase> {
  const SecretKeys secrets_{{"password"}};
};

}  // namespace

TEST_P(LinesKeptTest, TheProgramsWritesChangeOnlyTheirOwnLines) {
  const KeptCase& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath("tunewisp.conf");
  WriteFile(path, c.before);
  {
    Settings settings(path);
    ASSERT_TRUE(settings.UsesFile());
    for (const Write& write : c.writes) {
      if (write.value) {
        settings.SetValue(write.key, *write.value);
      } else {
        settings.Remove(write.key);
      }
    }
    settings.Sync();
  }
  EXPECT_EQ(ReadFile(path).toStdString(), c.after.toStdString());
  // And the file reads back as written.
  const Settings again(path);
  for (const Write& write : c.writes) {
    SCOPED_TRACE(write.key.toStdString());
    EXPECT_EQ(again.Contains(write.key), write.value.has_value());
    if (write.value) {
      EXPECT_EQ(again.Value(write.key), *write.value);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LinesKeptTest,
    ::testing::Values(
        KeptCase{"comments and a blank line around a changed value",
                 "; my settings\n# loud at night\n[General]\n\nvolume=40\n; the folder\nsource=/srv/music\n",
                 {{"volume", 30}},
                 "; my settings\n# loud at night\n[General]\n\nvolume=30\n; the folder\nsource=/srv/music\n"},
        KeptCase{"unknown keys and sections, in their order",
                 "[General]\nzz-mine=1\nvolume=40\naa-mine=2\n\n[Colours]\n; red\nback=#ff0000\n",
                 {{"volume", 55}, {"notify", QString("always")}},
                 "[General]\nzz-mine=1\nvolume=55\naa-mine=2\nnotify=always\n\n[Colours]\n; red\nback=#ff0000\n"},
        KeptCase{"a group key changed in its section",
                 "[General]\nvolume=4\n\n[window]\n; where I like it\npos=@Point(1 2)\nsize=3\n",
                 {{"window/pos", QPoint(-10, 20)}},
                 "[General]\nvolume=4\n\n[window]\n; where I like it\npos=@Point(-10 20)\nsize=3\n"},
        KeptCase{"a group key added in a section of its own at the end",
                 "# mine\n[General]\nvolume=4\n; the end\n",
                 {{"window/pos", QPoint(5, 6)}, {"sourcesShown", true}},
                 "# mine\n[General]\nvolume=4\nsourcesShown=true\n; the end\n\n[window]\npos=@Point(5 6)\n"},
        KeptCase{"keys before any section, with Windows line ends",
                 "; c\r\nvolume=40\r\n\r\n; tail\r\n",
                 {{"volume", 41}, {"notify", QString("never")}},
                 "; c\r\nvolume=41\r\nnotify=never\r\n\r\n; tail\r\n"},
        KeptCase{"a value already there as typed is left as typed",
                 "[General]\nvolume = 30   \n; c\n",
                 {{"volume", 30}},
                 "[General]\nvolume = 30   \n; c\n"},
        KeptCase{"a removed key takes only its own line",
                 "[General]\n; the server\nsource=subsonic+https://ann@music.example\n# secret\npassword=pa;ss\n"
                 "; after\nvolume=2\n",
                 {{"password", std::nullopt}},
                 "[General]\n; the server\nsource=subsonic+https://ann@music.example\n# secret\n; after\nvolume=2\n"},
        KeptCase{"values with characters INI syntax gives a meaning",
                 "; mine\n[General]\nvolume=1\n",
                 {{"notify", QString("a;b, c=d")},
                  {"say", QString("say \"hi\" \\ bye")},
                  {"at", QString("@home")},
                  {"spaced", QString(" both ")},
                  {"lines", QString("two\nlines\ttab")},
                  {"source", QString("/my music, old; #1")}},
                 "; mine\n[General]\nvolume=1\nnotify=\"a;b, c=d\"\nsay=say \\\"hi\\\" \\\\ bye\nat=@@home\n"
                 "spaced=\" both \"\nlines=two\\nlines\\ttab\nsource=/my music, old; #1\n"},
        KeptCase{"a file made new", "", {{"volume", 30}, {"window/pos", QPoint(1, 2)}},
                 "[General]\nvolume=30\n\n[window]\npos=@Point(1 2)\n"}),
    [](const ::testing::TestParamInfo<KeptCase>& info) { return "case" + std::to_string(info.index); });

// Values as the program writes them read back as QSettings reads them, and a file QSettings
// wrote (or a person typed in its syntax) reads as it did with QSettings.
TEST(SettingsFileTest, ValuesAreReadAndWrittenAsQSettingsDoes) {
  const QVariant values[] = {40,
                             true,
                             -2.5,
                             QPoint(-5, 7),
                             QSize(3, 4),
                             QRect(1, 2, 3, 4),
                             QString("a;b"),
                             QString(" lead"),
                             QString("trail "),
                             QString("quo\"te"),
                             QString("back\\slash"),
                             QString("@at"),
                             QString("tab\there\nnew line"),
                             QString("\x01" "0 control"),
                             QString("日本語 ¼"),
                             QString("1,2"),
                             QStringList{"a", "b c", "@d"},
                             QVariant()};
  QTemporaryDir dir;
  // A file of its own each: QSettings takes a file of the size and time it read for the same.
  int file = 0;
  for (const QVariant& value : values) {
    SCOPED_TRACE(value.toString().toStdString());
    const std::optional<QString> encoded = SettingsFile::Encoded(value);
    ASSERT_TRUE(encoded.has_value());
    const QString path = dir.filePath(QStringLiteral("%1.conf").arg(++file));
    WriteFile(path, "[General]\nkey=" + encoded->toUtf8() + "\n");
    const QVariant back = SettingsFile::Decoded(*encoded);
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("key"), back) << encoded->toStdString();
    // Numbers come back as the text QSettings gives them too.
    const bool number = value.typeId() == QMetaType::Int || value.typeId() == QMetaType::Bool ||
                        value.typeId() == QMetaType::Double;
    if (number) {
      EXPECT_EQ(back.toString(), value.toString()) << encoded->toStdString();
    } else {
      EXPECT_EQ(back, value) << encoded->toStdString();
    }
  }
  // Typed by a person, in QSettings' syntax.
  const char* typed[] = {"track ; loud at night", "\"quoted; not a comment\"", "a, b ,c", "x  \\t ",
                         "\\x41\\102c",           "@Point(3 4)",                "@@x",      "\"a\" \"b\"",
                         "plain=text",            "@Invalid()",                 "@Size(1 2 3)"};
  for (const char* text : typed) {
    SCOPED_TRACE(text);
    const QString path = dir.filePath(QStringLiteral("%1.conf").arg(++file));
    WriteFile(path, QByteArray("[General]\nkey=") + text + "\n");
    EXPECT_EQ(SettingsFile::Decoded(QString::fromUtf8(text)), QSettings(path, QSettings::IniFormat).value("key"));
  }
}

namespace {

// The warnings of the "tunewisp.settings" category while it lives.
class SettingsWarnings {
 public:
  SettingsWarnings() : previous_(qInstallMessageHandler(&SettingsWarnings::Handle)) { lines_.clear(); }
  ~SettingsWarnings() { qInstallMessageHandler(previous_); }
  SettingsWarnings(const SettingsWarnings&) = delete;
  SettingsWarnings& operator=(const SettingsWarnings&) = delete;
  QString Text() const { return lines_.join(u'\n'); }

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && QByteArray(context.category) == "tunewisp.settings") lines_.append(text);
  }
  static inline QStringList lines_;
  QtMessageHandler previous_;
};

}  // namespace

// The file is checked at every read, the one before each write too, not only when the
// object is made: the program keeps its settings open for the whole run, and a save that
// opened a FIFO put in the file's place would block the window for good.
TEST(SettingsTest, AFileReplacedByWhatIsNotAFileIsNeitherOpenedNorWrittenUntilItIsOneAgain) {
  const struct {
    const char* what;
    std::function<int(const QByteArray& path)> make;
  } cases[] = {
      {"a FIFO", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600); }},
      {"a folder", [](const QByteArray& path) { return ::mkdir(path.constData(), 0700); }},
      {"a link to a device", [](const QByteArray& path) { return ::symlink("/dev/zero", path.constData()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString path = dir.filePath("tunewisp.conf");
    const QByteArray name = QFile::encodeName(path);
    WriteFile(path, "; mine\n[General]\nvolume=40\n");
    Settings settings(path);
    ASSERT_TRUE(settings.UsesFile());
    ASSERT_EQ(::unlink(name.constData()), 0);
    ASSERT_EQ(c.make(name), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(name.constData(), &before), 0);
    settings.SetValue("volume", 30);
    {
      const SettingsWarnings warnings;
      auto saved = std::async(std::launch::async, [&settings] { settings.Sync(); });
      const bool returned = saved.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      if (!returned) {
        // A writer that comes and goes lets each blocked open end, and the test with it.
        for (int i = 0; i < 100 && saved.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready; ++i) {
          const int writer = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
          if (writer >= 0) ::close(writer);
        }
        if (saved.wait_for(std::chrono::seconds(1)) != std::future_status::ready) std::abort();
      }
      ASSERT_TRUE(returned) << "the save waited on what is in the file's place";
      EXPECT_TRUE(warnings.Text().contains("it is not a regular file")) << warnings.Text().toStdString();
    }
    struct stat after {};
    ASSERT_EQ(::lstat(name.constData(), &after), 0);
    EXPECT_EQ(before.st_mode, after.st_mode) << "it was replaced";
    EXPECT_EQ(settings.Value("volume").toInt(), 30);

    // A settings file in its place again: the change kept is written into it.
    ASSERT_EQ(S_ISDIR(after.st_mode) ? ::rmdir(name.constData()) : ::unlink(name.constData()), 0);
    WriteFile(path, "; mine\n[General]\nvolume=40\n");
    settings.Sync();
    EXPECT_EQ(ReadFile(path), "; mine\n[General]\nvolume=30\n");
  }
}
