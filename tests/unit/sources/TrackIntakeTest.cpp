// What every song goes through between its source and the window: texts cut to a sane
// length, covers decoded on the finder's worker with bounds on size and scans, refused
// covers turned into the placeholder.

#include "CoverImage.h"
#include "FakeSource.h"
#include "SongFinder.h"
#include "TrackIntake.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>
#include <QSignalSpy>

#include <mutex>

namespace {

QByteArray Encode(const QImage& image, const char* format = "PNG", bool progressive = false) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setProgressiveScanWrite(progressive);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return bytes;
}

QImage Solid(QColor colour, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// A progressive JPEG whose last scan comes `repeats` more times: each copy is decoded over
// the whole picture again.
QByteArray ScanBomb(int repeats, int side = 256) {
  QImage image = Solid(Qt::darkCyan, side, side);
  {
    QPainter p(&image);
    p.fillRect(0, 0, side / 2, side / 3, Qt::yellow);
  }
  const QByteArray jpeg = Encode(image, "JPEG", true);
  const qsizetype lastScan = jpeg.lastIndexOf(QByteArray("\xff\xda", 2));
  const qsizetype end = jpeg.lastIndexOf(QByteArray("\xff\xd9", 2));
  EXPECT_GT(lastScan, 0);
  EXPECT_GT(end, lastScan);
  const QByteArray scan = jpeg.mid(lastScan, end - lastScan);
  return jpeg.left(end) + scan.repeated(repeats) + jpeg.mid(end);
}

// Which threads logged a refused cover.
struct RefusalLog {
  std::mutex mutex;
  std::vector<QThread*> threads;
  std::vector<std::string> lines;
};
RefusalLog* gLog = nullptr;
void KeepRefusals(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (gLog == nullptr || context.category != std::string("tunewisp.source")) return;
  std::lock_guard lock(gLog->mutex);
  gLog->threads.push_back(QThread::currentThread());
  gLog->lines.push_back(message.toStdString());
}

class LogCapture {
 public:
  LogCapture() {
    gLog = &log;
    previous_ = qInstallMessageHandler(KeepRefusals);
  }
  ~LogCapture() {
    qInstallMessageHandler(previous_);
    gLog = nullptr;
  }
  RefusalLog log;

 private:
  QtMessageHandler previous_;
};

qsizetype Characters(const std::string& utf8) { return QString::fromUtf8(utf8).toUcs4().size(); }

TEST(CutText, LongTextsAreCutOnACharacterBoundary) {
  struct Case {
    const char* what;
    std::string unit;  // one character
  } const cases[] = {
      {"ASCII", "a"}, {"two bytes", "\xc3\xa9"}, {"three bytes", "\xe4\xb8\xad"}, {"four bytes", "\xf0\x9f\x8e\xb5"}};
  for (const auto& c : cases) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += c.unit;
    const std::string cut = CutText(text);
    EXPECT_EQ(Characters(cut), 1024) << c.what;
    EXPECT_EQ(cut.size(), 1024 * c.unit.size()) << c.what;
    EXPECT_EQ(text.compare(0, cut.size(), cut), 0) << c.what;
    // Exactly at the bound and below it, nothing changes.
    EXPECT_EQ(CutText(cut), cut) << c.what;
    EXPECT_EQ(CutText(c.unit + "~"), c.unit + "~") << c.what;
  }
  // Mixed widths: the cut falls after the 1,024th character, whatever its width.
  std::string mixed;
  for (int i = 0; i < 1000; ++i) mixed += "a\xe4\xb8\xad";
  EXPECT_EQ(CutText(mixed), mixed.substr(0, 512 * 4));
}

TEST(CutText, InvalidTextIsBoundedInBytes) {
  // A lead byte followed by millions of continuation bytes is one "character" by count, but
  // must not keep megabytes.
  const std::string junk = "ab" + std::string(5'000'000, '\x80');
  const std::string cut = CutText(junk);
  EXPECT_LE(cut.size(), 4 * 1024u);
  EXPECT_EQ(junk.compare(0, cut.size(), cut), 0);
  const std::string stray(5'000'000, '\xff');
  EXPECT_EQ(CutText(stray).size(), 1024u);
}

