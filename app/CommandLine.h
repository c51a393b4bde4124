#pragma once

#include "SourceSpec.h"

#include <QString>
#include <QStringList>

#include <optional>

class Settings;

// What the command line and the settings file decide before anything is shown.
struct StartOptions {
  // Set when the program is to end at once with this exit code (after --help, --version
  // or a bad command line), printing `out` on stdout and `err` on stderr.
  std::optional<int> exitCode;
  QString out;
  QString err;
  // --forget-learned: the listener's database is to forget what the stream learned, and the
  // program to end.
  bool forgetLearned = false;
  // The source to play from: --source, else the settings file's "source", else the build's
  // default.
  SourceSpec source;
  // Where the source came from.
  enum class Origin { CommandLine, Settings, Default };
  Origin origin = Origin::Default;
  // Set when the settings file's source cannot be used: why, in words for the window's
  // title. The program then starts with no source and asks for one.
  QString settingsProblem;

  // Whether the sources window is offered when nothing plays: only where neither the
  // command line nor the settings chose, and the build's own choice is the music folder
  // (an installed package; a build that plays a web service has nothing to set up).
  bool OfferSources() const { return origin == Origin::Default && source.kind == SourceSpec::Kind::Folder; }
};

// Reads `arguments` (argv, the program's name first) with the settings over the built-in
// `defaultSource`. Needs no application object and no display.
StartOptions ParseCommandLine(const QStringList& arguments, const Settings& settings,
                              const QString& defaultSource);

// The user's music folder: XDG_MUSIC_DIR as xdg-user-dirs names it, else ~/Music. A folder
// named as the home folder itself is how xdg-user-dirs turns one off, so that is ~/Music
// too (never the whole home scanned for songs).
QString MusicFolder();

// The build's default source: TUNEWISP_DEFAULT_SOURCE, where "@music" stands for the
// user's music folder, or the built-in web service when that is empty.
QString BuiltInSource();

// What --source takes: every kind of source by its address form, in the order of
// SourceKinds().
QString SourceOptionHelp();

// The --help line that names the default source: `configured` is the build's
// TUNEWISP_DEFAULT_SOURCE, `resolved` the source it stands for on this machine.
QString DefaultSourceHelp(const QString& configured, const QString& resolved);

// `arguments` as the program already running is to read them: a music folder named by
// --source becomes the absolute path this start understood ("." and "~" are this start's,
// not the running program's).
QStringList HandOverArguments(const QStringList& arguments, const StartOptions& options);

// What a start that handed its command line over tells the user on stderr, or empty: a
// password or API key in its environment is not handed over (the running program keeps its own).
QString HandOverNote(const QStringList& arguments, const StartOptions& options);
