/*
 * Works out from the arguments, the settings and a default what a start is to do, and returns it
 * as a StartOptions instead of printing or ending the program. A bad command line is reported
 * first; then help, version and forgetting are looked at in that order, each returning before a
 * source is read. Only after them are stray arguments refused and the source chosen and parsed.
 * The hand-over functions take that result together with the same arguments, to prepare them for a
 * program that is already running.
 */
#include "CommandLine.h"

#include "Redact.h"
#include "Settings.h"
#include "SingleInstance.h"
#include "SourceKinds.h"
#include "untMusic.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#ifndef TUNEWISP_DEFAULT_SOURCE
#define TUNEWISP_DEFAULT_SOURCE ""
#endif

namespace {

// Only builds the value; the caller has to print the texts and end the program.
StartOptions Exit(int code, const QString& out, const QString& err) {
  StartOptions options;
  options.exitCode = code;
  options.out = out;
  options.err = err;
  return options;
}

}  // namespace

QString MusicFolder() {
  const QString home = QDir::homePath();
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  // Compared as directories rather than as text, so a home folder written with a trailing slash is
  // still recognised.
  if (music.isEmpty() || QDir(music) == QDir(home)) return QDir(home).filePath(QStringLiteral("Music"));
  return music;
}

QString BuiltInSource() {
  const QString configured = QStringLiteral(TUNEWISP_DEFAULT_SOURCE);
  if (configured == QLatin1String("@music")) {
    return MusicFolder();
  } else if (!configured.isEmpty()) {
    return configured;
  }
  return QString::fromStdString(Song::ServiceEndpoint());
}

QString SourceOptionHelp() {
  QStringList forms;
  for (const SourceKind& row : SourceKinds()) forms.append(row.TranslatedAddressForm());
  // value(0) gives an empty string for an empty list, where an index would be out of range.
  QString list = forms.value(0);
  for (qsizetype i = 1; i < forms.size(); ++i) {
    // The last form is joined with "or", the ones before it with a comma. For forms A, B and C the
    // list grows from "A" to "A, B" and then "A, B or C".
    const QString join = i + 1 == forms.size() ? QCoreApplication::translate("CommandLine", "%1 or %2")
                                               : QCoreApplication::translate("CommandLine", "%1, %2");
    // Both texts go in with one call, so a percent sign and digit inside the list are not taken
    // for a placeholder.
    list = join.arg(list, forms[i]);
  }
  return QCoreApplication::translate("CommandLine", "Where songs come from, for this run only: %1.").arg(list);
}

QString DefaultSourceHelp(const QString& configured, const QString& resolved) {
  QString what;
  // Both must hold: when the caller resolved to some other source, the text below describes that
  // one instead of the music folder.
  if (configured == QLatin1String("@music") && resolved == MusicFolder()) {
    // QStandardPaths reads XDG_MUSIC_DIR from the file xdg-user-dirs writes, not from the
    // environment.
    const QString userDirs =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/user-dirs.dirs");
    what = QCoreApplication::translate("CommandLine",
                                       "your music folder, %1 (XDG_MUSIC_DIR as %2 names it, else ~/Music)")
               .arg(resolved, userDirs);
  } else {
    // Parsed only to choose the wording. Text that does not parse is no error here and is printed
    // by the last branch, as are the kinds without a phrase of their own.
    const std::optional<SourceSpec> spec = ParseSource(resolved);
    if (spec && spec->kind == SourceSpec::Kind::Web) {
      what = QCoreApplication::translate("CommandLine", "the web song service %1").arg(Redacted(resolved));
    } else if (spec && spec->kind == SourceSpec::Kind::Folder) {
      what = QCoreApplication::translate("CommandLine", "the music folder %1").arg(spec->path);
    } else {
      what = Redacted(resolved);
    }
  }
  return QCoreApplication::translate("CommandLine", "Default source, when neither --source nor the settings file names one: %1.\n")
      .arg(what);
}

