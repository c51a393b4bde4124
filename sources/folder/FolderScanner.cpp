/*
 * Lists the audio files below a folder with a stack of pending folders instead of recursion, so
 * deep trees cost heap, not call stack. Each folder popped is read entry by entry: audio files go
 * to the result, subfolders back on the stack. Both are kept relative to the root, which is put in
 * front only to open or stat them. A folder that cannot be opened is logged and passed over, and
 * the walk goes on.
 */
#include "FolderScanner.h"

#include "FolderWatch.h"
#include "SourceLog.h"

#include <QFile>
#include <QString>

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Formats the player decodes with the plugins the package depends on.
constexpr std::array<std::string_view, 8> kAudioExtensions = {
    "mp3", "flac", "ogg", "oga", "opus", "m4a", "wav", "aac"};

// Only `a` is folded, and only its ASCII letters, so `b` must already be lower case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

bool FolderScanner::IsAudioName(std::string_view name) {
  const auto dot = name.rfind('.');
  // A name such as ".mp3" is all dot and no stem, so it does not count.
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto extension = name.substr(dot + 1);
  for (auto known : kAudioExtensions)
    if (EqualsIgnoringCase(extension, known)) return true;
  return false;
}

PathList FolderScanner::Scan(const std::string& root, FolderWatch* watch) const {
  PathList found;
  struct stat info {};
  if (stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return found;

  // Folders by device and inode: a folder reached again through a link is not walked twice.
  std::set<std::pair<dev_t, ino_t>> visited{{info.st_dev, info.st_ino}};
  // The empty string stands for the root itself.
  std::vector<std::string> pending{std::string()};
  std::string full;
  while (!pending.empty() && !cancel_.load(std::memory_order_relaxed)) {
    const std::string relative = std::move(pending.back());
    pending.pop_back();
    const std::string folder = relative.empty() ? root : root + '/' + relative;
    if (watch != nullptr) watch->Add(folder);
    DirHandle dir(opendir(folder.c_str()));
    if (!dir) {
      // Taken before the logging calls, which may overwrite errno.
      const QString why = qt_error_string(errno);
      qCWarning(lcSource).noquote()
          << QStringLiteral("cannot read the folder %1: %2")
                 .arg(QFile::decodeName(folder.c_str()), why);
      continue;
    }
    while (const dirent* entry = readdir(dir.get())) {
      // Leaves only this folder; the outer loop's condition then ends the walk.
      if (cancel_.load(std::memory_order_relaxed)) break;
      const std::string_view name = entry->d_name;
      if (name.empty() || name.front() == '.') continue;  // hidden, and "." and ".."
      const unsigned char type = entry->d_type;
      if (type == DT_REG) {
        if (!IsAudioName(name)) continue;
      } else if (type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) {
        // A folder, or a link or an entry of unknown kind that may be one: ask the file
        // system, following links.
        full.assign(folder).append(1, '/').append(name);
        if (stat(full.c_str(), &info) != 0) continue;  // a dangling link
        if (S_ISDIR(info.st_mode)) {
          // Marked when queued, not when read, so two links to one folder cannot both queue it.
          if (visited.emplace(info.st_dev, info.st_ino).second)
            pending.push_back(relative.empty() ? std::string(name)
                                               : relative + '/' + std::string(name));
          continue;
        }
        // A link is judged by its own name, not its target's: "song" pointing to "a.mp3" is left
        // out.
        if (!S_ISREG(info.st_mode) || !IsAudioName(name)) continue;
      } else {
        continue;
      }
      if (relative.empty()) {
        found.Add(name);
      } else {
        full.assign(relative).append(1, '/').append(name);
        found.Add(full);
      }
    }
  }
  found.Shrink();
  return found;
}
