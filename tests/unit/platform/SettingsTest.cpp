#include "Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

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
      {"a PNG", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 24)},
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
