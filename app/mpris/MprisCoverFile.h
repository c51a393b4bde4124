#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The current cover as a PNG file that the desktop's media widgets can load: they take
// only local pictures (GNOME's widget loads no remote art, and an address may carry
// credentials). The file lies in $XDG_RUNTIME_DIR/tunewisp/ and gets a new name for each
// picture, since widgets keep a picture by its address; the previous file is removed, and
// the folder goes with the last file. Covers that a program which was killed left behind
// are removed at the first write.
//
// The folder is the user's alone (mode 0700): one that is a symbolic link, not a folder or
// another user's is not used, and then there is no cover file. Files are only ever created
// anew in it, never written through a link, and only the files this object made are removed.
class MprisCoverFile {
 public:
  // The folder under the user's runtime directory; empty when there is none.
  static QString DefaultFolder();

  explicit MprisCoverFile(QString folder = DefaultFolder());
  ~MprisCoverFile();
  MprisCoverFile(const MprisCoverFile&) = delete;
  MprisCoverFile& operator=(const MprisCoverFile&) = delete;

  // Writes `image` as the current cover, in place of the previous one. On failure (logged)
  // there is no current cover.
  void Write(const QImage& image);
  // Removes the current cover.
  void Clear();

  // The file:// address of the current cover, or empty.
  QString Url() const;
  QString Path() const { return path_; }

 private:
  // Makes a new file named for the next serial in `folder` holding `png`; its name, or empty.
  QByteArray Create(const UniqueFd& folder, const QByteArray& png);

  QString folder_;
  QString path_;
  UniqueFd folderFd_;  // the folder the current cover is in, while there is one
  QByteArray name_;    // the current cover's name in it
  int serial_ = 0;
};
