/*
 * Checks how the program's arguments, its settings file and the built-in default become
 * StartOptions, and what the help and the hand-over to a running program say. Most tests go
 * through the fixture's Parse(), which adds the program name and passes a default source. Each
 * test has its own temporary folder and settings file. The environment and the current folder
 * belong to the whole process, so tests that change them save the old state first and put it back
 * at the end.
 */
#include "CommandLine.h"
#include "Settings.h"
#include "SourceKinds.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <utility>

namespace {

// Gives each test an empty settings file path inside a folder of its own, so a value set by one
// test is not seen by the next.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    // Fixed here so that the expected output of --version does not depend on the build.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
  }
  // `arguments` comes by value, so the program name is put in front of a copy. `defaultSource`
  // plays the part of the built-in source, a web service unless a test names another.
  StartOptions Parse(QStringList arguments, const QString& defaultSource = "http://127.0.0.1:8517/random") {
    arguments.prepend(QStringLiteral("tunewisp"));
    return ParseCommandLine(arguments, settings, defaultSource);
  }

  // Must be declared before `settings`, whose initialiser asks it for a path.
  QTemporaryDir dir;
  Settings settings{dir.filePath(QStringLiteral("tunewisp/tunewisp.conf"))};
};

TEST_F(CommandLineTest, BadInputEndsWithCodeTwoAndOneLineOnStderr) {
  const struct {
    QStringList arguments;
    const char* mentions;
  } cases[] = {
      {{"--bogus"}, "bogus"},
      {{"-x"}, "'x'"},
      {{"--source"}, "--source"},
      {{"--source", "ftp://files.example/music"}, "ftp"},
      {{"--source", "http://"}, "not a valid web address"},
      {{"--source", "subsonic+https://music.example/?u=alice"}, "not a valid Subsonic address"},
      {{"extra"}, "extra"},
  };
  for (const auto& c : cases) {
    const StartOptions options = Parse(c.arguments);
    const std::string args = c.arguments.join(' ').toStdString();
    // An ASSERT, as the next line reads the optional and must not do so when it is empty.
    ASSERT_TRUE(options.exitCode.has_value()) << args;
    EXPECT_EQ(*options.exitCode, 2) << args;
    EXPECT_TRUE(options.out.isEmpty()) << args;
    EXPECT_TRUE(options.err.startsWith("tunewisp: ")) << options.err.toStdString();
    // Together with the check for a newline at the end, this proves that the message is one single
    // complete line.
    EXPECT_EQ(options.err.count('\n'), 1) << options.err.toStdString();
    EXPECT_TRUE(options.err.endsWith('\n'));
    EXPECT_TRUE(options.err.contains(c.mentions)) << options.err.toStdString();
  }
}

TEST_F(CommandLineTest, ForgetLearnedAsksForTheForgettingAloneAndIsInTheHelp) {
  EXPECT_TRUE(Parse({"--forget-learned"}).forgetLearned);
  // The parser only reports the wish. No exit code is set, so carrying it out is left to the
  // caller.
  EXPECT_FALSE(Parse({"--forget-learned"}).exitCode.has_value());
  EXPECT_FALSE(Parse({}).forgetLearned);
  EXPECT_TRUE(Parse({"--help"}).out.contains("--forget-learned"));
}

