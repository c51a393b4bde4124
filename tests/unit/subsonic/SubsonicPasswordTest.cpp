// Where the Subsonic password comes from, and the warning about a settings file others can read.
#include "StandIn.h"
#include "Settings.h"
#include "SubsonicPassword.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace {

// One row of the table below. The two optionals keep "absent" apart from "empty": nullopt leaves
// the variable unset or the key unwritten, while an empty QString is a value in its own right.
struct PasswordCase {
  const char* name;
  std::optional<QString> environment;  // TUNEWISP_PASSWORD, unset when empty
  std::optional<QString> inFile;       // "password" in the settings file
  bool othersMayRead;                  // the file's mode lets others read it
  QString expected;
  bool warns;
};

// googletest prints a failing case through this operator, so the report names the row instead of
// dumping its bytes.
std::ostream& operator<<(std::ostream& out, const PasswordCase& c) { return out << c.name; }

// The environment belongs to the whole process, so each case puts the variable back as it found
// it; otherwise the last case's password would reach later tests.
class SubsonicPasswordTest : public ::testing::TestWithParam<PasswordCase> {
 protected:
  // qgetenv() gives an empty array both for an unset variable and for one set to nothing, so a
  // separate flag records which it was and TearDown() can restore either.
  void SetUp() override { saved_ = qgetenv("TUNEWISP_PASSWORD"); hadValue_ = qEnvironmentVariableIsSet("TUNEWISP_PASSWORD"); }
  void TearDown() override {
    if (hadValue_) qputenv("TUNEWISP_PASSWORD", saved_);
    else qunsetenv("TUNEWISP_PASSWORD");
  }

 private:
  QByteArray saved_;
  bool hadValue_ = false;
};

TEST_P(SubsonicPasswordTest, EnvironmentFirstThenTheSettingsFile) {
  const PasswordCase& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/tunewisp/tunewisp.conf");
  {
    // The scope ends the writing Settings before the file's mode is changed and a second Settings
    // opens the same path.
    Settings settings(path);
    settings.setValue(QStringLiteral("source"), QStringLiteral("subsonic+http://alice@127.0.0.1/"));
    if (c.inFile) settings.setValue(QStringLiteral("password"), *c.inFile);
  }
  if (c.othersMayRead)
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  if (c.environment) qputenv("TUNEWISP_PASSWORD", c.environment->toUtf8());
  else qunsetenv("TUNEWISP_PASSWORD");

  // Capture starts before the file is opened again, so a warning counts whether it comes from
  // opening the settings or from asking for the password.
  LogCapture log;
  const Settings settings(path);
  EXPECT_EQ(SubsonicPassword(settings), c.expected);
  const QStringList warnings = log.messages().filter(QStringLiteral("others may read"));
  EXPECT_EQ(warnings.size(), c.warns ? 1 : 0) << log.text().toStdString();
  if (c.warns) {
    EXPECT_TRUE(warnings[0].contains(path));
  }
  // Both texts are looked for in each case, so a password that lost to the other source must stay
  // out of the log too.
  for (const QString& secret : {QStringLiteral("from-env"), QStringLiteral("from-file")})
    EXPECT_FALSE(log.text().contains(secret)) << log.text().toStdString();
}

// EmptyEnvironmentStillWins holds an optional with an empty string in it: the variable is set to
// nothing and the result is "", not "from-file". The warning follows the file and not the choice
// made: it is due when others can read a file that holds a password, even if the environment
// supplies the one used, and not when that file has none.
INSTANTIATE_TEST_SUITE_P(
    Sources, SubsonicPasswordTest,
    ::testing::Values(
        PasswordCase{"EnvironmentWins", QStringLiteral("from-env"), QStringLiteral("from-file"), false, "from-env", false},
        PasswordCase{"EmptyEnvironmentStillWins", QString(), QStringLiteral("from-file"), false, "", false},
        PasswordCase{"FileWhenNoEnvironment", std::nullopt, QStringLiteral("from-file"), false, "from-file", false},
        PasswordCase{"ExposedFileWarns", std::nullopt, QStringLiteral("from-file"), true, "from-file", true},
        PasswordCase{"ExposedFileWarnsEvenWhenUnused", QStringLiteral("from-env"), QStringLiteral("from-file"), true,
                     "from-env", true},
        PasswordCase{"ReadableFileWithoutPassword", std::nullopt, std::nullopt, true, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
