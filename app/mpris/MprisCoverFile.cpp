#include "MprisCoverFile.h"

#include "DesktopLog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Opens `folder` as the user's private folder, made with mode 0700 when missing. Invalid,
// with the reason in `why`, when it is a symbolic link, not a folder or another user's.
UniqueFd OpenPrivateFolder(const QString& folder, QString* why) {
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST) {
    *why = ErrorText(errno);
    return {};
  }
  UniqueFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) {
    const int error = errno;
    *why = error == ELOOP || error == ENOTDIR ? QStringLiteral("it is a symbolic link or not a folder")
                                               : ErrorText(error);
    return {};
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) {
    *why = ErrorText(errno);
    return {};
  }
  if (status.st_uid != ::geteuid()) {
    *why = QStringLiteral("it belongs to another user");
    return {};
  }
  // One made by an older version with the umask's mode: the user's own, made private.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(fd.Get(), S_IRWXU) != 0) {
    *why = QStringLiteral("others may read it and its mode cannot be changed: ") + ErrorText(errno);
    return {};
  }
  return fd;
}

// Removes the covers of programs that ended without removing theirs (killed, crashed):
// files of this program's naming whose process is gone, in the checked folder only.
void RemoveLeftovers(const UniqueFd& folder) {
  // The listing takes a descriptor of its own, closed with it.
  UniqueFd copy(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) return;
  const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy.Get()));
  if (!dir) return;
  copy.Release();  // the listing owns it now
  static const QRegularExpression pattern(QStringLiteral("^cover-(\\d+)-\\d+\\.png$"));
  while (const dirent* entry = ::readdir(dir.get())) {
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(entry->d_name));
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 pid = match.captured(1).toLongLong(&ok);
    if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid()) continue;
    struct stat status {};
    if (::fstatat(folder.Get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
      continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlinkat(folder.Get(), entry->d_name, 0);
  }
}

bool WriteAll(int fd, const QByteArray& data) {
  for (qsizetype written = 0; written < data.size();) {
    const ssize_t n = ::write(fd, data.constData() + written, static_cast<std::size_t>(data.size() - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += n;
  }
  return true;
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
  if (!folderFd_.Valid()) return;
  // Through the folder it was made in, whatever the folder's name leads to by now.
  if (::unlinkat(folderFd_.Get(), name_.constData(), 0) != 0 && errno != ENOENT)
    qCWarning(lcDesktop) << "cannot remove the cover file" << path_ << ":" << ErrorText(errno);
  folderFd_.Reset();
  name_.clear();
  path_.clear();
  // Only when empty: another copy of the program may keep its cover here. A link is not
  // removed by rmdir().
  ::rmdir(QFile::encodeName(folder_).constData());
}

void MprisCoverFile::Write(const QImage& image) {
  Clear();
  if (folder_.isEmpty() || image.isNull()) return;
  QString why;
  UniqueFd folder = OpenPrivateFolder(folder_, &why);
  if (!folder.Valid()) {
    qCWarning(lcDesktop).noquote() << "no cover file for the desktop's media controls: cannot use the folder"
                                   << folder_ << "(" + why + ")";
    return;
  }
  if (serial_ == 0) RemoveLeftovers(folder);
  // The runtime directory is in memory: a 120 x 120 picture takes well under a
  // millisecond to encode and write.
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    qCWarning(lcDesktop) << "cannot encode the cover as PNG";
    return;
  }
  QByteArray name = Create(folder, png);
  if (name.isEmpty()) {
    ::rmdir(QFile::encodeName(folder_).constData());
    return;
  }
  name_ = std::move(name);
  folderFd_ = std::move(folder);
  path_ = folder_ + QLatin1Char('/') + QFile::decodeName(name_);
}

QByteArray MprisCoverFile::Create(const UniqueFd& folder, const QByteArray& png) {
  // A name that is taken (by a link someone made, say) is skipped, never written through.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const QByteArray name = QStringLiteral("cover-%1-%2.png")
                                .arg(QCoreApplication::applicationPid())
                                .arg(++serial_)
                                .toLatin1();
    const UniqueFd file(::openat(folder.Get(), name.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!file.Valid() && errno == EEXIST) continue;
    if (!file.Valid()) {
      qCWarning(lcDesktop) << "cannot make the cover file" << name << "in" << folder_ << ":" << ErrorText(errno);
      return {};
    }
    if (!WriteAll(file.Get(), png)) {
      qCWarning(lcDesktop) << "cannot write the cover file" << name << "in" << folder_ << ":" << ErrorText(errno);
      ::unlinkat(folder.Get(), name.constData(), 0);
      return {};
    }
    return name;
  }
  qCWarning(lcDesktop) << "no cover file: the names for it in" << folder_ << "are taken";
  return {};
}

QString MprisCoverFile::Url() const {
  return path_.isEmpty() ? QString() : QUrl::fromLocalFile(path_).toString();
}