StartOptions ParseCommandLine(const QStringList& arguments, const Settings& settings,
                              const QString& defaultSource) {
  const QString program = QStringLiteral("tunewisp");
  QCommandLineParser parser;
  parser.setApplicationDescription(QCoreApplication::translate("CommandLine", "Plays an endless run of random songs in a small window."));
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QCoreApplication::translate("CommandLine", "Shows this help and ends."));
  const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                   QCoreApplication::translate("CommandLine", "Shows the program's version and ends."));
  const QCommandLineOption source(
      QStringLiteral("source"),
      SourceOptionHelp(),
      QCoreApplication::translate("CommandLine", "SOURCE"));
  const QCommandLineOption forget(
      QStringLiteral("forget-learned"),
      QCoreApplication::translate("CommandLine",
                                  "Forgets what the stream learned from skipped songs (loves and bans stay) and ends."));
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(source);
  parser.addOption(forget);

  // parse() leaves a failure to this function, where process() would print the message and end the
  // program itself.
  if (!parser.parse(arguments)) {
    QString why = parser.errorText();
    // The message is continued with a bracket, so its full stop has to go.
    if (why.endsWith(QLatin1Char('.'))) why.chop(1);
    return Exit(2, {}, QStringLiteral("%1: %2 (see %1 --help)\n").arg(program, why));
  }
  if (parser.isSet(help)) {
    // The parser's own help names the program by the application object, which does not
    // exist yet: give the usage line here.
    QString text = parser.helpText();
    // Only the first line is replaced. The newline found here is kept with the rest, so the new
    // usage line needs none.
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    text = QStringLiteral("Usage: %1 [options]").arg(program) + text.mid(firstLineEnd);
    text += QCoreApplication::translate("CommandLine", "\nSettings file: %1 (key \"source\").\n").arg(settings.Path());
    text += QCoreApplication::translate("CommandLine",
                                        "Its keys \"genre\" (several separated by ;), \"from-year\" and \"to-year\" keep a "
                                        "music folder or a Subsonic server to those genres and years.\n");
    text += QCoreApplication::translate("CommandLine",
                                        "A Subsonic server named without USER@ (subsonic+https://HOST) is signed in to "
                                        "by API key.\nTUNEWISP_PASSWORD, TUNEWISP_API_KEY: the password or the key "
                                        "of the server this run starts with.\n");
    // The build's raw setting goes along with the resolved source, since "@music" can no longer be
    // told from a folder once it is resolved.
    text += DefaultSourceHelp(QStringLiteral(TUNEWISP_DEFAULT_SOURCE), defaultSource);
    return Exit(0, text, {});
  }
  if (parser.isSet(version)) {
    return Exit(0, QStringLiteral("%1 %2\n").arg(program, QCoreApplication::applicationVersion()), {});
  }
  // Returns before any source is read, so an unusable source in the settings cannot stop the
  // forgetting. exitCode stays unset: the caller has to look at forgetLearned itself.
  if (parser.isSet(forget)) {
    StartOptions options;
    options.forgetLearned = true;
    return options;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return Exit(2, {}, QCoreApplication::translate("CommandLine", "%1: unexpected argument \"%2\" (see %1 --help)\n")
                           .arg(program, parser.positionalArguments().first()));
  }

  QString text = defaultSource;
  // Names the place the text came from, for the error messages. It stays empty for the default and
  // is filled in only when that fails.
  QString from;
  bool fromSettings = false;
  if (parser.isSet(source)) {
    text = parser.value(source);
    from = QStringLiteral("--source");
  } else if (settings.Contains(QStringLiteral("source"))) {
    // The key's presence decides, not its value: a blank one is still handed to ParseSource and
    // does not fall back to the default.
    text = settings.Value(QStringLiteral("source")).toString();
    from = QCoreApplication::translate("CommandLine", "the settings file %1").arg(settings.Path());
    fromSettings = true;
  }
  QString error;
  const std::optional<SourceSpec> spec = ParseSource(text, &error);
  StartOptions options;
  // Recorded even when the settings' source turns out unusable, so OfferSources() is false for
  // that start.
  options.origin = parser.isSet(source) ? StartOptions::Origin::CommandLine
                   : fromSettings       ? StartOptions::Origin::Settings
                                        : StartOptions::Origin::Default;
  if (spec) {
    options.source = *spec;
  } else if (fromSettings) {
    // Started from a desktop's menu nobody would read stderr: the window says it.
    options.settingsProblem = QCoreApplication::translate("CommandLine", "Settings: cannot use source \"%1\": %2")
                                  .arg(Redacted(text.trimmed()), error);
    // Here err is set while exitCode is not, so the caller has to print it for a start that goes
    // on. An unusable source from the command line or the default ends with code 2 instead.
    options.err = QCoreApplication::translate("CommandLine", "%1: cannot use the source from %2: %3\n").arg(program, from, error);
  } else {
    if (from.isEmpty()) from = QCoreApplication::translate("CommandLine", "the built-in default");
    return Exit(2, {}, QCoreApplication::translate("CommandLine", "%1: cannot use the source from %2: %3\n").arg(program, from, error));
  }
  return options;
}

QStringList HandOverArguments(const QStringList& arguments, const StartOptions& options) {
  // Only a local path depends on the folder and user of this start; other sources mean the same to
  // both programs.
  if (!SourceKindOf(options.source.kind).localPath) return arguments;
  const QString option = QStringLiteral("--source");
  QStringList handed = arguments;
  // Starts at 1 because the first argument is the program's name.
  for (qsizetype i = 1; i < handed.size(); ++i) {
    if (handed[i] == option && i + 1 < handed.size()) {
      // Steps onto the value as well, so that it is not examined as an option in the next round.
      // This is the spelling with two arguments; the branch below takes the one joined by an
      // equals sign.
      handed[++i] = options.source.path;
    } else if (handed[i].startsWith(option + QLatin1Char('='))) {
      // A repeated --source gets the same path everywhere. That changes nothing, as the parser's
      // value() had already taken the last one.
      handed[i] = option + QLatin1Char('=') + options.source.path;
    }
  }
  return handed;
}

QString HandOverNote(const QStringList& arguments, const StartOptions& options) {
  // A server named without a user is signed in to by API key, so an empty user picks that
  // variable.
  const char* const variable = options.source.user.isEmpty() ? "TUNEWISP_API_KEY" : "TUNEWISP_PASSWORD";
  // There is something to tell only when the source takes a password, the arguments themselves
  // name a source and the variable is set. A source from the settings file gives no note.
  if (!SourceKindOf(options.source.kind).takesPassword || !SingleInstance::SourceOf(arguments) ||
      !qEnvironmentVariableIsSet(variable))
    return {};
  return QCoreApplication::translate("CommandLine",
                                     "tunewisp: the program already running takes the source with its own "
                                     "password or key; %1 of this start is not passed on to it\n")
      .arg(QLatin1String(variable));
}
