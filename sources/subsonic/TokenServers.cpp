/*
 * Keeps a set of server identities in a small text file, backed by a set in memory for each path.
 * Knows() asks the memory first and the file second; Remember() adds to the memory, rereads the
 * file, then replaces it whole with the longer list. Both work under one mutex shared by all
 * objects of the process, so a reread and its rewrite are not mixed with another object's.
 */
#include "TokenServers.h"

#include "SourceLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QHash>
#include <QSet>
#include <QUrl>

namespace {

constexpr qint64 kMaxFileBytes = 256 * 1024;
const QByteArray kHeader = "# tunewisp: Subsonic servers that took a token (never sent the password itself)";

QMutex& Lock() {
  static QMutex mutex;
  return mutex;
}

// This run's memory of each file, for when the file is of no help.
QSet<QString>& RunMemory(const QString& path) {
  // The reference handed out holds only under Lock(): a new path added to the QHash may move the
  // sets.
  static QHash<QString, QSet<QString>> servers;
  return servers[path];
}

}  // namespace

QString TokenServers::DefaultPath() {
  QString base = qEnvironmentVariable("XDG_STATE_HOME");
  // A relative XDG_STATE_HOME is invalid and is ignored, as the base directory rules say.
  if (base.isEmpty() || QDir::isRelativePath(base)) base = QDir::homePath() + QStringLiteral("/.local/state");
  return base + QStringLiteral("/tunewisp/token-servers");
}

TokenServers::TokenServers(QString path) : path_(std::move(path)) {}

bool TokenServers::Read(QStringList* servers) const {
  servers->clear();
  // A file that does not exist yet counts as an empty list, so the first Remember() can go on to
  // create it.
  if (path_.isEmpty() || !QFileInfo::exists(path_)) return true;
  QFile file(path_);
  const QFileInfo info(path_);
  if (!info.isFile() || info.size() > kMaxFileBytes || !file.open(QIODevice::ReadOnly)) {
    qCWarning(lcSource).noquote() << "Cannot read" << path_ << "as a list of servers; left as it is";
    return false;
  }
  // One byte more than allowed is asked for, which shows a file that grew after the size check.
  const QByteArray content = file.read(kMaxFileBytes + 1);
  if (content.size() > kMaxFileBytes) return false;
  for (const QByteArray& line : content.split('\n'))
    if (!line.isEmpty() && !line.startsWith('#')) servers->append(QString::fromUtf8(QByteArray::fromPercentEncoding(line)));
  return true;
}

bool TokenServers::Knows(const QString& server) const {
  if (path_.isEmpty()) return false;
  QMutexLocker lock(&Lock());
  if (RunMemory(path_).contains(server)) return true;
  QStringList servers;
  Read(&servers);
  return servers.contains(server);
}

void TokenServers::Remember(const QString& server) {
  if (path_.isEmpty()) return;
  QMutexLocker lock(&Lock());
  // Done before any file work, so the server is known for this run even when a step below gives
  // up.
  RunMemory(path_).insert(server);
  QStringList servers;
  // A file that is not ours is never overwritten.
  if (!Read(&servers) || servers.contains(server)) return;
  // New entries go to the end, so the front is the oldest: a 501st entry pushes out the first.
  servers.append(server);
  while (servers.size() > MaxServers) servers.removeFirst();

  const QFileInfo info(path_);
  const QString folder = info.absolutePath();
  if (!QDir().mkpath(folder)) {
    qCWarning(lcSource).noquote() << "Cannot make" << folder << "to remember a server";
    return;
  }
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) {
    qCWarning(lcSource).noquote() << "Cannot write" << path_ << ":" << file.errorString();
    return;
  }
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  file.write(kHeader + '\n');
  // Encoded, so that no name can break the one-a-line form.
  for (const QString& line : servers) file.write(QUrl::toPercentEncoding(line, ":/#@[]") + '\n');
  // QSaveFile remembers a failed write, so commit() reports those above too and leaves the old
  // file in place.
  if (!file.commit()) qCWarning(lcSource).noquote() << "Cannot write" << path_ << ":" << file.errorString();
}
