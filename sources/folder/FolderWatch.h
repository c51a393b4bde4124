#pragma once

#include "UniqueFd.h"

#include <string>

// Whether anything changed in a set of folders since each was added: an entry made, moved
// in or out, removed or written, a folder's permissions changed, the folder itself moved,
// removed or unmounted (Linux inotify; nothing is read until Changed() asks). It only ever
// errs towards "changed": a folder it could not watch (no permission, the system's watches
// used up, more than `mostFolders`) makes it give up and say so from then on. Not
// thread-safe: one thread uses it.
class FolderWatch {
 public:
  // Enough for a large library's folders, and far below the system's usual limit of watches.
  static constexpr int kMostFolders = 4096;

  explicit FolderWatch(int mostFolders = kMostFolders);
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches `folder` (an absolute path; a link is followed) from now on.
  void Add(const std::string& folder);
  // True once anything changed in a watched folder, or when the watch gave up.
  bool Changed();
  bool GaveUp() const { return gaveUp_; }

 private:
  UniqueFd fd_;
  int mostFolders_;
  int folders_ = 0;
  bool gaveUp_ = false;
  bool changed_ = false;
};
