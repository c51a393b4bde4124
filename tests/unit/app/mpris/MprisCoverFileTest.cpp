// The cover's copy for the desktop's media controls, in a folder that may have been tampered with.

#include "MprisCoverFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// PNG keeps colours exactly, so a pixel read back from the written copy can be compared with plain
// green.
QImage Picture() {
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::green);
  return image;
}

// An unreadable file gives a marker text instead of nothing, so it cannot be mistaken for an empty
// one.
QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void Make(const QString& path, const QByteArray& content) {
  QFile file(path);
  // A failed ASSERT leaves only this helper; the failure is recorded, but the calling test runs
  // on.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Has to match the names MprisCoverFile gives its files, process id and then serial, because the
// link test puts its trap at the first of them.
QString OwnCover(int serial) {
  return QString("cover-%1-%2.png").arg(QCoreApplication::applicationPid()).arg(serial);
}

}  // namespace

// The members are public because the table's functions reach them through a reference to this
// class, which protected access would not allow from a test's derived class.
class MprisCoverFileTest : public ::testing::Test {
 public:
  QString Folder() const { return Base() + "/tunewisp"; }
  // Somewhere else of the user's, with a file of theirs in it.
  QString Elsewhere() const { return other.path() + QString("/%1").arg(round_); }
  QString UserFile() const { return Elsewhere() + "/notes.txt"; }
  void SetUp() override { Fresh(); }
  // New folders for the next case of a table.
  void Fresh() {
    // Every path below contains this number, so raising it first moves the whole case to unused
    // folders. Folder() itself is left for the test to create.
    ++round_;
    ASSERT_TRUE(QDir().mkpath(Base()));
    ASSERT_TRUE(QDir().mkpath(Elsewhere()));
    Make(UserFile(), "the user's own notes");
  }
  QTemporaryDir runtime;
  QTemporaryDir other;

 private:
  QString Base() const { return runtime.path() + QString("/%1").arg(round_); }
  int round_ = 0;
};

TEST_F(MprisCoverFileTest, TheFolderIsPrivateAndOnlyItsOwnFileIsRemoved) {
  ASSERT_TRUE(QDir().mkdir(Folder()));
  ASSERT_EQ(::chmod(QFile::encodeName(Folder()).constData(), 0755), 0);  // as made under umask 022
  Make(Folder() + "/notes.txt", "kept");
  {
    MprisCoverFile cover(Folder());
    cover.Write(Picture());
    ASSERT_FALSE(cover.Path().isEmpty());
    EXPECT_EQ(QImage(cover.Path()).pixelColor(1, 1), QColor(Qt::green));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(Folder()).constData(), &status), 0);
    // The folder existed with 0755, so 0700 shows that an existing folder is tightened and not
    // just a new one created privately.
    EXPECT_EQ(status.st_mode & 0777, 0700u) << std::oct << status.st_mode;
    ASSERT_EQ(::stat(QFile::encodeName(cover.Path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & (S_IRWXG | S_IRWXO), 0u) << std::oct << status.st_mode;
  }
  // Leaving the block destroyed the cover object, which removed its own file but neither the other
  // file nor the folder.
  EXPECT_EQ(QDir(Folder()).entryList(QDir::Files), QStringList{"notes.txt"});
}

TEST_F(MprisCoverFileTest, AFolderThatIsALinkOrNotTheUsersIsNotUsed) {
  struct Case {
    const char* what;
    std::function<void(MprisCoverFileTest&)> arrange;
  } const cases[] = {
      {"a link to another folder",
       [](MprisCoverFileTest& t) {
         // A cover of a process that is gone: what the first write would clean away.
         Make(t.Elsewhere() + "/cover-999999999-1.png", "someone's");
         ASSERT_EQ(::symlink(QFile::encodeName(t.Elsewhere()).constData(), QFile::encodeName(t.Folder()).constData()), 0);
       }},
      {"a link to nowhere",
       [](MprisCoverFileTest& t) {
         // The target does not exist; creating the folder through the link would make it, which
         // the check for "made" below detects.
         ASSERT_EQ(::symlink(QFile::encodeName(t.Elsewhere() + "/made").constData(),
                             QFile::encodeName(t.Folder()).constData()),
                   0);
       }},
      {"a file", [](MprisCoverFileTest& t) { Make(t.Folder(), "a file"); }},
      {"another user's folder",
       [](MprisCoverFileTest& t) {
         ASSERT_TRUE(QDir().mkdir(t.Folder()));
         if (::chown(QFile::encodeName(t.Folder()).constData(), 65534, 65534) != 0)
           GTEST_SKIP() << "only root can give a folder to another user";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    c.arrange(*this);
    // The skip inside the function only leaves that function, so it is tested here. The mark stays
    // set for the rest of the test, which is why this row has to remain the last one.
    if (testing::Test::IsSkipped()) continue;
    // Listed after the case is arranged and compared once the cover object is gone, so files added
    // or removed by either writing or cleaning up would show.
    const QStringList before = QDir(Elsewhere()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    {
      MprisCoverFile cover(Folder());
      cover.Write(Picture());
      EXPECT_TRUE(cover.Url().isEmpty()) << cover.Path().toStdString();
    }
    EXPECT_EQ(QDir(Elsewhere()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(Read(UserFile()), "the user's own notes");
    EXPECT_FALSE(QFileInfo::exists(Elsewhere() + "/made"));
    // exists() follows links and is false for a link to nowhere, so the link itself is asked about
    // first.
    EXPECT_TRUE(QFileInfo(Folder()).isSymLink() || QFileInfo::exists(Folder())) << "what was there is kept";
  }
}

TEST_F(MprisCoverFileTest, ALinkInTheCoversPlaceIsNotWrittenThrough) {
  ASSERT_TRUE(QDir().mkdir(Folder()));
  // Serial 1 is the first name a new cover object would take, so the link lies exactly where the
  // first write goes.
  const QString trap = Folder() + "/" + OwnCover(1);
  ASSERT_EQ(::symlink(QFile::encodeName(UserFile()).constData(), QFile::encodeName(trap).constData()), 0);
  {
    MprisCoverFile cover(Folder());
    cover.Write(Picture());
    EXPECT_NE(cover.Path(), trap);
    // The next name instead.
    ASSERT_FALSE(cover.Path().isEmpty());
    EXPECT_EQ(QImage(cover.Path()).pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(Read(UserFile()), "the user's own notes");
  }
  // Checked again after the object is destroyed, because its cleanup must not touch the link's
  // target either.
  EXPECT_EQ(Read(UserFile()), "the user's own notes");
  EXPECT_TRUE(QFileInfo(trap).isSymLink()) << "a file this program did not make was removed";
}
