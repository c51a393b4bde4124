// The web lookup's rules, on the source itself: against a fake transport for the rules, and
// against libcurl for what an unreachable service looks like.

#include "FakeTransport.h"
#include "MemoryStore.h"
#include "WebSource.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Drives WebSource through successive lookups and checks the song it returns, the reason it gives
// when there is none, and the requests it sent. The fixture's fake transport holds one answer per
// full address: a test sets the answer for the lookup address, calls Next() and then inspects the
// track and the recorded requests. The source remembers its last good song and whether a lookup
// has succeeded, so the order of calls within a test matters. One test does without the fixture
// and meets a port that really refuses the connection.
const std::string kEndpoint = "http://127.0.0.1:18603/random";

// The values go in unescaped, so that a case can plant a malformed escape or a raw byte.
// artistsname stays last because its value ends at a quote and a brace, while the other values end
// at the comma and quote before the next member.
std::string Reply(const std::string& name, const std::string& artist, const std::string& url,
                  const std::string& pic) {
  return R"({"code":1,"data":{"name":")" + name + R"(","url":")" + url + R"(","picurl":")" + pic +
         R"(","artistsname":")" + artist + R"("}})";
}

class WebSourceTest : public ::testing::Test {
 protected:
  // The source already exists at this point, as a member with an initializer. The fake still takes
  // effect because the source makes its client at the first lookup, not on construction.
  void SetUp() override { http = FakeTransport::Install(); }
  void TearDown() override {
    // The source goes first, so that its client is gone before the fake transport is taken away.
    source.reset();
    FakeTransport::Uninstall();
  }

  // A second call replaces the earlier answer, and an answer serves all later lookups until then,
  // which the loops over several replies rely on.
  void Serve(const std::string& reply) { http->Respond(source->LookupAddress(), QByteArray::fromStdString(reply)); }
  // The lookup fails in the transport with this text, as libcurl words it.
  void FailWith(const std::string& error) {
    // The text is captured by value because the handler runs during a later Next(), when the
    // parameter no longer exists.
    http->Respond(source->LookupAddress(), [error](const FakeTransport::Request&) -> QByteArray {
      throw std::runtime_error(error);
    });
  }
  void ServeSong(const std::string& id, const std::string& name = "Name") {
    Serve(Reply(name, "Artist", "http://m/" + id + ".mp3", "http://p/" + id + ".png"));
  }
  // The addresses in the order they were requested since the last ClearLog().
  std::vector<std::string> Requested() const {
    std::vector<std::string> urls;
    for (const auto& r : http->requests) urls.push_back(r.url);
    return urls;
  }

  std::shared_ptr<FakeTransport::Script> http;
  std::unique_ptr<WebSource> source = std::make_unique<WebSource>(kEndpoint);
};

