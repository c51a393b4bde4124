// Where the Subsonic password comes from, which server and user it is tied to, and the warning
// about a settings file others can read.
#include "StandIn.h"
#include "Settings.h"
#include "SourceKinds.h"
#include "SourceSpec.h"
#include "SubsonicPassword.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace {

// One row of the table: what the environment and the file hold, and what the lookup must return.
// The three sources default to the same address, so a row that leaves them out tests only which
// password goes first and whether the file's mode causes a warning.
struct PasswordCase {
  const char* name;
  // std::nullopt removes the variable, while an empty QString sets it to an empty value; the two
  // give different results.
  std::optional<QString> environment;  // TUNEWISP_PASSWORD, unset when empty
  std::optional<QString> inFile;       // "password" in the settings file
  bool othersMayRead;                  // the file's mode lets others read it
  QString expected;
  bool warns;
  // The settings file's "source", the source asked for, and the one the run started with.
  QString fileSource = QStringLiteral("subsonic+http://alice@127.0.0.1/");
  // Differs from `started` when the program changes to another source during a run.
  QString requested = QStringLiteral("subsonic+http://alice@127.0.0.1/");
  QString started = QStringLiteral("subsonic+http://alice@127.0.0.1/");
};

std::ostream& operator<<(std::ostream& out, const PasswordCase& c) { return out << c.name; }

// The environment belongs to the whole process, so the variable is put back after each row;
// otherwise a row, or a developer's own password, would leak into other tests.
class SubsonicPasswordTest : public ::testing::TestWithParam<PasswordCase> {
 protected:
  void SetUp() override {
    saved_ = qgetenv("TUNEWISP_PASSWORD");
    // qgetenv returns an empty array both for an unset and for an empty variable, so whether it
    // was set is kept apart.
    hadValue_ = qEnvironmentVariableIsSet("TUNEWISP_PASSWORD");
    Settings::SetSecretKeys(SecretSettings());  // as the program does at its start
  }
  void TearDown() override {
    if (hadValue_) qputenv("TUNEWISP_PASSWORD", saved_);
    else qunsetenv("TUNEWISP_PASSWORD");
  }

 private:
  QByteArray saved_;
  bool hadValue_ = false;
};

// Writes a settings file, sets its mode and the environment, then looks the password up through a
// fresh Settings. Checks the value, the number of warnings and that no password reaches the log.
TEST_P(SubsonicPasswordTest, EnvironmentFirstThenTheSettingsFile) {
  const PasswordCase& c = GetParam();
  QTemporaryDir dir;
  // QTemporaryDir makes only its own directory, so the tunewisp subdirectory has to be created by
  // the write through Settings.
  const QString path = dir.path() + QStringLiteral("/tunewisp/tunewisp.conf");
  {
    // This writer is destroyed before the mode is set and the file is read, so nothing it writes
    // can come after those steps.
    Settings settings(path);
    // An empty fileSource leaves the key out, which ties the file's password to no server.
    if (!c.fileSource.isEmpty()) settings.SetValue(QStringLiteral("source"), c.fileSource);
    if (c.inFile) settings.SetValue(QStringLiteral("password"), *c.inFile);
  }
  // Without this the file keeps the mode Settings gave it. Rows such as FileWhenNoEnvironment
  // expect no warning then, so they also check that Settings does not make the file readable to
  // others.
  if (c.othersMayRead)
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  if (c.environment) qputenv("TUNEWISP_PASSWORD", c.environment->toUtf8());
  else qunsetenv("TUNEWISP_PASSWORD");

  // Starts after the file is written but before it is opened again, so warnings from opening and
  // from the lookup are both counted, and none from the writing.
  LogCapture log;
  const Settings settings(path);
  const std::optional<SourceSpec> requested = ParseSource(c.requested);
  const std::optional<SourceSpec> started = ParseSource(c.started);
  ASSERT_TRUE(requested && started);
  // In HandOverToTheFilesServer the run started with /srv/music, so from-env does not belong to
  // the requested server; the file's source matches it, and from-file is returned.
  EXPECT_EQ(SubsonicPassword(settings, *requested, *started), c.expected);
  const QStringList warnings = log.Messages().filter(QStringLiteral("others may read"));
  // Exactly one: the same warning given twice fails the row as well.
  EXPECT_EQ(warnings.size(), c.warns ? 1 : 0) << log.Text().toStdString();
  if (c.warns) {
    EXPECT_TRUE(warnings[0].contains(path));
  }
  // Both passwords are looked for in every row, so one that was passed over must stay out of the
  // log too.
  for (const QString& secret : {QStringLiteral("from-env"), QStringLiteral("from-file")})
    EXPECT_FALSE(log.Text().contains(secret)) << log.Text().toStdString();
}

