#include "FakeKeyring.h"
#include "PasswordStore.h"
#include "Settings.h"
#include "SourceFactory.h"
#include "SourceKinds.h"
#include "StandIn.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <optional>

namespace {

class PasswordStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    Settings::SetSecretKeys(SecretSettings());  // as the program does at its start
    path = dir.filePath("tunewisp/tunewisp.conf");
    QDir().mkpath(QFileInfo(path).absolutePath());
  }
  void WriteSettings(const QByteArray& text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  }
  QByteArray SettingsText() const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Runs the event loop until `found` has an answer (the fake answers at once).
  std::optional<QString> Find(PasswordStore& store, const QString& source) {
    std::optional<QString> found;
    store.Find(*ParseSource(source), [&found](const QString& password, const QString&) { found = password; });
    for (int i = 0; i < 100 && !found; ++i) QCoreApplication::processEvents();
    return found;
  }

  QTemporaryDir dir;
  QString path;
  FakeKeyring keyring;
  const QString server = QStringLiteral("subsonic+http://alice@127.0.0.1:4040");
};

TEST_F(PasswordStoreTest, APasswordInTheFileMovesIntoTheKeyringAndOutOfTheFile) {
  const QByteArray others = "volume=40\n\n[window]\npos=@Point(10 20)\n";
  WriteSettings("[General]\nsource=" + server.toUtf8() + "\npassword=p,w;#\\x \"y\"\n" + others);
  PasswordStore store(keyring, path);

  EXPECT_EQ(Find(store, server), QStringLiteral("p,w;#\\x \"y\""));
  EXPECT_EQ(keyring.secrets, (QMap<QString, QString>{{"alice@http://127.0.0.1:4040", "p,w;#\\x \"y\""}}));
  // Every other line as it was.
  EXPECT_EQ(SettingsText(), "[General]\nsource=" + server.toUtf8() + "\n" + others);
  EXPECT_TRUE(store.KeyringAvailable());

  // Next time it comes from the keyring.
  PasswordStore later(keyring, path);
  EXPECT_EQ(Find(later, server), QStringLiteral("p,w;#\\x \"y\""));
  EXPECT_EQ(keyring.reads.size(), 2);
}