// The replies that report no song, with the reason the title gives while nothing has played.
struct BadReply {
  const char* what;
  std::string reply;
};
// Names the host and port of kEndpoint without its path. All of kBadReplies must lead to this one
// text, whatever is wrong with the reply.
const std::string kNoSong = "No songs: 127.0.0.1:18603 answered without a song";
// Members are found by exact text, so valid JSON with a space after the colon counts as no song.
// The cut sequence stands after the closing braces, outside the values, which shows that the whole
// reply has to be valid UTF-8.
const BadReply kBadReplies[] = {
    {"empty", ""},
    {"a failure the service reports", R"({"code":0,"msg":"error"})"},
    {"spaces after the colons", R"({"code": 1, "data": {"name": "X", "url": "http://m/x.mp3"}})"},
    {"a byte that is not UTF-8", Reply("X\xff", "Y", "http://m/x.mp3", "http://p/x.png")},
    {"a cut multi-byte sequence", Reply("X", "Y", "http://m/x.mp3", "http://p/x.png") + "\xe7\x83"},
    {"a malformed escape", Reply(R"(X\q)", "Y", "http://m/x.mp3", "http://p/x.png")},
    {"a lone surrogate", Reply("X", R"(\ud800)", "http://m/x.mp3", "http://p/x.png")},
    {"no media address", Reply("X", "Y", "", "http://p/x.png")},
    {"no url member", R"({"code":1,"data":{"name":"X","picurl":"http://p/x.png","artistsname":"Y"}})"},
};

}  // namespace

// This reply is not well-formed JSON, since a brace closes right after artistsname, yet the song
// is read: each value is cut out between its markers wherever they stand. The last member, z,
// gives the name the comma and quote it has to end at.
TEST_F(WebSourceTest, ASuccessFillsTheSongInFieldOrderAndFetchesItsCover) {
  // ":1," appears only inside a string value; the members come in another order.
  Serve(R"({"msg":"x:1,y","artistsname":"B"},{"picurl":"http://p/1.png","url":"http://m/1.mp3","name":"A","z":0})");
  http->Respond("http://p/1.png?param=120y120", QByteArray("PICTURE"));
  const NextTrack next = source->Next();
  ASSERT_TRUE(next.found);
  EXPECT_EQ(next.track.name, "A");
  EXPECT_EQ(next.track.artist, "B");
  EXPECT_EQ(next.track.media, "http://m/1.mp3");
  EXPECT_FALSE(next.track.local);
  EXPECT_EQ(next.track.publicUrl, "http://m/1.mp3");
  EXPECT_EQ(next.track.coverUrl, "http://p/1.png");
  EXPECT_EQ(next.track.cover, Track::Cover::Picture);
  EXPECT_EQ(next.track.coverBytes, QByteArray("PICTURE"));
  // The sort word goes out as percent-encoded UTF-8, and the lookup comes before the picture.
  EXPECT_EQ(Requested(), (std::vector<std::string>{
                             "http://127.0.0.1:18603/random?sort=%E7%83%AD%E6%AD%8C%E6%A6%9C&format=json",
                             "http://p/1.png?param=120y120"}));
}

TEST_F(WebSourceTest, APictureThatDoesNotArriveStillGivesTheSongWithNoBytes) {
  ServeSong("1");  // no answer for the picture: its request fails
  const NextTrack next = source->Next();
  ASSERT_TRUE(next.found);
  // Keep would be wrong here: it stands for the previous song's picture, and this is a new song.
  EXPECT_EQ(next.track.cover, Track::Cover::Picture);
  EXPECT_TRUE(next.track.coverBytes.isEmpty());
}

TEST_F(WebSourceTest, BeforeAnySuccessAFailedLookupFindsNothingAndSaysWhy) {
  struct Case {
    const char* transportError;
    const char* reason;
  } const unreachable[] = {
      {"Failed to connect to 127.0.0.1 port 18603 after 0 ms: Couldn't connect to server",
       "No songs: cannot reach 127.0.0.1:18603 (connection refused)"},
      {"Could not resolve host: songs.example", "No songs: cannot reach 127.0.0.1:18603 (host not found)"},
      {"Operation too slow. Less than 1 bytes/sec transferred the last 10 seconds",
       "No songs: cannot reach 127.0.0.1:18603 (no answer)"},
      {"Connection timed out after 10001 milliseconds", "No songs: cannot reach 127.0.0.1:18603 (no answer)"},
      {"SSL certificate problem: self-signed certificate",
       "No songs: cannot reach 127.0.0.1:18603 (SSL certificate problem: self-signed certificate)"},
  };
  for (const auto& c : unreachable) {
    FailWith(c.transportError);
    http->ClearLog();
    const NextTrack next = source->Next();
    EXPECT_FALSE(next.found) << c.transportError;
    EXPECT_EQ(next.reason.toStdString(), c.reason);
    EXPECT_EQ(Requested().size(), 1u) << "no picture request";
  }
  // The same source goes through both loops. That works only while every case fails, since one
  // success would make the later failures return that song.
  for (const BadReply& bad : kBadReplies) {
    Serve(bad.reply);
    http->ClearLog();
    const NextTrack next = source->Next();
    EXPECT_FALSE(next.found) << bad.what;
    EXPECT_EQ(next.reason.toStdString(), kNoSong) << bad.what;
    EXPECT_EQ(Requested().size(), 1u) << bad.what;
  }
}

TEST_F(WebSourceTest, AfterASuccessAFailedLookupHandsThePreviousSongBackWithItsPictureKept) {
  ServeSong("good", "Good");
  http->Respond("http://p/good.png?param=120y120", QByteArray("PICTURE"));
  // This success stores the song that each failure below has to return.
  ASSERT_TRUE(source->Next().found);
  for (const BadReply& bad : kBadReplies) {
    Serve(bad.reply);
    http->ClearLog();
    const NextTrack next = source->Next();
    ASSERT_TRUE(next.found) << bad.what;
    EXPECT_EQ(next.track.name, "Good") << bad.what;
    EXPECT_EQ(next.track.media, "http://m/good.mp3") << bad.what;
    // Keep comes with empty bytes: the picture is neither requested nor delivered a second time.
    EXPECT_EQ(next.track.cover, Track::Cover::Keep) << bad.what;
    EXPECT_TRUE(next.track.coverBytes.isEmpty());
    EXPECT_TRUE(next.reason.isEmpty());
    EXPECT_EQ(Requested().size(), 1u) << "no picture request: " << bad.what;
  }
  FailWith("Failed to connect to 127.0.0.1 port 18603 after 0 ms: Couldn't connect to server");
  const NextTrack next = source->Next();
  ASSERT_TRUE(next.found);
  EXPECT_EQ(next.track.name, "Good");
  EXPECT_EQ(next.track.cover, Track::Cover::Keep);
}

// The service answers lookups with these songs in turn (by id), the last one from then on.
void ServeInTurn(FakeTransport::Script& http, const std::string& lookup, std::vector<std::string> ids) {
  // Copies of the handler share this counter through the pointer. Captured by value, it could not
  // be raised in the lambda, and each copy would count for itself.
  auto turn = std::make_shared<std::size_t>(0);
  http.Respond(lookup, [ids, turn](const FakeTransport::Request&) {
    // The index stops at the last entry, so {"bad"} answers "bad" on each turn. ids must hold at
    // least one entry, or size() - 1 wraps around.
    const std::string& id = ids[std::min(*turn, ids.size() - 1)];
    ++*turn;
    return QByteArray::fromStdString(Reply(id, "Artist", "http://m/" + id + ".mp3", "http://p/" + id + ".png"));
  });
}

// One lookup and up to three repeats make four. With bad, bad, bad, c the fourth answer is still
// played; with only bad the fourth is banned too, and the source falls back on the previous song
// as after any other failure.
TEST_F(WebSourceTest, ABannedSongIsLookedUpAgainAtMostThreeTimesThenTheLookupHasFailed) {
  MemoryStore store;
  source->UseStore(&store);
  // A ban is keyed by the source's identity and the song's address, not by its title.
  store.SetBanned({source->Identity(), "http://m/bad.mp3"}, true);
  const std::string lookup = source->LookupAddress();
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    const char* played;  // nullptr: the previous song again, its picture kept
    std::size_t lookups;
  } const cases[] = {
      {"none banned", {"a"}, "a", 1},
      {"one banned", {"bad", "b"}, "b", 2},
      {"three banned", {"bad", "bad", "bad", "c"}, "c", 4},
      {"all banned", {"bad"}, nullptr, 4},
  };
  // The cases share one source and build on each other: "all banned" expects c, the song played by
  // the case before it, so their order must stay.
  for (const Case& c : cases) {
    ServeInTurn(*http, lookup, c.answers);
    http->ClearLog();
    const NextTrack next = source->Next();
    const std::vector<std::string> urls = Requested();
    ASSERT_TRUE(next.found) << c.what;
    EXPECT_EQ(std::count(urls.begin(), urls.end(), lookup), static_cast<long>(c.lookups)) << c.what;
    EXPECT_EQ(std::count(urls.begin(), urls.end(), "http://p/bad.png?param=120y120"), 0) << "a banned song's cover: " << c.what;
    if (c.played) {
      EXPECT_EQ(next.track.media, std::string("http://m/") + c.played + ".mp3") << c.what;
      EXPECT_EQ(next.track.cover, Track::Cover::Picture) << c.what;
    } else {
      EXPECT_EQ(next.track.media, "http://m/c.mp3") << c.what;  // the song before
      EXPECT_EQ(next.track.cover, Track::Cover::Keep) << c.what;
    }
  }
}

TEST_F(WebSourceTest, BeforeAnySuccessOnlyBannedSongsMeanNothingToPlay) {
  MemoryStore store;
  source->UseStore(&store);
  store.SetBanned({source->Identity(), "http://m/bad.mp3"}, true);
  ServeSong("bad");
  const NextTrack next = source->Next();
  EXPECT_FALSE(next.found);
  // The service did answer with songs, so the reason differs from the one for a reply without a
  // song.
  EXPECT_EQ(next.reason, SongSource::AllBanned());
  // All four are lookups: a banned song's picture is not fetched.
  EXPECT_EQ(Requested().size(), 4u);
}

TEST_F(WebSourceTest, ASongAgainPlaysItsKeptAddressWithItsCoverDownloadedAnew) {
  ServeSong("1", "One");
  http->Respond("http://p/1.png?param=120y120", QByteArray("PICTURE"));
  Track kept = source->Next().track;
  // The kept track goes in without picture bytes and marked Keep, so the Picture and the bytes
  // checked below can only come from the new download.
  kept.coverBytes.clear();
  kept.cover = Track::Cover::Keep;
  http->ClearLog();
  const NextTrack again = source->Again(kept);
  ASSERT_TRUE(again.found);
  EXPECT_EQ(again.track.name, "One");
  EXPECT_EQ(again.track.media, "http://m/1.mp3");
  EXPECT_EQ(again.track.cover, Track::Cover::Picture);
  EXPECT_EQ(again.track.coverBytes, QByteArray("PICTURE"));
  EXPECT_EQ(Requested(), std::vector<std::string>{"http://p/1.png?param=120y120"}) << "no lookup";
}

TEST_F(WebSourceTest, HeadersGoOutOnlyAfterTheFirstSuccess) {
  Serve("");
  source->Next();
  source->Next();  // a second failure: still no headers
  ServeSong("1");
  source->Next();  // lookup without headers, then the picture with them
  source->Next();  // lookup with them
  const std::vector<std::pair<std::string, std::string>> none;
  const std::vector<std::pair<std::string, std::string>> both = {
      {"Cache-Control", "no-cache"}, {"User-Agent", WebSource::kUserAgent}};
  // Two failed lookups, then a lookup and a picture for each of the two successes. The third
  // lookup still goes out bare, because the success is known only once its reply has been read;
  // its picture is the first request with headers.
  ASSERT_EQ(http->requests.size(), 6u);
  EXPECT_EQ(http->requests[0].headers, none);
  EXPECT_EQ(http->requests[1].headers, none);
  EXPECT_EQ(http->requests[2].headers, none);
  EXPECT_EQ(http->requests[3].url, "http://p/1.png?param=120y120");
  EXPECT_EQ(http->requests[3].headers, both);
  EXPECT_EQ(http->requests[4].headers, both);
  EXPECT_EQ(http->requests[5].headers, both);
  // Pins the length of the agent text, so that a character added or lost by accident shows up.
  EXPECT_EQ(std::string(WebSource::kUserAgent).size(), 110u);
}

// The suffix is added as plain text, even after an existing query or to an empty address, which is
// still requested. Spaces and non-ASCII bytes are percent-encoded, but an existing %20 stays and
// does not become %2520.
TEST_F(WebSourceTest, PictureRequestAppendsTheSizeSuffixAndIsEncodedAsTheMediaAddressWouldBe) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://p/a.png", "http://p/a.png?param=120y120"},
      {"http://p/a.png?x=1", "http://p/a.png?x=1?param=120y120"},
      {"", "?param=120y120"},
      {"http://p/my cover.png", "http://p/my%20cover.png?param=120y120"},
      {"http://p/封面.png", "http://p/%E5%B0%81%E9%9D%A2.png?param=120y120"},
      {"http://p/already%20encoded.png", "http://p/already%20encoded.png?param=120y120"},
  };
  for (const auto& [pic, expected] : cases) {
    Serve(Reply("A", "B", "http://m/a.mp3", pic));
    http->ClearLog();
    source->Next();
    ASSERT_EQ(Requested().size(), 2u) << pic;
    EXPECT_EQ(Requested().back(), expected);
  }
}

