#include "FolderWatch.h"

#include "SourceLog.h"

#include <QFile>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace {
constexpr std::uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}

FolderWatch::FolderWatch(int mostFolders)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), mostFolders_(mostFolders) {
  if (!fd_.valid()) {
    qCDebug(lcSource).noquote() << "cannot watch folders:" << qt_error_string(errno);
    gaveUp_ = true;
  }
}

void FolderWatch::Add(const std::string& folder) {
  if (gaveUp_) return;
  if (folders_ >= mostFolders_) {
    qCDebug(lcSource) << "more than" << mostFolders_ << "folders: they are scanned again instead of watched";
    gaveUp_ = true;
    return;
  }
  if (inotify_add_watch(fd_.get(), folder.c_str(), kEvents) < 0) {
    qCDebug(lcSource).noquote() << QStringLiteral("cannot watch the folder %1: %2; it is scanned again instead")
                                       .arg(QFile::decodeName(folder.c_str()), qt_error_string(errno));
    gaveUp_ = true;
    return;
  }
  ++folders_;
}

bool FolderWatch::Changed() {
  if (gaveUp_) return true;
  // Any event counts, the queue's overflow and a watch's end (IN_IGNORED) too; what each
  // says does not matter, so the events are only drained.
  alignas(inotify_event) std::array<char, 4096> events;
  for (;;) {
    const ssize_t got = read(fd_.get(), events.data(), events.size());
    if (got > 0) {
      changed_ = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {
      qCDebug(lcSource).noquote() << "cannot read the folder watch:" << qt_error_string(errno);
      gaveUp_ = true;
    }
    break;
  }
  return changed_ || gaveUp_;
}
