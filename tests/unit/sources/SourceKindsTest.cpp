// The registry of source kinds drives the parsing of sources, the making of them and the
// redaction of their secrets: every row is checked the same way, so a new kind's row is
// checked as soon as it has a sample address below.
#include "Redact.h"
#include "Settings.h"
#include "SourceFactory.h"
#include "SourceKinds.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

namespace {

// One source text for every scheme a row names ("" is a path).
const QHash<QString, QString> kSamples = {
    {QString(), QStringLiteral("/srv/music")},
    {QStringLiteral("file"), QStringLiteral("file:///srv/music")},
    {QStringLiteral("http"), QStringLiteral("http://songs.example/random")},
    {QStringLiteral("https"), QStringLiteral("https://songs.example/random")},
    {QStringLiteral("subsonic+http"), QStringLiteral("subsonic+http://alice@music.example")},
    {QStringLiteral("subsonic+https"), QStringLiteral("subsonic+https://alice@music.example/sub")},
};

}  // namespace

TEST(SourceKinds, EveryKindHasOneRowAndNoSchemeNamesTwoKinds) {
  QSet<int> kinds;
  QSet<QString> names;
  QSet<QString> schemes;
  for (const SourceKind& row : SourceKinds()) {
    EXPECT_FALSE(kinds.contains(static_cast<int>(row.kind))) << row.name.toStdString();
    kinds.insert(static_cast<int>(row.kind));
    EXPECT_FALSE(names.contains(row.name)) << row.name.toStdString();
    names.insert(row.name);
    EXPECT_FALSE(row.schemes.isEmpty()) << row.name.toStdString();
    for (const QString& scheme : row.schemes) {
      EXPECT_FALSE(schemes.contains(scheme)) << scheme.toStdString();
      schemes.insert(scheme);
    }
    EXPECT_EQ(&SourceKindOf(row.kind), &row);
  }
  for (const auto kind : {SourceSpec::Kind::Web, SourceSpec::Kind::Folder, SourceSpec::Kind::Subsonic})
    EXPECT_TRUE(kinds.contains(static_cast<int>(kind))) << static_cast<int>(kind);
  EXPECT_EQ(SourceKindOfScheme(QStringLiteral("ftp")), nullptr);
}

TEST(SourceKinds, EachSchemeParsesToItsKindAndMakesASourceOfIt) {
  for (const SourceKind& row : SourceKinds()) {
    for (const QString& scheme : row.schemes) {
      SCOPED_TRACE(row.name.toStdString() + " " + scheme.toStdString());
      ASSERT_TRUE(kSamples.contains(scheme)) << "no sample address for this scheme";
      EXPECT_EQ(SourceKindOfScheme(scheme.toUpper()), &row);
      QString error;
      const std::optional<SourceSpec> spec = ParseSource(kSamples[scheme], &error);
      ASSERT_TRUE(spec) << error.toStdString();
      EXPECT_EQ(spec->kind, row.kind);
      const std::unique_ptr<SongSource> source = CreateSource(*spec, QStringLiteral("secret"));
      ASSERT_TRUE(source);
      EXPECT_EQ(source->Identity().rfind(row.name.toStdString() + ":", 0), 0u) << source->Identity();
    }
  }
}

TEST(SourceKinds, TheirSecretParametersAreTakenOutOfEveryText) {
  bool any = false;
  for (const SourceKind& row : SourceKinds()) {
    for (const QString& name : row.secretParameters) {
      SCOPED_TRACE(row.name.toStdString() + " " + name.toStdString());
      any = true;
      const QString text = QStringLiteral("failed: http://h/rest/x?id=7&%1=hunter2&v=1 (404)").arg(name);
      EXPECT_EQ(Redacted(text), QStringLiteral("failed: http://h/rest/x?id=7&%1=***&v=1 (404)").arg(name));
    }
  }
  EXPECT_TRUE(any) << "no kind has secret parameters: the Subsonic row lost them";

  // A row's parameter unknown to the redaction before is taken out once a kind adds it.
  const QString text = QStringLiteral("http://h/x?id=7&kindSecret=hunter2");
  EXPECT_EQ(Redacted(text), text);
  AddSecretParameters({QStringLiteral("kindSecret")});
  EXPECT_EQ(Redacted(text), QStringLiteral("http://h/x?id=7&kindSecret=***"));
  EXPECT_EQ(Redacted(QStringLiteral("http://h/x?KINDSECRET=a&b=c")), QStringLiteral("http://h/x?KINDSECRET=***&b=c"));
}

// The settings file keeps a kind's secret settings as typed, readable by its owner only,
// once the program has given them to Settings as it does at its start.
TEST(SourceKinds, TheirSecretSettingsAreKeptAsTypedAndPrivate) {
  const QString secret = QStringLiteral("s3cr;t, \"x\" \\y");
  Settings::SetSecretKeys(SecretSettings());
  bool any = false;
  for (const SourceKind& row : SourceKinds()) {
    for (const QString& key : row.secretSettings) {
      SCOPED_TRACE(row.name.toStdString() + " " + key.toStdString());
      any = true;
      EXPECT_TRUE(SecretSettings().contains(key));
      EXPECT_TRUE(Settings::SecretKeys().contains(key)) << "a key of a section cannot be kept as typed";
      EXPECT_TRUE(Settings::KnownKeys().contains(key));
      QTemporaryDir dir;
      ASSERT_TRUE(dir.isValid());
      const QString path = dir.filePath(QStringLiteral("tunewisp.conf"));
      {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(file.permissions() | QFile::ReadGroup | QFile::ReadOther);
      }
      {
        Settings settings(path);
        settings.SetValue(key, secret);
        settings.Sync();
      }
      EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                QFile::Permissions());
      EXPECT_EQ(Settings(path).Value(key).toString(), secret);
    }
  }
  EXPECT_TRUE(any) << "no kind has secret settings: the Subsonic row lost its password";
}

