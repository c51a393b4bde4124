#include "WindowFixture.h"

struct ExtractCase {
  const char* text;
  const char* start;
  const char* end;
  const char* expected;
};

TEST(ExtractBetween, CutsBetweenTheFirstMarkers) {
  const ExtractCase cases[] = {
      {R"({"name":"A","x":1})", R"("name":")", R"(",")", "A"},
      {R"({"name":"","x":1})", R"("name":")", R"(",")", ""},
      // Two members with the marker: the first counts.
      {R"({"name":"first","name":"second","x":1})", R"("name":")", R"(",")", "first"},
      // The last member of its object reaches to the next "," anywhere later.
      {R"({"name":"A"},{"b":"c","d":1})", R"("name":")", R"(",")", R"(A"},{"b":"c)"},
      {R"({"name":"A"})", R"("name":")", R"(",")", ""},
      // The end marker is sought from the start marker itself: an artist that begins with
      // "}" meets the end marker inside the start marker.
      {R"({"artistsname":"}x"})", R"(artistsname":")", R"("})", ""},
      {R"({"artistsname":"B"})", R"(artistsname":")", R"("})", "B"},
      {R"({"url":"http:\/\/h\/a.mp3","x":1})", R"("url":")", R"(",")", R"(http:\/\/h\/a.mp3)"},
      {R"({"name": "A", "x": 1})", R"("name":")", R"(",")", ""},
      {"", R"("name":")", R"(",")", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractBetween(c.text, c.start, c.end, 1), c.expected) << c.text;
  }
}

TEST(FindFrom, FindsTheFirstOccurrenceAtOrAfterStart) {
  struct Case {
    const char* pattern;
    const char* text;
    int start;
    int expected;
  } const cases[] = {
      {"ab", "xxabab", 1, 3}, {"ab", "xxabab", 3, 3}, {"ab", "xxabab", 4, 5},
      {"ab", "xxabab", 6, 0}, {"ab", "xxabab", 99, 0}, {"AB", "xxabab", 1, 0},
      {"b", "b", 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindFrom(c.pattern, c.text, c.start), c.expected) << c.pattern << " in " << c.text << " from " << c.start;
  }
}

TEST_F(WindowTest, SuccessMarkerAnywhereCountsAndFieldsFillInOrder) {
  // ":1," appears only inside a string value; the members come in another order.
  Serve(R"({"msg":"x:1,y","artistsname":"B"},{"picurl":"http://p/1.png","url":"http://m/1.mp3","name":"A","z":0})");
  Create();
  EXPECT_EQ(form->lblName->Caption(), "A~B");
  EXPECT_EQ(player()->URL(), "http://m/1.mp3");
  EXPECT_EQ(Requested().back(), "http://p/1.png?param=120y120");
}

TEST_F(WindowTest, RepliesThatAreNotASuccessChangeNothing) {
  ServeSong("good", "A", "B");
  Create();
  const std::string bad[] = {
      "",
      R"({"code":0,"msg":"error"})",
      R"({"code": 1, "data": {"name": "X", "url": "http://m/x.mp3"}})",
      // A valid reply with one byte that is not UTF-8: rejected as a whole.
      Reply("X\xff", "Y", "http://m/x.mp3", "http://p/x.png"),
      // A multi-byte sequence cut short by the end of the reply.
      Reply("X", "Y", "http://m/x.mp3", "http://p/x.png") + "\xe7\x83",
  };
  for (const auto& reply : bad) {
    Serve(reply);
    http->clearLog();
    player()->calls.clear();
    form->NextMusic(nullptr);
    EXPECT_EQ(Requested(), std::vector<std::string>{Song::LookupAddress()}) << "no picture request: " << reply;
    // The previous song starts again from its beginning, with the same title.
    EXPECT_EQ(player()->calls, (std::vector<std::string>{"stop", "URL http://m/good.mp3", "play"})) << reply;
    EXPECT_EQ(form->lblName->Caption(), "A~B");
    EXPECT_EQ(form->CnTrayIcon1->Hint(), "A~B");
  }
}

TEST_F(WindowTest, HeadersGoOutOnlyAfterTheFirstSuccess) {
  Serve("");
  Create();
  form->NextMusic(nullptr);  // a second failure: still no headers
  ServeSong("1");
  form->NextMusic(nullptr);  // lookup without headers, then the picture with them
  form->NextMusic(nullptr);  // lookup with them
  const std::vector<std::pair<std::string, std::string>> none;
  const std::vector<std::pair<std::string, std::string>> both = {
      {"Cache-Control", "no-cache"}, {"User-Agent", Song::kUserAgent}};
  ASSERT_EQ(http->requests.size(), 6u);
  EXPECT_EQ(http->requests[0].headers, none);
  EXPECT_EQ(http->requests[1].headers, none);
  EXPECT_EQ(http->requests[2].headers, none);
  EXPECT_EQ(http->requests[3].url, "http://p/1.png?param=120y120");
  EXPECT_EQ(http->requests[3].headers, both);
  EXPECT_EQ(http->requests[4].headers, both);
  EXPECT_EQ(http->requests[5].headers, both);
  EXPECT_EQ(std::string(Song::kUserAgent).size(), 110u);
}