TEST(CoverScans, ScansAreCountedWithoutDecoding) {
  const QImage picture = Solid(Qt::red, 64, 48);
  EXPECT_EQ(JpegScanCount(Encode(picture, "JPEG")), 1);
  const int progressive = JpegScanCount(Encode(picture, "JPEG", true));
  EXPECT_GT(progressive, 1);
  EXPECT_LE(progressive, kMostCoverScans);
  EXPECT_EQ(JpegScanCount(ScanBomb(3000)), JpegScanCount(ScanBomb(0)) + 3000);
  EXPECT_EQ(JpegScanCount(Encode(picture, "PNG")), 0);
  EXPECT_EQ(JpegScanCount(QByteArray("\xff\xd8\xff", 3)), 0);
  EXPECT_EQ(JpegScanCount(QByteArray("<html>")), 0);
}

TEST(DecodeCover, AProgressiveJpegWithTooManyScansIsRefusedBeforeDecoding) {
  LogCapture capture;
  // An ordinary progressive JPEG decodes; the same picture with its last scan repeated up to
  // the bound still does; one more scan is refused with the count logged.
  EXPECT_FALSE(DecodeCover(ScanBomb(0)).isNull());
  const int normal = JpegScanCount(ScanBomb(0));
  EXPECT_FALSE(DecodeCover(ScanBomb(kMostCoverScans - normal)).isNull());
  capture.log.lines.clear();
  const QByteArray bomb = ScanBomb(3000, 1024);
  EXPECT_TRUE(DecodeCover(bomb, QSize(120, 120)).isNull());
  ASSERT_EQ(capture.log.lines.size(), 1u);
  EXPECT_NE(capture.log.lines[0].find(std::to_string(normal + 3000) + " scans"), std::string::npos)
      << capture.log.lines[0];
}

TEST(DecodeCover, LargePicturesAreScaledDownWhileDecodingSmallOnesKeepTheirSize) {
  struct Case {
    QSize picture;
    QSize fit;
    QSize decoded;
  } const cases[] = {
      {{1000, 500}, {120, 120}, {120, 120}},
      {{1000, 50}, {120, 120}, {120, 50}},
      {{60, 60}, {120, 120}, {60, 60}},
      {{480, 480}, {240, 240}, {240, 240}},  // a HiDPI surface: twice the pixels
      {{300, 200}, QSize(), {300, 200}},
  };
  for (const char* format : {"PNG", "JPEG"}) {
    for (const auto& c : cases) {
      const QImage image = DecodeCover(Encode(Solid(Qt::blue, c.picture.width(), c.picture.height()), format), c.fit);
      EXPECT_EQ(image.size(), c.decoded) << format << " " << c.picture.width() << "x" << c.picture.height();
      ASSERT_FALSE(image.isNull());
      const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
      EXPECT_LT(std::abs(middle.blue() - 255) + middle.red() + middle.green(), 24) << format;
    }
  }
}

TEST(DecodeCover, TheColourProfileIsAppliedToTheScaledPicture) {
  QImage tagged = Solid(QColor(0, 200, 0), 600, 600);
  tagged.setColorSpace(QColorSpace::DisplayP3);
  const QImage image = DecodeCover(Encode(tagged), QSize(120, 120));
  ASSERT_EQ(image.size(), QSize(120, 120));
  EXPECT_EQ(image.pixelColor(60, 60),
            QColor::fromRgba(tagged.convertedToColorSpace(QColorSpace::SRgb).pixel(0, 0)));
}

// Covers that cannot be used, as a source may hand them over.
struct Refused {
  const char* what;
  QByteArray bytes;
};
std::vector<Refused> RefusedCovers() {
  return {
      {"wider than the largest side", Encode(Solid(Qt::blue, kLargestCoverSide + 1, 8))},
      {"HTML", QByteArray("<html><body>404 Not Found</body></html>")},
      {"garbage", QByteArray("\x89PNG\r\n\x1a\n garbage after a signature", 34)},
      {"too many scans", ScanBomb(200)},
  };
}

