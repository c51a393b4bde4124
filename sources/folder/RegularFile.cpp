#include "RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

QString NotRegular() { return QStringLiteral("not a regular file"); }

}  // namespace

std::optional<RegularFile> RegularFile::Open(const std::string& path, QString* why) {
  const auto fail = [why](const QString& reason) -> std::optional<RegularFile> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  // A look first, so that a device is not even opened (opening some has effects)...
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return fail(qt_error_string(errno));
  if (!S_ISREG(info.st_mode)) return fail(NotRegular());
  // ...and the check that counts, on what was opened: the name may have changed since.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.Valid()) return fail(qt_error_string(errno));
  if (fstat(fd.Get(), &info) != 0) return fail(qt_error_string(errno));
  if (!S_ISREG(info.st_mode)) return fail(NotRegular());
  return RegularFile(std::move(fd), static_cast<qint64>(info.st_size));
}

QByteArray RegularFile::ReadStart(qint64 limit) const {
  QByteArray bytes(std::clamp<qint64>(limit, 0, size_), Qt::Uninitialized);
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(fd_.Get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done),
                              static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {};
    if (got == 0) break;  // the file shrank meanwhile
    done += got;
  }
  bytes.truncate(done);
  return bytes;
}
