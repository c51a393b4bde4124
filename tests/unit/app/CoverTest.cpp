// What the window draws for a song: the web lookup's cover through the window, the
// placeholder, the picture kept, and pictures that must not be decoded.

#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLibraryInfo>

namespace {
// The same picture as a GIF (Qt reads GIF but cannot write it).
const QByteArray kGifCover = QByteArray::fromHex(
      "474946383961c8006400f10000ff000000ff000000ff00000021f90400000000002c00000000c80064000002fe8c8fa9"
      "cbed0fa39cb4da8bb3debcfb0f86e24896e689a6eacab6ee0bc7f24cd7f68de7facef7fe0f0c0a6780a2f1884c2a97cc"
      "a6f309650aa6d4aaf58acd6ab7dcae571b0d8bc7e432e08b4eabd76c81f90d8f47dbf4bafd2bcfebf3f7bebfbf172828"
      "f65768983698a8a874d8e888b518b9f848f928792958a96988d9c9b7097ae739fa166a4a479a3a76caaaa6fa0ad52aeb"
      "055b2b358b9b65bb8b94eb6bc51b7cf64b2ccc4b5c6c6c8bfcabbccc9ceb5c0b1d2dfd4a8d6b7d8d2dabadcadded4d0a"
      "de2a3e4e7e6a3e8a9eaedec96eeafe0e0f2a8f495f6f2f89bfa9bfcf5fc95f248001052a2248c9e041848e142662d8d0"
      "61268887244ea458c86220b98c9c34eae198d1e327908044ca21e9c7e44994a254c261d9d2a51998766496a289ca6619"
      "9c3975aee2c9c62719a041851222eaca6818a44995c6628ac6e91ca878a43ea15ad56a13acb4b46ee5cac5eb57b060c4"
      "2e21bbc5ec59b4bad42661dbd6ed11b890e4cea50bccae11bc79f50ee33bc56f11c05404ff056c987060c18add30569c"
      "18f263c291294f467c996f65cc7e1b6fd69c19ef67d1a1e98e365d1aee69d5a9d9ae76dd1aed6bd9b1c9ceb65d1bec6d"
      "ddb9b91600003b");

QColor At(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
}  // namespace

TEST_F(WindowTest, CoverIsStretchedOverTheWholePicture) {
  // 200 x 100: left half red, right half blue; the top row green.
  QImage cover(200, 100, QImage::Format_RGB32);
  cover.fill(Qt::red);
  { QPainter p(&cover); p.fillRect(100, 0, 100, 100, Qt::blue); p.fillRect(0, 0, 200, 10, Qt::green); }
  for (const char* format : {"PNG", "JPEG", "BMP", "GIF"}) {
    ServeSong("1");
    ServePicture("http://p/1.png", std::string(format) == "GIF" ? kGifCover : Encode(cover, format));
    form.reset();
    Create();
    ASSERT_TRUE(form->img1->HasCanvas()) << format;
    const QImage& canvas = form->img1->Canvas();
    ASSERT_EQ(canvas.size(), QSize(120, 120));
    auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
    };
    EXPECT_TRUE(near(At(canvas, 30, 60), Qt::red)) << format;
    EXPECT_TRUE(near(At(canvas, 90, 60), Qt::blue)) << format;
    EXPECT_TRUE(near(At(canvas, 60, 3), Qt::green)) << format;  // 10 of 100 rows -> 12 of 120
    EXPECT_TRUE(near(At(canvas, 30, 118), Qt::red)) << format;  // to the last row
  }
}

