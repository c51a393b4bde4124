#pragma once

#include "SongGain.h"
#include "StreamQuality.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>
#include <string>

// One song as a source hands it to the window.
struct Track {
  std::string name;    // UTF-8
  std::string artist;  // UTF-8, may be empty
  std::string album;   // UTF-8, may be empty
  std::string genre;   // UTF-8, may be empty; a song of several genres lists them joined by "; "
  int year = 0;        // the year of the recording, 0 when unknown

  // Where the player opens the song: an http or https address, or, for a song of the
  // music folder, the absolute path of its file (local == true). Only the folder source
  // and a server's offline cache (a path the program made itself) set local; text that
  // came from the network never does.
  std::string media;
  bool local = false;
  // What `media` asks the server to stream, for a source whose addresses say it (a Subsonic
  // server's); none for the others.
  std::optional<StreamQuality> quality;
  // Played from the offline cache because its server cannot be reached: the title says so.
  bool offline = false;

  // What the window draws for this song: the previous song's picture left as it is (the
  // web lookup's rule after a failed lookup), the placeholder, or the picture. A source
  // hands the picture over encoded, in `coverBytes`; the song finder decodes it on its
  // worker into `coverImage` (and lets go of the bytes), so that the window only draws it.
  enum class Cover { Keep, Placeholder, Picture };
  Cover cover = Cover::Placeholder;
  QByteArray coverBytes;
  QImage coverImage;
  // What a picture that cannot be used (refused or undecodable) becomes: the placeholder,
  // or, for the web lookup, nothing drawn over the current picture.
  bool placeholderForUnusableCover = true;

  // The address that may be shown or published for the song (MPRIS xesam:url), or empty
  // when the media address must not leave the program (it carries credentials).
  std::string publicUrl;

  // The cover picture's public address (MPRIS mpris:artUrl, without the web lookup's size
  // suffix), or empty when the cover has none that may leave the program.
  std::string coverUrl;

  // The source's own identity of the song (a server's song id, a file's path), for what the
  // source does when the song starts and ends.
  std::string id;

  // The source's Identity(): with `id`, the song's key in the listener's database.
  std::string source;

  // The listener's choices for this song, as the source or the database knows them.
  bool loved = false;
  bool banned = false;

  // The loudness the server measured, for a stream that carries no gain tags of its own.
  SongGain gain;
};

// The result of asking a source for its next song.
struct NextTrack {
  bool found = false;
  Track track;
  // When nothing was found: one line for the title that says why, already translated
  // (QCoreApplication::translate("SongSource", ...)), e.g.
  // "No songs: cannot reach 127.0.0.1:8517 (connection refused)". Never holds a secret.
  QString reason;
  // The song was found close to a seed (SongSource::CloseTo), for a run of "More like this".
  bool close = false;
};
