#include "Redact.h"
#include "Settings.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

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
    settings.setValue("source", "/srv/music");
    settings.sync();
    EXPECT_FALSE(settings.passwordExposed());
  }
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  {
    Settings settings(path);
    EXPECT_EQ(settings.value("source").toString(), "/srv/music");
    settings.setValue("password", "secret");
    settings.sync();
    EXPECT_FALSE(settings.passwordExposed());
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), 0);
  }
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
  EXPECT_TRUE(Settings(path).passwordExposed());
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
      EXPECT_FALSE(settings.usesFile());
      EXPECT_FALSE(settings.contains("source"));
      // What the run changes stays with the run.
      settings.setValue("volume", 40);
      settings.setValue("window/pos", 3);
      EXPECT_EQ(settings.value("volume").toInt(), 40);
      settings.remove("window");
      EXPECT_FALSE(settings.contains("window/pos"));
      EXPECT_TRUE(settings.contains("volume"));
      settings.sync();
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
  EXPECT_FALSE(settings.usesFile());
  settings.setValue("volume", 40);
  settings.sync();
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
    EXPECT_TRUE(settings.usesFile());
    EXPECT_EQ(settings.value("source").toString(), "/srv/music");
    settings.setValue("volume", 40);
  }
  EXPECT_EQ(Settings(path).value("volume").toInt(), 40);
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

TEST_P(TypedValueTest, SourceAndPasswordAreReadExactlyAsTyped) {
  const QString value = QString::fromUtf8(GetParam());
  QTemporaryDir dir;
  const QString path = dir.path() + "/tunewisp.conf";
  WriteFile(path, "[General]\nsource=" + value.toUtf8() + "\npassword = " + value.toUtf8() + "\nvolume=40\n");
  Settings settings(path);
  EXPECT_EQ(settings.value("source").toString(), value);
  EXPECT_EQ(settings.value("password").toString(), value);
  EXPECT_EQ(settings.value("volume").toInt(), 40);
}

TEST_P(TypedValueTest, WritingOtherKeysOrTheValueItselfKeepsItAsTyped) {
  const QString value = QString::fromUtf8(GetParam());
  QTemporaryDir dir;
  const QString path = dir.path() + "/tunewisp.conf";
  WriteFile(path, "[General]\nsource=" + value.toUtf8() + "\n");
  {
    // QSettings rewrites the whole file for another key's sake.
    Settings settings(path);
    settings.setValue("volume", 30);
    settings.setValue("password", value);
  }
  const QByteArray text = ReadFile(path);
  EXPECT_TRUE(text.contains("\nsource=" + value.toUtf8() + "\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("\npassword=" + value.toUtf8() + "\n")) << text.toStdString();
  Settings again(path);
  EXPECT_EQ(again.value("source").toString(), value);
  EXPECT_EQ(again.value("password").toString(), value);
  EXPECT_EQ(again.value("volume").toInt(), 30);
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
    mover.remove("password");
  }
  run.setValue("volume", 30);
  run.sync();
  const QByteArray text = ReadFile(path);
  EXPECT_FALSE(text.contains("password")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nsource=subsonic+https://ann@music.example\n")) << text.toStdString();
  EXPECT_EQ(Settings(path).value("volume").toInt(), 30);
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
      settings.setValue(key, QStringLiteral("two\nlines"));
      settings.setValue("volume", 30);
      settings.sync();
    }
    const QByteArray text = ReadFile(path);
    EXPECT_FALSE(text.contains(key)) << text.toStdString();
    Settings again(path);
    EXPECT_FALSE(again.contains(key));
    EXPECT_EQ(again.value("volume").toInt(), 30);
  }
}

// Whatever its name, a key given as a secret is kept as the password is: as typed, in a file
// that only its owner may read, watched by passwordExposed(), and taken out of the addresses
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
      settings.setValue(c.key, value);
      settings.sync();
      EXPECT_FALSE(settings.passwordExposed());
    }
    EXPECT_EQ((QFile::permissions(path) & others) == QFile::Permissions(), c.secret);
    const QByteArray text = ReadFile(path);
    EXPECT_EQ(text.contains("\n" + c.key.toUtf8() + "=" + value.toUtf8() + "\n"), c.secret) << text.toStdString();
    EXPECT_EQ(Settings::KnownKeys().contains(c.key), c.secret);
    EXPECT_EQ(Settings(path).unknownKeys().contains(c.key), !c.secret);
    if (!c.secret) continue;
    EXPECT_EQ(Settings(path).value(c.key).toString(), value);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    EXPECT_TRUE(Settings(path).passwordExposed());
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
  EXPECT_EQ(file.unknown({"source", "volume", "window/pos"}), (QStringList{"sorce", "window/size", "Colours/x"}));
}
