// The memory of servers that took a token: kept across runs, private, never overwriting a file
// that is not its own.
#include "TokenServers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QString kServer = QStringLiteral("subsonic:https://music.example/navidrome#ann");

TEST(TokenServers, RemembersAcrossRunsInAPrivateFile) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/state/tunewisp/token-servers");
  const QString odd = QStringLiteral("subsonic:http://127.0.0.1:4040#a\nsubsonic:http://evil#b");
  {
    TokenServers servers(path);
    EXPECT_FALSE(servers.Knows(kServer));
    servers.Remember(kServer);
    servers.Remember(odd);
  }
  // A later run reads them back from the file, a name with a line break as one name.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray content = file.readAll();
  EXPECT_TRUE(content.contains("subsonic:https://music.example/navidrome#ann\n")) << content.toStdString();
  EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFileDevice::Permissions{});
  EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() &
                (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
            QFileDevice::Permissions{});
  QFile::copy(path, dir.path() + QStringLiteral("/copy"));
  TokenServers later(dir.path() + QStringLiteral("/copy"));
  EXPECT_TRUE(later.Knows(kServer));
  EXPECT_TRUE(later.Knows(odd));
  EXPECT_FALSE(later.Knows(QStringLiteral("subsonic:http://evil#b")));
  EXPECT_FALSE(TokenServers(QString()).Knows(kServer));
}

TEST(TokenServers, AFileItCannotReadIsLeftAsItIsAndTheRunStillRemembers) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/token-servers");
  const QByteArray foreign(300 * 1024, 'x');
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(foreign);
  }
  TokenServers servers(path);
  servers.Remember(kServer);
  EXPECT_TRUE(servers.Knows(kServer));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), foreign);
}

}  // namespace