TEST_F(PasswordStoreTest, WithoutAKeyringThePasswordStaysInTheFileForItsOwnerOnly) {
  WriteSettings("[General]\nsource=" + server.toUtf8() + "\npassword=secret;1\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  keyring.present = false;
  PasswordStore store(keyring, path);

  EXPECT_EQ(Find(store, server), QStringLiteral("secret;1"));
  EXPECT_FALSE(store.KeyringAvailable());
  EXPECT_TRUE(SettingsText().contains("\npassword=secret;1\n"));
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(PasswordStoreTest, TheFilesPasswordBelongsToTheFilesOwnServerOnly) {
  WriteSettings("[General]\nsource=" + server.toUtf8() + "\npassword=alices\n");
  keyring.present = false;
  PasswordStore store(keyring, path);
  // Another server or user is not given alice's password.
  EXPECT_EQ(Find(store, "subsonic+http://bob@127.0.0.1:4040"), QString());
  EXPECT_EQ(Find(store, "subsonic+http://alice@other.example"), QString());
  EXPECT_EQ(Find(store, server), QStringLiteral("alices"));
}

TEST_F(PasswordStoreTest, SavingGoesToTheKeyringElseToTheFile) {
  WriteSettings("[General]\nsource=" + server.toUtf8() + "\nvolume=7\n");
  PasswordStore store(keyring, path);
  std::optional<bool> inKeyring;
  store.Save(*ParseSource(server), "n3w,pw", [&](bool kept) { inKeyring = kept; });
  for (int i = 0; i < 100 && !inKeyring; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(inKeyring, true);
  EXPECT_EQ(keyring.secrets.value("alice@http://127.0.0.1:4040"), "n3w,pw");
  EXPECT_FALSE(SettingsText().contains("password"));

  keyring.present = false;
  inKeyring.reset();
  store.Save(*ParseSource(server), "other;pw", [&](bool kept) { inKeyring = kept; });
  for (int i = 0; i < 100 && !inKeyring; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(inKeyring, false);
  EXPECT_EQ(Settings(path).Value("password").toString(), "other;pw");
  EXPECT_EQ(Settings(path).Value("volume").toInt(), 7);
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), 0);
}

TEST_F(PasswordStoreTest, TheEnvironmentWinsForTheStartingServerOnlyAndLeavesTheEnvironment) {
  WriteSettings("[General]\nsource=" + server.toUtf8() + "\npassword=fromfile\n");
  keyring.secrets.insert("bob@http://127.0.0.1:4040", "bobs");
  qputenv("TUNEWISP_PASSWORD", "fromenv");
  PasswordStore::TakeEnvironmentPassword(*ParseSource(server));
  EXPECT_FALSE(qEnvironmentVariableIsSet("TUNEWISP_PASSWORD"));
  PasswordStore store(keyring, path);
  EXPECT_EQ(Find(store, server), QStringLiteral("fromenv"));
  // A server handed over later gets its own password, never the environment's.
  EXPECT_EQ(Find(store, "subsonic+http://bob@127.0.0.1:4040"), QStringLiteral("bobs"));
}

// A server named without a user is signed in to by API key: the key is kept, moved and found
// as a password is, under the server alone, and never mixed up with a user's password there.
TEST_F(PasswordStoreTest, AnApiKeyIsKeptLikeAPasswordUnderTheServerAlone) {
  const QString byKey = QStringLiteral("subsonic+http://127.0.0.1:4040");
  const QString keyName = QStringLiteral("API key for http://127.0.0.1:4040");
  WriteSettings("[General]\nsource=" + byKey.toUtf8() + "\napi-key=k;e,y#1\nvolume=5\n");
  keyring.secrets.insert("alice@http://127.0.0.1:4040", "alices");
  PasswordStore store(keyring, path);
  EXPECT_EQ(Find(store, byKey), QStringLiteral("k;e,y#1"));
  EXPECT_EQ(keyring.secrets.value(keyName), "k;e,y#1");
  EXPECT_EQ(SettingsText(), "[General]\nsource=" + byKey.toUtf8() + "\nvolume=5\n");
  EXPECT_EQ(Find(store, server), QStringLiteral("alices"));

  // TUNEWISP_API_KEY is the key of a start without a user; both variables leave the
  // environment, and the password one is not taken for a key.
  qputenv("TUNEWISP_API_KEY", "envkey");
  qputenv("TUNEWISP_PASSWORD", "envpassword");
  PasswordStore::TakeEnvironmentPassword(*ParseSource(byKey));
  EXPECT_FALSE(qEnvironmentVariableIsSet("TUNEWISP_API_KEY"));
  EXPECT_FALSE(qEnvironmentVariableIsSet("TUNEWISP_PASSWORD"));
  EXPECT_EQ(Find(store, byKey), QStringLiteral("envkey"));
  EXPECT_EQ(Find(store, server), QStringLiteral("alices"));

  // Where no keyring answers, the key stays in the file under its own name.
  keyring.present = false;
  std::optional<bool> inKeyring;
  store.Save(*ParseSource(QStringLiteral("subsonic+https://music.example")), "n3wkey", [&](bool kept) { inKeyring = kept; });
  for (int i = 0; i < 100 && !inKeyring; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(inKeyring, false);
  EXPECT_EQ(Settings(path).Value("api-key").toString(), "n3wkey");
  EXPECT_FALSE(Settings(path).Contains("password"));
}

struct RefusalCase {
  const char* name;
  Keyring::Outcome outcome;
  const char* says;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class PasswordStoreRefusal : public PasswordStoreTest, public ::testing::WithParamInterface<RefusalCase> {};

// A keyring that holds the password but is locked, or does not answer: the server gets no
// request at all (an empty password would be refused and the server blamed), and the title
// says what is the matter.
TEST_P(PasswordStoreRefusal, NothingGoesToTheServerAndTheTitleSaysWhy) {
  StandIn standIn({QStringLiteral("--password"), QStringLiteral("secret")});
  ASSERT_TRUE(standIn.Running());
  const SourceSpec spec = *ParseSource(QStringLiteral("subsonic+http://alice@127.0.0.1:%1/").arg(standIn.Port()));
  keyring.secrets.insert(PasswordStore::KeyOf(spec), QStringLiteral("secret"));
  keyring.refusal = GetParam().outcome;
  PasswordStore store(keyring, path);
  const std::unique_ptr<SongSource> source = CreateSource(spec, store);
  ASSERT_TRUE(source);
  for (int i = 0; i < 100; ++i) QCoreApplication::processEvents();  // the keyring answers
  const QString expected = QStringLiteral("No songs: the keyring %1; no password was sent for alice at 127.0.0.1:%2")
                               .arg(QLatin1String(GetParam().says))
                               .arg(standIn.Port());
  for (int change = 0; change < 3; ++change) {
    const NextTrack next = source->Next();
    EXPECT_FALSE(next.found);
    EXPECT_EQ(next.reason, expected);
  }
  EXPECT_TRUE(standIn.Requests().isEmpty()) << QJsonDocument(standIn.Requests()).toJson().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keyrings, PasswordStoreRefusal,
                         ::testing::Values(RefusalCase{"Locked", Keyring::Outcome::Locked, "is locked"},
                                           RefusalCase{"Silent", Keyring::Outcome::NoAnswer, "does not answer"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source made for a server whose password is still on its way from the keyring is the
// server's own in everything it does once the password came: its stars, a song again by its
// id, what About says of it.
TEST_F(PasswordStoreTest, ASourceWaitingForItsPasswordIsTheServersOwnOnceItHasIt) {
  StandIn standIn({QStringLiteral("--password"), QStringLiteral("secret")});
  ASSERT_TRUE(standIn.Running());
  const SourceSpec spec = *ParseSource(QStringLiteral("subsonic+http://alice@127.0.0.1:%1/").arg(standIn.Port()));
  PasswordStore store(keyring, path);
  bool saved = false;
  store.Save(spec, QStringLiteral("secret"), [&saved](bool) { saved = true; });
  for (int i = 0; i < 100 && !saved; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(saved);
  const std::unique_ptr<SongSource> source = CreateSource(spec, store);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->KeepsLoves());
  EXPECT_TRUE(source->Describe().contains(QStringLiteral("127.0.0.1"))) << source->Describe().toStdString();
  for (int i = 0; i < 100; ++i) QCoreApplication::processEvents();  // the keyring answers
  const NextTrack first = source->Next();
  ASSERT_TRUE(first.found) << first.reason.toStdString();
  source->Love(first.track, true);
  EXPECT_EQ(standIn.Requests(QStringLiteral("star"), 1).size(), 1);
  const NextTrack again = source->Again(first.track);
  ASSERT_TRUE(again.found);
  EXPECT_EQ(standIn.Requests(QStringLiteral("getSong")).size(), 1);
}

}  // namespace
