#pragma once

#include "PathList.h"

class FolderWatch;

#include <atomic>
#include <string>
#include <string_view>

// Walks a folder and everything below it for audio files. Hidden entries are skipped;
// symbolic links are followed, each folder visited once, so a link loop ends the walk of
// that branch. Only names are looked at: no file is opened.
class FolderScanner {
 public:
  // `cancel` is polled between entries; once it is true the walk stops and returns what
  // it has found so far.
  explicit FolderScanner(const std::atomic<bool>& cancel) : cancel_(cancel) {}

  // The audio files under `root` (an absolute path), as paths relative to it. Empty when
  // the folder is missing or unreadable. Each folder is added to `watch`, when given, before
  // it is read: a change made while the scan runs is not missed.
  PathList Scan(const std::string& root, FolderWatch* watch = nullptr) const;

  // Whether a file name ends in one of the audio extensions, in any letter case.
  static bool IsAudioName(std::string_view name);

 private:
  const std::atomic<bool>& cancel_;
};
