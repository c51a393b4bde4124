#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <optional>
#include <string>
#include <vector>

// The music library that tools/make_library.py writes, made once per test process.
struct LibrarySong {
  QString path;                  // absolute, as library.json names it (maybe through a link)
  QString canonical;             // the file's real path
  std::string title;             // UTF-8
  std::string artist;            // UTF-8
  std::string album;             // UTF-8
  std::string genre;             // UTF-8, several joined by "; "
  int year = 0;                  // 0: none
  std::optional<QColor> colour;  // none: the placeholder
  int frequency = 0;
};

class TestLibrary {
 public:
  static const TestLibrary& Get();

  QString root;
  std::vector<LibrarySong> songs;

  const LibrarySong& Song(const QString& relative) const;
  // The song whose file `path` is, through whatever links; nullptr when none is.
  const LibrarySong* ByFile(const QString& path) const;
};

// The colour in the middle of encoded picture bytes, or none when they do not decode.
std::optional<QColor> CentreColour(const QByteArray& bytes);
// Whether two colours differ by at most `tolerance` in every channel (JPEG blurs a little).
bool Near(const QColor& a, const QColor& b, int tolerance = 24);
// A PNG of one colour.
QByteArray SolidPng(int width, int height, const QColor& colour);
// Writes `bytes` to the file at `path` (as the file system spells it), replacing it.
bool WriteFile(const QByteArray& path, const QByteArray& bytes);
// Copies a file of the library into `folder` under `name`.
bool CopySong(const LibrarySong& song, const QString& folder, const QString& name);
