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
  if (!fd_.Valid()) qCDebug(lcSource).noquote() << "cannot watch folders:" << qt_error_string(errno);
}

void FolderWatch::Miss(const QString& why) {
  // Once per watch: a tree of many folders would log each of them at every walk.
  if (!missed_) qCDebug(lcSource).noquote() << why << "(they are walked again now and then instead)";
  missed_ = true;
}

void FolderWatch::Add(const std::string& folder) {
  if (!fd_.Valid()) return;
  if (folders_ >= mostFolders_) {
    Miss(QStringLiteral("more than %1 folders: the others are not watched").arg(mostFolders_));
    return;
  }
  if (inotify_add_watch(fd_.Get(), folder.c_str(), kEvents) < 0) {
    Miss(QStringLiteral("cannot watch the folder %1: %2")
             .arg(QFile::decodeName(folder.c_str()), qt_error_string(errno)));
    return;
  }
  ++folders_;
}

bool FolderWatch::Changed() {
  if (!fd_.Valid()) return false;
  // Any event counts, the queue's overflow and a watch's end (IN_IGNORED) too; what each
  // says does not matter, so the events are only drained.
  alignas(inotify_event) std::array<char, 4096> events;
  for (;;) {
    const ssize_t got = read(fd_.Get(), events.data(), events.size());
    if (got > 0) {
      changed_ = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) {
      qCDebug(lcSource).noquote() << "cannot read the folder watch:" << qt_error_string(errno);
      changed_ = true;
    }
    break;
  }
  return changed_;
}