TEST(TakeIn, ARefusedCoverIsThePlaceholderOrNothingDrawnWhenTheSourceSaysSo) {
  for (const bool placeholder : {true, false}) {
    for (const auto& r : RefusedCovers()) {
      Track track = FakeSource::Song("1", "N", "A", r.bytes).track;
      track.placeholderForUnusableCover = placeholder;
      ASSERT_EQ(track.cover, Track::Cover::Picture);
      TakeIn(track, QSize(120, 120));
      EXPECT_EQ(track.cover, placeholder ? Track::Cover::Placeholder : Track::Cover::Picture) << r.what;
      EXPECT_TRUE(track.coverImage.isNull()) << r.what;
      EXPECT_TRUE(track.coverBytes.isEmpty()) << r.what;
    }
  }
  // A good one is decoded and its bytes let go.
  Track good = FakeSource::Song("2", "N", "A", Encode(Solid(Qt::red, 300, 300))).track;
  TakeIn(good, QSize(120, 120));
  EXPECT_EQ(good.cover, Track::Cover::Picture);
  EXPECT_EQ(good.coverImage.size(), QSize(120, 120));
  EXPECT_TRUE(good.coverBytes.isEmpty());
}

class FinderIntakeTest : public ::testing::Test {
 protected:
  void TearDown() override { script->Release(); }
  std::shared_ptr<FakeSource::Script> script = std::make_shared<FakeSource::Script>();
};

TEST_F(FinderIntakeTest, CoversAreDecodedAndRefusedOnTheWorkerBeforeTheSongIsHandedOver) {
  LogCapture capture;
  SongFinder finder(std::make_unique<FakeSource>(script));
  finder.SetCoverSize(QSize(240, 240));
  QSignalSpy found(&finder, &SongFinder::Found);
  script->Answer(FakeSource::Song("1", "One", "A", ScanBomb(3000, 4096)));
  finder.Request();
  ASSERT_TRUE(found.wait(20000));
  const Track bombed = found.at(0).at(0).value<NextTrack>().track;
  EXPECT_EQ(bombed.cover, Track::Cover::Placeholder);
  EXPECT_TRUE(bombed.coverBytes.isEmpty());
  {
    std::lock_guard lock(capture.log.mutex);
    ASSERT_EQ(capture.log.lines.size(), 1u);
    EXPECT_NE(capture.log.lines[0].find("scans"), std::string::npos) << capture.log.lines[0];
    EXPECT_NE(capture.log.threads[0], QThread::currentThread()) << "refused on the GUI thread";
  }
  script->Answer(FakeSource::Song("2", "Two", "A", Encode(Solid(Qt::red, 1000, 1000), "JPEG")));
  finder.Request();
  ASSERT_TRUE(found.wait(20000));
  const Track good = found.at(1).at(0).value<NextTrack>().track;
  EXPECT_EQ(good.cover, Track::Cover::Picture);
  EXPECT_EQ(good.coverImage.size(), QSize(240, 240));
  EXPECT_TRUE(good.coverBytes.isEmpty());
}

TEST_F(FinderIntakeTest, AHugeTitleAndArtistAreCutBeforeTheSongIsHandedOver) {
  SongFinder finder(std::make_unique<FakeSource>(script));
  QSignalSpy found(&finder, &SongFinder::Found);
  const std::string title(5'000'000, 't');
  const std::string artist = std::string(1023, 'a') + "\xe4\xb8\xad\xe4\xb8\xad";
  script->Answer(FakeSource::Song("1", title, artist));
  finder.Request();
  ASSERT_TRUE(found.wait(20000));
  const Track track = found.at(0).at(0).value<NextTrack>().track;
  EXPECT_EQ(track.name, std::string(1024, 't'));
  EXPECT_EQ(track.artist, std::string(1023, 'a') + "\xe4\xb8\xad");
  EXPECT_EQ(track.media, "http://m/1.mp3");
}

}  // namespace
