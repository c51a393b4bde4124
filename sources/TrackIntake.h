#pragma once

#include "Track.h"

#include <QSize>

#include <cstddef>
#include <string>

// The most characters of a title, artist or album kept: text from a server or a file's
// tags can be megabytes long, and the window, the tray and MPRIS all show it.
inline constexpr std::size_t kLongestTrackText = 1024;

// `Utf8` cut after `Characters` characters, never inside one. Bytes that are not valid UTF-8
// count a character each, and no more than four bytes per character are kept.
std::string CutText(const std::string& Utf8, std::size_t Characters = kLongestTrackText);

// What is done to every song a source hands over before the window sees it: its texts cut
// to kLongestTrackText characters, its cover decoded (scaled to fit within CoverFit, see
// DecodeCover). A picture that cannot be used becomes the placeholder, or nothing drawn when
// the track says so. Slow: runs on the finder's worker.
void TakeIn(Track& Song, const QSize& CoverFit);