// Each value is cut out first and decoded afterwards. The escaped quotes around live do not end
// the name, because the end marker is a quote, a comma and a quote in a row.
TEST_F(WebSourceTest, JsonEscapesInTheReplyAreDecodedInEachValue) {
  Serve(Reply(R"(\u591c\u66f2 \"live\")", R"(A\/B)", R"(http:\/\/m\/1.mp3)", R"(http:\/\/p\/1.png)"));
  const NextTrack next = source->Next();
  ASSERT_TRUE(next.found);
  EXPECT_EQ(next.track.name, "夜曲 \"live\"");
  EXPECT_EQ(next.track.artist, "A/B");
  EXPECT_EQ(next.track.media, "http://m/1.mp3");
  EXPECT_EQ(Requested().back(), "http://p/1.png?param=120y120");
}

TEST_F(WebSourceTest, CancelAbortsTheClientAndEndsTheLookups) {
  ServeSong("1");
  // Gives the source a client for Cancel() to abort, and a previous song that the lookup after the
  // cancel must not return.
  ASSERT_TRUE(source->Next().found);
  http->ClearLog();
  source->Cancel();
  EXPECT_NE(std::find(http->log.begin(), http->log.end(), "Abort"), http->log.end());
  http->ClearLog();
  EXPECT_FALSE(source->Next().found);
  EXPECT_TRUE(http->requests.empty());
}

