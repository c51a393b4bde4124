#pragma once

#include "SongSource.h"
#include "SourceSpec.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// What a source is made with besides its SourceSpec: a Subsonic server's password
// (SubsonicPassword) and the settings file's allow-plain-password.
struct SourceMaking {
  QString password;
  bool allowPlainPassword = false;
};

// One kind of source: how the command line and the settings file name it, how its address
// is understood, how it is made, and which of its settings and address parameters carry
// secrets. A new kind of source is its class plus one row of SourceKinds().
struct SourceKind {
  SourceSpec::Kind kind;
  // The kind in a word ("web", "folder", "subsonic"), as the source's Identity() begins.
  QString name;
  // The schemes that name it, in lower case and without the colon; an empty one stands for
  // text with no scheme at all (a path).
  QStringList schemes;
  // What its addresses look like, as the command line's help names them ("a music folder
  // (~/Music, /srv/music, file:///…)"): a text of the context "SourceKinds" for
  // QCoreApplication::translate(), marked with QT_TRANSLATE_NOOP.
  const char* addressForm;
  // Understands `text` (trimmed; `given` is as the user wrote it) whose scheme is `scheme`
  // (lower case, empty for none): a value, or none and one line in `error` that says why.
  std::optional<SourceSpec> (*parse)(const QString& given, const QString& text, const QString& scheme,
                                     QString* error);
  // Makes the source; no value when it cannot.
  std::unique_ptr<SongSource> (*make)(const SourceSpec& spec, const SourceMaking& making);
  // Keys of [General] in the settings file that hold this kind's secrets: the program gives
  // them to Settings at its start (SecretSettings()), which keeps them as typed, in a file
  // readable by its owner only (SourceKindsTest checks it for every row).
  QStringList secretSettings;
  // Query parameters of its addresses whose values carry credentials: every text logged or
  // shown has them taken out (Redacted()).
  QStringList secretParameters;
  // The source is a path of this machine: a start that hands its command line to the
  // program already running hands it over as an absolute path.
  bool localPath = false;
  // It signs in with a password, which may also come from TUNEWISP_PASSWORD (or, for a
  // Subsonic server named without a user, an API key, from TUNEWISP_API_KEY).
  bool takesPassword = false;

  // addressForm in the language of the installed translator.
  QString TranslatedAddressForm() const;
};

// Every kind of source this build knows. The first use also adds their secret parameters
// to those that Redacted() takes out.
const std::vector<SourceKind>& SourceKinds();
// The row of `kind`; every kind has one.
const SourceKind& SourceKindOf(SourceSpec::Kind kind);
// The row whose schemes hold `scheme` (compared without case; empty for text without a
// scheme), or none.
const SourceKind* SourceKindOfScheme(const QString& scheme);
// The secret settings of every kind, each once: what the program gives Settings::SetSecretKeys.
QStringList SecretSettings();
