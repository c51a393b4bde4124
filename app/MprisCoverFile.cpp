#include "MprisCoverFile.h"

#include "DesktopLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QUrl>

#include <utility>

#include <cerrno>
#include <signal.h>

namespace {

// Removes the covers of programs that ended without removing theirs (killed, crashed).
void RemoveLeftovers(const QString& folder) {
  QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("cover-*-*.png")}, QDir::Files)) {
    bool ok = false;
    const qint64 pid = name.section(QLatin1Char('-'), 1, 1).toLongLong(&ok);
    if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dir.remove(name);
  }
}
}  // namespace

QString MprisCoverFile::DefaultFolder() {
  // Qt's own fallback when the variable is unset is a folder it makes in /tmp.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return {};
  return runtime + QStringLiteral("/tunewisp");
}

MprisCoverFile::MprisCoverFile(QString folder) : folder_(std::move(folder)) {}

MprisCoverFile::~MprisCoverFile() { Clear(); }

void MprisCoverFile::Clear() {
  if (!path_.isEmpty() && !QFile::remove(path_) && QFile::exists(path_)) {
    qCWarning(lcDesktop) << "cannot remove the cover file" << path_;
  }
  path_.clear();
  // Only when empty: another copy of the program may keep its cover here.
  if (!folder_.isEmpty()) QDir().rmdir(folder_);
}

void MprisCoverFile::Write(const QImage& image) {
  Clear();
  if (folder_.isEmpty() || image.isNull()) return;
  if (!QDir().mkpath(folder_)) {
    qCWarning(lcDesktop) << "cannot make the folder for the cover" << folder_;
    return;
  }
  if (serial_ == 0) RemoveLeftovers(folder_);
  // The runtime directory is in memory: a 120 x 120 picture takes well under a
  // millisecond to write.
  const QString path = QStringLiteral("%1/cover-%2-%3.png")
                           .arg(folder_)
                           .arg(QCoreApplication::applicationPid())
                           .arg(++serial_);
  if (!image.save(path, "PNG")) {
    qCWarning(lcDesktop) << "cannot write the cover to" << path;
    QFile::remove(path);
    QDir().rmdir(folder_);
    return;
  }
  path_ = path;
}

QString MprisCoverFile::Url() const {
  return path_.isEmpty() ? QString() : QUrl::fromLocalFile(path_).toString();
}
