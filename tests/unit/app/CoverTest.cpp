#include "WindowFixture.h"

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

TEST_F(WindowTest, PictureRequestAppendsTheSizeSuffixToWhateverAddressCame) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://p/a.png", "http://p/a.png?param=120y120"},
      {"http://p/a.png?x=1", "http://p/a.png?x=1?param=120y120"},
      {"", "?param=120y120"},
  };
  Serve("");
  Create();
  for (const auto& [pic, expected] : cases) {
    Serve(Reply("A", "B", "http://m/a.mp3", pic));
    http->clearLog();
    form->NextMusic(nullptr);
    EXPECT_EQ(Requested().back(), expected);
  }
}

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
  form->NextMusic(nullptr);
  ServeSong("1");
  form->NextMusic(nullptr);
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
    form->NextMusic(nullptr);
    EXPECT_EQ(form->img1->Canvas(), before) << body.size();
    EXPECT_EQ(player()->URL(), "http://m/2.mp3");
  }
  ServeSong("3");  // no answer at all for its picture: the request fails
  form->NextMusic(nullptr);
  EXPECT_EQ(form->img1->Canvas(), before);
}

TEST_F(WindowTest, NoSurfaceUntilTheFirstSuccessfulLookup) {
  Serve("");
  Create();
  EXPECT_FALSE(form->img1->HasCanvas());
  // A song whose picture fails still gets the white surface.
  ServeSong("1");
  form->NextMusic(nullptr);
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