TEST_F(WindowTest, TransparentAreasShowWhatWasThereBefore) {
  QImage holed(120, 120, QImage::Format_ARGB32);
  holed.fill(Qt::transparent);
  { QPainter p(&holed); p.fillRect(0, 0, 60, 120, Qt::blue); }
  // The first cover has a hole: the new surface is white under it.
  ServeSong("1");
  ServePicture("http://p/1.png", Encode(holed));
  Create();
  EXPECT_EQ(At(form->img1->Canvas(), 90, 60), QColor(Qt::white));
  EXPECT_EQ(At(form->img1->Canvas(), 30, 60), QColor(Qt::blue));
  // A solid cover, then the holed one again: the solid one shows through the hole.
  ServeSong("2");
  ServePicture("http://p/2.png", Encode(Solid(Qt::yellow)));
  Change();
  ServeSong("1");
  Change();
  EXPECT_EQ(At(form->img1->Canvas(), 90, 60), QColor(Qt::yellow));
  EXPECT_EQ(At(form->img1->Canvas(), 30, 60), QColor(Qt::blue));
}

TEST_F(WindowTest, APictureThatDoesNotArriveOrDecodeLeavesTheSurfaceAsItWas) {
  ServeSong("1");
  ServePicture("http://p/1.png", Encode(Solid(Qt::magenta)));
  Create();
  const QImage before = form->img1->Canvas().copy();
  const QByteArray truncated = Encode(Solid(Qt::cyan)).left(60);
  const QByteArray bodies[] = {QByteArray(), QByteArray("<html>404 Not Found</html>"), truncated};
  for (const QByteArray& body : bodies) {
    ServeSong("2");
    ServePicture("http://p/2.png", body);
    Change();
    EXPECT_EQ(form->img1->Canvas(), before) << body.size();
    EXPECT_EQ(Player()->URL(), "http://m/2.mp3");
  }
  ServeSong("3");  // no answer at all for its picture: the request fails
  Change();
  EXPECT_EQ(form->img1->Canvas(), before);
}

TEST_F(WindowTest, NoSurfaceUntilTheFirstSuccessfulLookup) {
  Serve("");
  Create();
  EXPECT_FALSE(form->img1->HasCanvas());
  // A song whose picture fails still gets the white surface.
  ServeSong("1");
  Change();
  ASSERT_TRUE(form->img1->HasCanvas());
  EXPECT_EQ(At(form->img1->Canvas(), 60, 60), QColor(Qt::white));
}

TEST_F(WindowTest, EmbeddedColourProfileIsApplied) {
  // The same pixels tagged as Display P3 must come out different from untagged sRGB ones.
  QImage tagged = Solid(QColor(0, 200, 0));
  tagged.setColorSpace(QColorSpace::DisplayP3);
  ServeSong("1");
  ServePicture("http://p/1.png", Encode(tagged));
  Create();
  const QColor drawn = At(form->img1->Canvas(), 60, 60);
  const QColor expected = QColor::fromRgba(tagged.convertedToColorSpace(QColorSpace::SRgb).pixel(0, 0));
  EXPECT_EQ(drawn, expected);
  EXPECT_NE(drawn, QColor(0, 200, 0));
}

TEST_F(WindowTest, ASongWithoutACoverShowsTheIconOnANeutralBackgroundAndAKeptOneStays) {
  UseFakeSource();
  source->Answer(FakeSource::Song("1", "A", "B", Encode(Solid(Qt::magenta))));
  Create();
  EXPECT_EQ(At(form->img1->Canvas(), 60, 60), QColor(Qt::magenta));
  // No cover at all: the placeholder, not the previous song's cover.
  source->Answer(FakeSource::Song("2"));
  Change();
  const QImage& canvas = form->img1->Canvas();
  EXPECT_EQ(At(canvas, 2, 2), QColor::fromRgba(kPlaceholderBackground));
  EXPECT_EQ(At(canvas, 117, 117), QColor::fromRgba(kPlaceholderBackground));
  EXPECT_NE(At(canvas, 60, 60), QColor::fromRgba(kPlaceholderBackground)) << "the icon in the middle";
  EXPECT_NE(At(canvas, 60, 60), QColor(Qt::magenta));
  // The same song again after a failed lookup keeps what is drawn.
  const QImage before = canvas.copy();
  NextTrack again = FakeSource::Song("2");
  again.track.cover = Track::Cover::Keep;
  source->Answer(again);
  Change();
  EXPECT_EQ(form->img1->Canvas(), before);
}