TEST_F(CommandLineTest, VersionAndHelpPrintAndEndWithCodeZero) {
  const StartOptions version = Parse({"--version"});
  ASSERT_TRUE(version.exitCode.has_value());
  EXPECT_EQ(*version.exitCode, 0);
  EXPECT_EQ(version.out, "tunewisp 9.8.7\n");
  EXPECT_TRUE(version.err.isEmpty());
  for (const char* option : {"--help", "-h"}) {
    const StartOptions help = Parse({option});
    ASSERT_TRUE(help.exitCode.has_value());
    EXPECT_EQ(*help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: tunewisp [options]\n")) << help.out.toStdString();
    EXPECT_TRUE(help.out.contains("--source <SOURCE>"));
    // The path lies in this test's temporary folder, so the help must take it from the settings
    // object it was given.
    EXPECT_TRUE(help.out.contains(settings.Path()));
  }
}

// What --source takes is told from the kinds of source, each by its own address form.
TEST_F(CommandLineTest, TheSourceOptionsHelpNamesEveryKindOfSource) {
  // Compared word for word, so a change to any kind's address form has to be made here as well.
  EXPECT_EQ(SourceOptionHelp().toStdString(),
            "Where songs come from, for this run only: a web lookup service (http://…, https://…), a music folder "
            "(~/Music, /srv/music, file:///…) or a Subsonic server (subsonic+https://USER@HOST[:PORT][/PATH]).");
  // The parser wraps the text over lines.
  const QString help = Parse({"--help"}).out.simplified();
  EXPECT_TRUE(help.contains(SourceOptionHelp())) << help.toStdString();
  for (const SourceKind& row : SourceKinds()) {
    const QString form = row.TranslatedAddressForm();
    EXPECT_FALSE(form.isEmpty()) << row.name.toStdString();
    // Exactly once: a kind left out of the help fails here, and so does one listed twice.
    EXPECT_EQ(SourceOptionHelp().count(form), 1) << form.toStdString();
  }
}

TEST_F(CommandLineTest, HelpSaysHowAServerIsSignedInToByKey) {
  const QString help = Parse({"--help"}).out.simplified();
  EXPECT_TRUE(help.contains("A Subsonic server named without USER@ (subsonic+https://HOST) is signed in to by API key."))
      << help.toStdString();
  EXPECT_TRUE(help.contains("TUNEWISP_API_KEY")) << help.toStdString();
}

TEST_F(CommandLineTest, HelpNamesTheDefaultSourceAndWhereTheMusicFolderComesFrom) {
  // Searched for in the raw help, without simplified(), so this sentence must stay on one line and
  // end with its line break.
  EXPECT_TRUE(Parse({"--help"}).out.contains(
      "Default source, when neither --source nor the settings file names one: the web song service "
      "http://127.0.0.1:8517/random.\n"));

  // The music folder is XDG_MUSIC_DIR as the user-dirs file names it.
  const QByteArray home = qgetenv("HOME");
  const QByteArray config = qgetenv("XDG_CONFIG_HOME");
  qputenv("HOME", dir.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
  ASSERT_TRUE(QDir().mkpath(dir.filePath("config")));
  {
    // The enclosing block matters: the file is closed at its end, so the content is on disk before
    // QStandardPaths reads it.
    QFile file(dir.filePath("config/user-dirs.dirs"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
  }
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  // `configured` is the setting as written and `resolved` the source it led to. Only "@music" gets
  // the long explanation of where the folder comes from; an empty setting and a plain path are
  // described by what they resolved to.
  const struct {
    QString configured;
    QString resolved;
    QString says;
  } cases[] = {
      {"@music", music,
       "your music folder, " + dir.filePath("Tunes") + " (XDG_MUSIC_DIR as " + dir.filePath("config/user-dirs.dirs") +
           " names it, else ~/Music)"},
      {"", "https://songs.example/random", "the web song service https://songs.example/random"},
      {"/srv/music", "/srv/music", "the music folder /srv/music"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DefaultSourceHelp(c.configured, c.resolved).toStdString(),
              ("Default source, when neither --source nor the settings file names one: " + c.says + ".\n")
                  .toStdString());
  }
  // $HOME is the temporary folder here, so "$HOME/Tunes" must come out as Tunes inside it.
  EXPECT_EQ(MusicFolder(), dir.filePath("Tunes"));

  // xdg-user-dirs turns the music folder off by naming the home folder for it; that is
  // ~/Music then, as when nothing names it, not the whole home.
  for (const char* line : {"XDG_MUSIC_DIR=\"$HOME/\"\n", "XDG_MUSIC_DIR=\"$HOME\"\n", "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"}) {
    // Each pass replaces the file, so the line under test is its only content. The third line
    // names just the desktop, which leaves the music folder unnamed.
    QFile file(dir.filePath("config/user-dirs.dirs"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(line);
    // Closed by hand, since the object lives to the end of the pass and MusicFolder() would
    // otherwise read before the line is written out.
    file.close();
    EXPECT_EQ(MusicFolder(), dir.filePath("Music")) << line;
  }
  qputenv("HOME", home);
  // A null array means that the variable was not set at all. Putting back an empty value instead
  // would leave it set.
  if (config.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", config);
  }
}

// The steps build on one another: the settings start empty, then get a source, and that source
// stays in place while the command line is tried.
TEST_F(CommandLineTest, TheSourceComesFromTheCommandLineThenTheSettingsThenTheBuild) {
  StartOptions options = Parse({});
  EXPECT_FALSE(options.exitCode.has_value());
  EXPECT_EQ(options.source.kind, SourceSpec::Kind::Web);
  EXPECT_EQ(options.source.address.toString(), "http://127.0.0.1:8517/random");

  // With nothing in the settings, the kind follows from the form of the default: a path makes it a
  // folder.
  options = Parse({}, "/srv/default/music");
  EXPECT_EQ(options.source.kind, SourceSpec::Kind::Folder);
  EXPECT_EQ(options.source.path, "/srv/default/music");

  settings.SetValue("source", "/srv/music");
  options = Parse({});
  EXPECT_EQ(options.source.kind, SourceSpec::Kind::Folder);
  EXPECT_EQ(options.source.path, "/srv/music");

  // The settings still name /srv/music here, so this shows the command line winning over them.
  options = Parse({"--source", "https://songs.example/random"});
  EXPECT_FALSE(options.exitCode.has_value());
  EXPECT_EQ(options.source.kind, SourceSpec::Kind::Web);
  EXPECT_EQ(options.source.address.toString(), "https://songs.example/random");
  // Covers the spelling with an equals sign, and a file address that ends up as a plain path.
  options = Parse({"--source=file:///srv/other"});
  EXPECT_EQ(options.source.path, "/srv/other");
}

TEST_F(CommandLineTest, TheSourcesWindowIsOfferedOnlyWhereTheBuildsMusicFolderWasTaken) {
  EXPECT_TRUE(Parse({}, "/srv/music").OfferSources());
  EXPECT_FALSE(Parse({}).OfferSources());  // the build's web service
  // The same folder as the default, but asked for by name: what counts is where the source came
  // from, not which folder it is.
  EXPECT_FALSE(Parse({"--source", "/srv/music"}, "/srv/music").OfferSources());
  // From here on the settings name a source, so the default folder is no longer the one taken.
  settings.SetValue("source", "/srv/other");
  EXPECT_FALSE(Parse({}, "/srv/music").OfferSources());
}

TEST_F(CommandLineTest, AnUnusableSourceInTheSettingsFileIsAProblemToShowNotAnExit) {
  settings.SetValue("source", "ftp://files.example/music");
  const StartOptions options = Parse({});
  // Unlike a bad --source, which ends the start with code 2, a bad setting lets the program start
  // and leaves a message to show.
  EXPECT_FALSE(options.exitCode.has_value());
  EXPECT_TRUE(options.settingsProblem.startsWith("Settings: cannot use source \"ftp://files.example/music\": "))
      << options.settingsProblem.toStdString();
  EXPECT_TRUE(options.settingsProblem.contains("ftp")) << options.settingsProblem.toStdString();
  // The text for stderr also names the settings file, so that the reader knows which file to edit.
  EXPECT_TRUE(options.err.contains(settings.Path())) << options.err.toStdString();
  // The command line's source is used over it, and then it does not matter.
  const StartOptions overridden = Parse({"--source", "/srv/music"});
  EXPECT_FALSE(overridden.exitCode.has_value());
  EXPECT_TRUE(overridden.settingsProblem.isEmpty());
  EXPECT_EQ(overridden.origin, StartOptions::Origin::CommandLine);
}

}  // namespace

// A later start's folder is its own: the running program gets the absolute path.
TEST_F(CommandLineTest, AFolderIsHandedOverAsTheAbsolutePathThisStartMeant) {
  // The current folder is shared by the whole process, and relative sources are resolved against
  // it, so it is noted here and restored at the end.
  const QString saved = QDir::currentPath();
  ASSERT_TRUE(QDir().mkpath(dir.filePath("Music/Jazz")));
  ASSERT_TRUE(QDir::setCurrent(dir.filePath("Music/Jazz")));
  // Read back and not built from `dir`, because the system may report the folder by another path,
  // for example when a link leads to it.
  const QString jazz = QDir::currentPath();
  // cleanPath() removes the "..", so this is the Music folder above Jazz, and "../Blues" must
  // become Blues inside it.
  const QString music = QDir::cleanPath(jazz + "/..");
  // The form of the option is kept: a separate value stays separate and one joined by an equals
  // sign stays joined. Blues and Live are not created by the test, so a folder need not exist to
  // be made absolute.
  const struct {
    QStringList arguments;
    QStringList handed;
  } cases[] = {
      {{"--source", "."}, {"--source", jazz}},
      {{"--source=."}, {"--source=" + jazz}},
      {{"--source", "../Blues"}, {"--source", music + "/Blues"}},
      {{"--source", "~/Music"}, {"--source", QDir::homePath() + "/Music"}},
      {{"--source", "file://" + jazz + "/Live"}, {"--source", jazz + "/Live"}},
      // Not a folder: as given.
      {{"--source", "http://127.0.0.1:8517/random"}, {"--source", "http://127.0.0.1:8517/random"}},
      {{"--source", "subsonic+http://ann@127.0.0.1:4040"}, {"--source", "subsonic+http://ann@127.0.0.1:4040"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    QStringList arguments = c.arguments;
    arguments.prepend("tunewisp");
    QStringList handed = c.handed;
    handed.prepend("tunewisp");
    // Called directly and not through Parse(), because HandOverArguments() needs the same full
    // list, program name included.
    const StartOptions options = ParseCommandLine(arguments, settings, "http://127.0.0.1:8517/random");
    ASSERT_FALSE(options.exitCode.has_value()) << options.err.toStdString();
    EXPECT_EQ(HandOverArguments(arguments, options), handed) << arguments.join(' ').toStdString();
  }
  ASSERT_TRUE(QDir::setCurrent(saved));
}

TEST_F(CommandLineTest, APasswordInTheEnvironmentIsSaidNotToBeHandedOver) {
  const QByteArray savedPassword = qgetenv("TUNEWISP_PASSWORD");
  const QByteArray savedKey = qgetenv("TUNEWISP_API_KEY");
  // An address with a user name goes with TUNEWISP_PASSWORD and one without goes with
  // TUNEWISP_API_KEY. A note is due only when the variable that fits the address is set; a folder,
  // or no --source, gives none.
  const struct {
    QStringList arguments;
    const char* variable;  // set to "sesame"; none set when null
    bool note;
  } cases[] = {
      {{"--source", "subsonic+http://ann@127.0.0.1:4040"}, "TUNEWISP_PASSWORD", true},
      {{"--source", "subsonic+http://ann@127.0.0.1:4040"}, nullptr, false},
      {{"--source", "subsonic+http://ann@127.0.0.1:4040"}, "TUNEWISP_API_KEY", false},
      // A server signed in to by key: its own variable.
      {{"--source", "subsonic+http://127.0.0.1:4040"}, "TUNEWISP_API_KEY", true},
      {{"--source", "subsonic+http://127.0.0.1:4040"}, "TUNEWISP_PASSWORD", false},
      {{"--source", "/srv/music"}, "TUNEWISP_PASSWORD", false},
      {{}, "TUNEWISP_PASSWORD", false},
  };
  for (const auto& c : cases) {
    // Both are cleared on each pass, so neither the last case nor the environment the tests run in
    // can affect this one.
    qunsetenv("TUNEWISP_PASSWORD");
    qunsetenv("TUNEWISP_API_KEY");
    if (c.variable) qputenv(c.variable, "sesame");
    QStringList arguments = c.arguments;
    arguments.prepend("tunewisp");
    const StartOptions options = ParseCommandLine(arguments, settings, "http://127.0.0.1:8517/random");
    const QString note = HandOverNote(arguments, options);
    // The null check is needed here, as one case sets no variable and a std::string cannot take a
    // null pointer.
    const std::string args = arguments.join(' ').toStdString() + " " + (c.variable ? c.variable : "");
    EXPECT_EQ(!note.isEmpty(), c.note) << args;
    if (c.note) {
      // `variable` is not null here, since each case that expects a note also names a variable.
      EXPECT_TRUE(note.contains(QLatin1String(c.variable))) << note.toStdString();
      EXPECT_TRUE(note.endsWith('\n'));
    }
    // Checked for every case, note or not: the note may name the variable but must not show its
    // value.
    EXPECT_FALSE(note.contains("sesame"));
  }
  for (const auto& [name, saved] : {std::pair{"TUNEWISP_PASSWORD", savedPassword}, std::pair{"TUNEWISP_API_KEY", savedKey}}) {
    // Null stands for "was not set", so such a variable is removed and not left behind as an empty
    // one.
    if (saved.isNull()) {
      qunsetenv(name);
    } else {
      qputenv(name, saved);
    }
  }
}
