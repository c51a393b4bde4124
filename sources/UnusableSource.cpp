/*
 * Answers each request with a default NextTrack, whose found stays false, plus the stored reason.
 */
#include "UnusableSource.h"

NextTrack UnusableSource::Next() {
  NextTrack next;
  next.reason = reason_;
  return next;
}