namespace {
quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xffffffffu;
  for (const char byte : bytes) {
    crc ^= static_cast<quint8>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(QByteArray& bytes, int at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
}

// A valid PNG header that declares a picture of `w` x `h`, with a tiny body: what a picture
// bomb looks like before it is decoded.
QByteArray DeclaredPng(int w, int h) {
  QByteArray png = Encode(Solid(Qt::red, 8, 8));
  // The IHDR chunk: its width and height right after the signature and the chunk's header,
  // then its checksum over type and data.
  PutBigEndian(png, 16, static_cast<quint32>(w));
  PutBigEndian(png, 20, static_cast<quint32>(h));
  PutBigEndian(png, 29, Crc32(png.mid(12, 17)));
  return png;
}

std::vector<std::string>* gLogged = nullptr;
void KeepSourceLog(QtMsgType, const QMessageLogContext& context, const QString& message) {
  if (gLogged != nullptr && context.category == std::string("tunewisp.source")) gLogged->push_back(message.toStdString());
}

TEST(CoverImage, PicturesDeclaringMoreThanTheLargestSideAreRefusedBeforeDecoding) {
  std::vector<std::string> logged;
  gLogged = &logged;
  const QtMessageHandler previous = qInstallMessageHandler(KeepSourceLog);
  QImage surface = Solid(Qt::white);
  const QImage before = surface.copy();
  struct Case {
    QByteArray bytes;
    const char* what;
  } const bombs[] = {
      {DeclaredPng(20000, 20000), "20000 x 20000"},
      {DeclaredPng(65535, 65535), "65535 x 65535"},
      // Real pictures, which would decode and draw, only a pixel too wide or too high.
      {Encode(Solid(Qt::blue, 4097, 8)), "4097 x 8"},
      {Encode(Solid(Qt::blue, 8, 4097), "JPEG"), "8 x 4097"},
  };
  for (const auto& c : bombs) {
    ASSERT_LT(c.bytes.size(), 64 * 1024) << c.what;
    QBuffer probe;  // Qt itself reads the size the picture declares
    probe.setData(c.bytes);
    probe.open(QIODevice::ReadOnly);
    ASSERT_TRUE(QImageReader(&probe).size().isValid()) << c.what;
    logged.clear();
    EXPECT_FALSE(DrawPicture(c.bytes, surface, surface.rect())) << c.what;
    EXPECT_EQ(surface, before) << c.what;
    ASSERT_EQ(logged.size(), 1u) << c.what;
    EXPECT_NE(logged[0].find(std::string("declares ") + c.what), std::string::npos) << logged[0];
  }
  qInstallMessageHandler(previous);
  gLogged = nullptr;
  // A picture at the largest side is still drawn.
  EXPECT_TRUE(DrawPicture(Encode(Solid(Qt::blue, 4096, 8)), surface, surface.rect()));
  EXPECT_EQ(At(surface, 60, 60), QColor(Qt::blue));
}

TEST(CoverImage, ACoverLoadsOnlyThePluginOfItsOwnFormat) {
  const QDir plugins(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/imageformats"));
  QStringList others = plugins.entryList({QStringLiteral("*.so")}, QDir::Files);
  others.removeAll(QStringLiteral("libqgif.so"));
  if (others.isEmpty()) GTEST_SKIP() << "no image plugin but GIF's is installed";
  // Pictures made without Qt's writer, which loads every plugin itself: a red 8 x 8 PNG
  // (Qt's own format) and a GIF.
  const QByteArray png = QByteArray::fromHex(
      "89504e470d0a1a0a0000000d49484452000000080000000808020000004b6d29dc000000114944415478da63f8cfc0"
      "8015310c2d090028ff3fc1ce77c84f0000000049454e44ae426082");
  QImage surface = Solid(Qt::white);
  EXPECT_TRUE(DrawPicture(png, surface, surface.rect()));
  EXPECT_EQ(At(surface, 60, 60), QColor(Qt::red));
  EXPECT_TRUE(DrawPicture(kGifCover, surface, surface.rect()));
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  for (const QString& other : others) EXPECT_FALSE(mapped.contains(other.toUtf8())) << other.toStdString();
}

}  // namespace

namespace {

// A progressive JPEG with its last scan repeated `repeats` more times.
QByteArray ScanBombJpeg(int repeats) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "JPEG");
  writer.setProgressiveScanWrite(true);
  EXPECT_TRUE(writer.write(Solid(Qt::darkCyan, 512, 512)));
  const qsizetype lastScan = jpeg.lastIndexOf(QByteArray("\xff\xda", 2));
  const qsizetype end = jpeg.lastIndexOf(QByteArray("\xff\xd9", 2));
  return jpeg.left(end) + jpeg.mid(lastScan, end - lastScan).repeated(repeats) + jpeg.mid(end);
}

struct RefusedCover {
  const char* what;
  QByteArray bytes;
};

std::vector<RefusedCover> RefusedCovers() {
  return {
      {"5700 px wide", DeclaredPng(5700, 300)},
      {"HTML", QByteArray("<!DOCTYPE html><html><body>Not a picture</body></html>")},
      {"garbage", QByteArray(2000, '\x5a')},
      {"too many scans", ScanBombJpeg(3000)},
  };
}

bool ShowsPlaceholder(const QImage& canvas) {
  return At(canvas, 2, 2) == QColor::fromRgba(kPlaceholderBackground) &&
         At(canvas, 117, 117) == QColor::fromRgba(kPlaceholderBackground);
}

}  // namespace

