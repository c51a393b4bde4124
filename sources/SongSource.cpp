/*
 * Builds two ready answers for sources: a track replayed as kept, and the reason given when only
 * banned songs came.
 */
#include "SongSource.h"

#include <QCoreApplication>

// Anchors the interface's virtual table in one object file.
SongSource::~SongSource() = default;

NextTrack SongSource::AsItWas(const Track& track) {
  NextTrack next;
  next.found = true;
  next.track = track;
  // Only the copy loses its cover; the caller's track is untouched.
  next.track.cover = Track::Cover::Placeholder;
  next.track.coverBytes.clear();
  return next;
}

QString SongSource::AllBanned() {
  return QCoreApplication::translate("SongSource", "No songs: every song offered is one you never want to hear again");
}
