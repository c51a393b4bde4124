#include "SourceSpec.h"

#include <gtest/gtest.h>

#include <QDir>

TEST(ParseSource, UnderstandsEveryKindOfSource) {
  using Kind = SourceSpec::Kind;
  const QString home = QDir::homePath();
  const QString here = QDir::currentPath();
  struct Case {
    QString text;
    Kind kind;
    QString address;  // Web and Subsonic
    QString path;     // Folder
    QString user;     // Subsonic
  } const cases[] = {
      {"http://127.0.0.1:8517/random", Kind::Web, "http://127.0.0.1:8517/random", "", ""},
      {"https://songs.example/api/random", Kind::Web, "https://songs.example/api/random", "", ""},
      {"  HTTP://Songs.Example/r  ", Kind::Web, "http://songs.example/r", "", ""},
      {"/srv/music", Kind::Folder, "", "/srv/music", ""},
      {"/srv/music/", Kind::Folder, "", "/srv/music", ""},
      {"/srv/./music/../tunes", Kind::Folder, "", "/srv/tunes", ""},
      {"~", Kind::Folder, "", home, ""},
      {"~/Music", Kind::Folder, "", home + "/Music", ""},
      {"Music", Kind::Folder, "", here + "/Music", ""},
      {"file:///srv/music", Kind::Folder, "", "/srv/music", ""},
      {"file://localhost/srv/my%20music", Kind::Folder, "", "/srv/my music", ""},
      // A folder that does not exist (yet) is not an error.
      {"/no/such/folder/at/all", Kind::Folder, "", "/no/such/folder/at/all", ""},
      {"subsonic+https://alice@music.example", Kind::Subsonic, "https://music.example", "", "alice"},
      {"subsonic+http://bob@127.0.0.1:4040/sub/", Kind::Subsonic, "http://127.0.0.1:4040/sub/", "", "bob"},
      // No user: signed in to by API key.
      {"subsonic+https://music.example", Kind::Subsonic, "https://music.example", "", ""},
      {"subsonic+https://@music.example/sub", Kind::Subsonic, "https://music.example/sub", "", ""},
  };
  for (const auto& c : cases) {
    QString error;
    const std::optional<SourceSpec> spec = ParseSource(c.text, &error);
    ASSERT_TRUE(spec.has_value()) << c.text.toStdString() << ": " << error.toStdString();
    EXPECT_EQ(spec->kind, c.kind) << c.text.toStdString();
    EXPECT_EQ(spec->text, c.text);
    if (c.kind == Kind::Folder) {
      EXPECT_EQ(spec->path, c.path) << c.text.toStdString();
    } else {
      EXPECT_EQ(spec->address.toString(), c.address) << c.text.toStdString();
      EXPECT_TRUE(spec->path.isEmpty());
    }
    EXPECT_EQ(spec->user, c.user) << c.text.toStdString();
  }
}

TEST(ParseSource, RefusesWhatItCannotUseWithOneLineThatSaysWhy) {
  struct Case {
    QString text;
    QString mentions;  // the error names this
  } const cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"ftp://files.example/music", "ftp"},
      {"smb://nas/music", "smb"},
      {"http://", "not a valid web address"},
      {"http://exa mple.com/r", "not a valid web address"},
      {"https://host:99999/r", "not a valid web address"},
      {"http:///random", "not a valid web address"},
      {"file://otherhost/music", "file:///path"},
      {"subsonic+ftp://alice@music.example", "subsonic+ftp"},
      {"subsonic+https://alice@music.example/?u=x", "not a valid Subsonic address"},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_FALSE(ParseSource(c.text, &error).has_value()) << c.text.toStdString();
    EXPECT_TRUE(error.contains(c.mentions)) << c.text.toStdString() << ": " << error.toStdString();
    EXPECT_FALSE(error.contains('\n')) << error.toStdString();
  }
}

TEST(ParseSource, APasswordInASubsonicAddressIsRefusedWithoutBeingRepeated) {
  QString error;
  EXPECT_FALSE(ParseSource("subsonic+https://alice:s3cret@music.example", &error).has_value());
  EXPECT_TRUE(error.contains("settings file")) << error.toStdString();
  EXPECT_FALSE(error.contains("s3cret")) << error.toStdString();
}
