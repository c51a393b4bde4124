// The web lookup through the window: what the built-in service's replies do to the song the
// window plays and shows. The lookup's own rules are tested on the source (WebSourceTest).

#include "WindowFixture.h"

#include <QUrl>

TEST_F(WindowTest, ASuccessfulLookupPlaysTheSongAndShowsItsTitle) {
  Serve(R"({"msg":"x:1,y","artistsname":"B"},{"picurl":"http://p/1.png","url":"http://m/1.mp3","name":"A","z":0})");
  Create();
  EXPECT_EQ(form->lblName->Caption(), "A~B");
  EXPECT_EQ(form->CnTrayIcon1->Hint(), "A~B");
  EXPECT_EQ(Player()->URL(), "http://m/1.mp3");
  EXPECT_EQ(form->PicUrl(), "http://p/1.png");
  EXPECT_EQ(Requested().back(), "http://p/1.png?param=120y120");
}

TEST_F(WindowTest, RepliesThatAreNotASuccessStartThePreviousSongAgain) {
  ServeSong("good", "A", "B");
  Create();
  const std::string bad[] = {
      "",
      R"({"code":0,"msg":"error"})",
      R"({"code": 1, "data": {"name": "X", "url": "http://m/x.mp3"}})",
      // A valid reply with one byte that is not UTF-8: rejected as a whole.
      Reply("X\xff", "Y", "http://m/x.mp3", "http://p/x.png"),
      // A success that names no media address.
      Reply("X", "Y", "", "http://p/x.png"),
  };
  for (const auto& reply : bad) {
    Serve(reply);
    http->ClearLog();
    Player()->calls.clear();
    Change();
    EXPECT_EQ(Requested(), std::vector<std::string>{Song::LookupAddress()}) << "no picture request: " << reply;
    // The previous song starts again from its beginning, with the same title.
    EXPECT_EQ(Player()->calls, (std::vector<std::string>{"stop", "URL http://m/good.mp3", "play"})) << reply;
    EXPECT_EQ(form->lblName->Caption(), "A~B");
    EXPECT_EQ(form->CnTrayIcon1->Hint(), "A~B");
  }
}

TEST_F(WindowTest, AFirstLookupThatFailsShowsWhyAndTheServiceIsAskedAgainByItself) {
  Create();  // no answer at all: the service cannot be reached
  const QUrl service(QString::fromStdString(Song::ServiceEndpoint()));
  const std::string reason = "No songs: cannot reach " + service.host().toStdString() + ":" +
                             std::to_string(service.port()) + " (fake: no answer for " + Song::LookupAddress() + ")";
  EXPECT_EQ(form->lblName->Caption(), reason);
  EXPECT_EQ(form->CnTrayIcon1->Hint(), reason);
  EXPECT_EQ(Player()->URL(), "") << "no empty address is handed to the player";
  EXPECT_EQ(Requested().size(), 1u);
  ServeSong("1", "A", "B");  // the service comes up
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->lblName->Caption() == "A~B"; }, 5000));
  EXPECT_EQ(Player()->URL(), "http://m/1.mp3");
  EXPECT_EQ(Requested().size(), 3u);  // the lookup again, and the picture
}