// Songs of the music folder and of a Subsonic server: a cover that cannot be used shows the
// placeholder, never the previous song's picture, nor a white surface for the first song.
TEST_F(WindowTest, ARefusedCoverShowsThePlaceholder) {
  UseFakeSource();
  for (const auto& refused : RefusedCovers()) {
    source->Answer(FakeSource::Song("0", "A", "B", refused.bytes));
    form.reset();
    Create();
    ASSERT_TRUE(form->img1->HasCanvas()) << refused.what;
    EXPECT_TRUE(ShowsPlaceholder(form->img1->Canvas())) << refused.what << ": the first song";

    source->Answer(FakeSource::Song("1", "A", "B", Encode(Solid(Qt::magenta))));
    Change();
    ASSERT_EQ(At(form->img1->Canvas(), 60, 60), QColor(Qt::magenta)) << refused.what;
    source->Answer(FakeSource::Song("2", "A", "B", refused.bytes));
    Change();
    EXPECT_TRUE(ShowsPlaceholder(form->img1->Canvas())) << refused.what << ": after a picture";
    EXPECT_NE(At(form->img1->Canvas(), 60, 60), QColor(Qt::magenta)) << refused.what;
    EXPECT_EQ(Player()->URL(), "http://m/2.mp3") << refused.what;
  }
}

// The web lookup keeps its own rule: a picture it cannot use leaves the surface as it was.
TEST_F(WindowTest, ARefusedWebCoverLeavesThePictureAsItWas) {
  ServeSong("1");
  ServePicture("http://p/1.png", Encode(Solid(Qt::magenta)));
  Create();
  const QImage before = form->img1->Canvas().copy();
  for (const auto& refused : RefusedCovers()) {
    ServeSong("2");
    ServePicture("http://p/2.png", refused.bytes);
    Change();
    EXPECT_EQ(form->img1->Canvas(), before) << refused.what;
    EXPECT_EQ(Player()->URL(), "http://m/2.mp3") << refused.what;
  }
}
