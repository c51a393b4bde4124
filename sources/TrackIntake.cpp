#include "TrackIntake.h"

#include "CoverImage.h"

std::string CutText(const std::string& Utf8, std::size_t Characters) {
  const std::size_t byteBound = Characters * 4;
  std::size_t seen = 0;
  std::size_t at = 0;
  for (; at < Utf8.size(); ++at) {
    const auto byte = static_cast<unsigned char>(Utf8[at]);
    const bool continuation = (byte & 0xc0) == 0x80;
    // A continuation byte belongs to the character before it; any other byte starts one.
    if (!continuation && seen++ == Characters) break;
    if (at == byteBound) {
      // Only invalid text gets here: step back to the start of the character cut through.
      while (at > 0 && (static_cast<unsigned char>(Utf8[at]) & 0xc0) == 0x80) --at;
      break;
    }
  }
  return at < Utf8.size() ? Utf8.substr(0, at) : Utf8;
}

void TakeIn(Track& Song, const QSize& CoverFit) {
  Song.name = CutText(Song.name);
  Song.artist = CutText(Song.artist);
  Song.album = CutText(Song.album);
  Song.genre = CutText(Song.genre);
  if (Song.cover != Track::Cover::Picture) {
    Song.coverBytes.clear();
    return;
  }
  if (Song.coverImage.isNull()) Song.coverImage = DecodeCover(Song.coverBytes, CoverFit);
  Song.coverBytes.clear();
  if (Song.coverImage.isNull() && Song.placeholderForUnusableCover) Song.cover = Track::Cover::Placeholder;
}
