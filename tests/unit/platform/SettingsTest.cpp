#include "Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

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