// A cancel that lands as a request opens (after the source last looked at its flag) still
// ends it: the request is never sent.
TEST_F(WebSourceTest, ACancelLandingAsTheLookupOpensEndsIt) {
  ServeSong("1");
  ASSERT_TRUE(source->Next().found);  // the client exists from now on
  http->ClearLog();
  // The hook runs inside Next(), on the same call stack, so Cancel() has to work while a lookup is
  // under way in the same thread.
  http->onCall = [this](const std::string& line) {
    if (line.rfind("Open ", 0) == 0) source->Cancel();
  };
  EXPECT_FALSE(source->Next().found);
  // Removed so that transport calls made while TearDown destroys the source cannot reach Cancel().
  http->onCall = nullptr;
  EXPECT_TRUE(http->requests.empty());
}

TEST(WebSourceOverLibcurl, AnUnreachableServiceIsNamedWithItsReason) {
  // A port that was free a moment ago: nothing listens there.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, which lets the system choose a free one; getsockname then reads
  // back which it was.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  const int port = ntohs(address.sin_port);

  WebSource source("http://127.0.0.1:" + std::to_string(port) + "/random");
  const NextTrack next = source.Next();
  EXPECT_FALSE(next.found);
  // The error text comes from libcurl itself here, so this also checks that its real wording is
  // recognised as a refused connection.
  EXPECT_EQ(next.reason.toStdString(),
            "No songs: cannot reach 127.0.0.1:" + std::to_string(port) + " (connection refused)");
}

// The song kept for a failed lookup keeps only the cut texts, not megabytes of a title.
TEST_F(WebSourceTest, AHugeTitleIsCutWhereItIsReadAndStaysCutInTheKeptSong) {
  // The huge name stands before the other members, so the addresses and the artist still have to
  // be found millions of bytes into the reply.
  Serve(Reply(std::string(3'000'000, 'n'), std::string(2'000'000, 'a'), "http://m/1.mp3", "http://p/1.png"));
  const NextTrack first = source->Next();
  ASSERT_TRUE(first.found);
  EXPECT_EQ(first.track.name, std::string(1024, 'n'));
  EXPECT_EQ(first.track.artist, std::string(1024, 'a'));
  FailWith("Failed to connect to 127.0.0.1 port 18603 after 0 ms: Couldn't connect to server");
  const NextTrack again = source->Next();
  ASSERT_TRUE(again.found);
  EXPECT_EQ(again.track.cover, Track::Cover::Keep);
  // Comes from the stored song, not from a reply, so it shows that the copy held for failures was
  // cut as well.
  EXPECT_EQ(again.track.name, std::string(1024, 'n'));
  EXPECT_EQ(again.track.media, "http://m/1.mp3");
}
