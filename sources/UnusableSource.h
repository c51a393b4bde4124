#pragma once

#include "SongSource.h"

#include <QString>

// Stands in for a source that cannot be used (a mistake in the settings file): it finds no
// songs, and every answer says why, so that the window shows it until a source is chosen.
class UnusableSource : public SongSource {
 public:
  explicit UnusableSource(QString reason) : reason_(std::move(reason)) {}

  NextTrack Next() override;

 private:
  QString reason_;
};
