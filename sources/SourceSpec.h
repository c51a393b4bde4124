#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where the user asked songs to come from, as given on the command line or in the settings
// file, understood but not yet reached.
struct SourceSpec {
  enum class Kind { Web, Folder, Subsonic };
  Kind kind = Kind::Web;
  QString text;  // as the user wrote it
  // Web: the lookup endpoint. Subsonic: http(s)://HOST[:PORT][/PATH], without the user.
  QUrl address;
  // Folder: an absolute path, "~" expanded and a file:/// URL converted.
  QString path;
  // Subsonic: the user name; empty: the server is signed in to by API key.
  QString user;
};

// Understands a source, by the kind of source its scheme names (SourceKinds):
//   http://… or https://…                     a web lookup service (its endpoint)
//   /a/path, ~/Music, ./rel, file:///a/path   a music folder (need not exist yet)
//   subsonic+http(s)://USER@HOST[:PORT][/PATH] a Subsonic-compatible server (without USER@: by API key)
// Anything else (another scheme such as ftp://, a malformed address) gives no value and,
// when `error` is given, one line that says why.
std::optional<SourceSpec> ParseSource(const QString& text, QString* error = nullptr);
