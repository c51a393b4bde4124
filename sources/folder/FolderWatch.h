#pragma once

#include "UniqueFd.h"

#include <QString>

#include <string>

// Whether anything changed in a set of folders since each was added: an entry made, moved
// in or out, removed or written, a folder's permissions changed, the folder itself moved,
// removed or unmounted (Linux inotify; nothing is read until Changed() asks). A folder it
// could not watch (no permission, the system's watches used up, more than `mostFolders`)
// leaves it incomplete: it watches the others still, and the caller looks at the rest
// itself now and then. Not thread-safe: one thread uses it.
class FolderWatch {
 public:
  // Enough for a large library's folders, and far below the system's usual limit of watches.
  static constexpr int kMostFolders = 4096;

  explicit FolderWatch(int mostFolders = kMostFolders);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches `folder` (an absolute path; a link is followed) from now on.
  void Add(const std::string& folder);
  // True once anything changed in a watched folder, or the watch could not be read (what
  // it missed is then unknown).
  bool Changed();
  // Whether every folder added is watched.
  bool Complete() const { return fd_.Valid() && !missed_; }

 private:
  // Notes that a folder is not watched; the first time, logs why.
  void Miss(const QString& why);

  UniqueFd fd_;
  int mostFolders_;
  int folders_ = 0;
  bool missed_ = false;
  bool changed_ = false;
};