// Rows that name sources change one part of the address at a time: host and scheme, user, port, or
// scheme alone. SameServerWrittenOtherwise shows what must not matter: letter case in the host,
// the default port 443 and a trailing slash. The name of a row becomes part of the test's name, so
// it must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sources, SubsonicPasswordTest,
    ::testing::Values(
        PasswordCase{"EnvironmentWins", QStringLiteral("from-env"), QStringLiteral("from-file"), false, "from-env", false},
        PasswordCase{"EmptyEnvironmentStillWins", QString(), QStringLiteral("from-file"), false, "", false},
        PasswordCase{"FileWhenNoEnvironment", std::nullopt, QStringLiteral("from-file"), false, "from-file", false},
        PasswordCase{"ExposedFileWarns", std::nullopt, QStringLiteral("from-file"), true, "from-file", true},
        PasswordCase{"ExposedFileWarnsEvenWhenUnused", QStringLiteral("from-env"), QStringLiteral("from-file"), true,
                     "from-env", true},
        PasswordCase{"ReadableFileWithoutPassword", std::nullopt, std::nullopt, true, "", false},
        // Each password is for one server and user.
        PasswordCase{"FileSourceIsAnotherServer", std::nullopt, QStringLiteral("from-file"), false, "", false,
                     QStringLiteral("subsonic+http://alice@127.0.0.1/"), QStringLiteral("subsonic+https://alice@music.example/"),
                     QStringLiteral("subsonic+https://alice@music.example/")},
        PasswordCase{"FileSourceIsAnotherUser", std::nullopt, QStringLiteral("from-file"), false, "", false,
                     QStringLiteral("subsonic+http://alice@127.0.0.1/"), QStringLiteral("subsonic+http://bob@127.0.0.1/"),
                     QStringLiteral("subsonic+http://bob@127.0.0.1/")},
        PasswordCase{"FileSourceIsAnotherPort", std::nullopt, QStringLiteral("from-file"), false, "", false,
                     QStringLiteral("subsonic+http://alice@127.0.0.1:4533/"), QStringLiteral("subsonic+http://alice@127.0.0.1:4534/"),
                     QStringLiteral("subsonic+http://alice@127.0.0.1:4534/")},
        PasswordCase{"HttpsIsNotHttp", std::nullopt, QStringLiteral("from-file"), false, "", false,
                     QStringLiteral("subsonic+https://alice@music.example/"), QStringLiteral("subsonic+http://alice@music.example/"),
                     QStringLiteral("subsonic+http://alice@music.example/")},
        PasswordCase{"FileWithoutSource", std::nullopt, QStringLiteral("from-file"), false, "", false, QString()},
        PasswordCase{"SameServerWrittenOtherwise", std::nullopt, QStringLiteral("from-file"), false, "from-file", false,
                     QStringLiteral("subsonic+https://alice@Music.Example:443/navidrome/"),
                     QStringLiteral("subsonic+https://alice@music.example/navidrome"),
                     QStringLiteral("subsonic+https://alice@music.example/navidrome")},
        // The environment's password stays with the source the run started with.
        PasswordCase{"EnvironmentNotHandedToAnotherServer", QStringLiteral("from-env"), std::nullopt, false, "", false,
                     QStringLiteral("subsonic+http://alice@127.0.0.1/"), QStringLiteral("subsonic+https://alice@music.example/")},
        PasswordCase{"HandOverToTheFilesServer", QStringLiteral("from-env"), QStringLiteral("from-file"), false, "from-file",
                     false, QStringLiteral("subsonic+http://alice@127.0.0.1/"), QStringLiteral("subsonic+http://alice@127.0.0.1/"),
                     QStringLiteral("/srv/music")}),
    [](const auto& info) { return std::string(info.param.name); });

// Text counts in any letter case and a real bool counts as well, but a missing key or other words
// such as "yes please" mean no, so a mistyped setting does not let the password out.
TEST(SubsonicPassword, PlainPasswordOnlyWhenTheSettingsSayTrue) {
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/tunewisp.conf");
  for (const auto& [written, allowed] : std::vector<std::pair<QVariant, bool>>{
           {QVariant(), false}, {QStringLiteral("true"), true}, {QStringLiteral("TRUE"), true}, {true, true},
           {QStringLiteral("false"), false}, {QStringLiteral("yes please"), false}}) {
    {
      // Closed before the check below, which opens the file anew and so sees what was stored
      // rather than a value in memory.
      Settings settings(path);
      // An invalid QVariant stands for a missing key. The file is shared by all the rows, so the
      // key is removed explicitly, and the row holds wherever it is placed in the list.
      if (written.isValid()) settings.SetValue(QStringLiteral("allow-plain-password"), written);
      else settings.Remove(QStringLiteral("allow-plain-password"));
    }
    EXPECT_EQ(PlainPasswordAllowed(Settings(path)), allowed) << written.toString().toStdString();
  }
}

}  // namespace
