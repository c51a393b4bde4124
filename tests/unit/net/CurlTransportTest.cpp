// `TWinHttp` over the libcurl transport against a real HTTP server on 127.0.0.1.

#include "CurlTransport.h"
#include "LoopbackServer.h"
#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

constexpr curl_off_t Cap = 64 * 1024;

const std::string Binary("\0\x01\xff\r\n\0tail", 10);

std::string chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
         body + "\r\n0\r\n\r\n";
}

LoopbackServer::Reply serve(const std::string& target) {
  if (target == "/binary") return {LoopbackServer::response(200, Binary)};
  if (target == "/404") return {LoopbackServer::response(404, "not here")};
  if (target == "/empty") return {LoopbackServer::response(200, "")};
  if (target == "/silent") return {"", true};
  if (target == "/to-file")
    return {LoopbackServer::response(302, "moved", "Location: file:///etc/passwd\r\n")};
  if (target == "/cap") return {LoopbackServer::response(200, std::string(Cap, 'c'))};
  if (target == "/over-cap") return {LoopbackServer::response(200, std::string(Cap + 1, 'c'))};
  if (target == "/over-cap-chunked") return {chunked(std::string(Cap + 1, 'c'))};
  if (target.starts_with("/hop/")) {
    const int left = std::stoi(target.substr(5));
    if (left == 0) return {LoopbackServer::response(200, "landed")};
    return {LoopbackServer::response(
        302, "moved", "Location: /hop/" + std::to_string(left - 1) + "\r\n")};
  }
  return {LoopbackServer::response(200, "ok")};
}

class CurlTransportTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Short bounds so that the stalled-server case ends in about a second.
    CurlTransport::Limits limits;
    limits.connectTimeoutMs = 2000;
    limits.lowSpeedSeconds = 1;
    limits.totalTimeoutMs = 3000;
    limits.maxBodyBytes = Cap;
    TWinHttp::SetTransportFactory([limits] { return std::make_unique<CurlTransport>(limits); });
    http = std::make_unique<TWinHttp>(nullptr);
  }
  void TearDown() override {
    http.reset();
    TWinHttp::SetTransportFactory(nullptr);
  }

  LoopbackServer server{serve};
  std::unique_ptr<TWinHttp> http;
};

struct BodyCase {
  const char* name;
  std::string path;  // on the loopback server, or a whole URL when it has a scheme
  std::string expected;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class CurlBodyTest : public CurlTransportTest, public ::testing::WithParamInterface<BodyCase> {};

// What a caller receives: the exact bytes, whatever the status, or nothing at all.
TEST_P(CurlBodyTest, DeliversExactBytesOrNothing) {
  const BodyCase& c = GetParam();
  const std::string url = c.path.find("://") == std::string::npos ? server.url(c.path) : c.path;
  EXPECT_EQ(http->GetString(url), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, CurlBodyTest,
    ::testing::Values(BodyCase{"Binary", "/binary", Binary},
                      BodyCase{"NotFoundBody", "/404", "not here"},
                      BodyCase{"Empty", "/empty", ""},
                      BodyCase{"TenRedirects", "/hop/10", "landed"},
                      BodyCase{"ElevenRedirects", "/hop/11", ""},
                      BodyCase{"RedirectToFile", "/to-file", ""},
                      BodyCase{"FileUrl", "file:///etc/passwd", ""},
                      BodyCase{"OtherProtocol", "dict://127.0.0.1:1/x", ""},
                      BodyCase{"BodyAtCap", "/cap", std::string(Cap, 'c')},
                      BodyCase{"BodyOverCap", "/over-cap", ""},
                      BodyCase{"ChunkedBodyOverCap", "/over-cap-chunked", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurlTransportTest, StalledServerReleasesTheCallerWithinTheBound) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http->GetString(server.url("/silent")), "");
  // Not a speed goal: proof that the stall bound, not some longer default, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CurlTransportTest, RefusedConnectionGivesNothing) {
  std::string url;
  {
    LoopbackServer closed{serve};
    url = closed.url("/x");
  }
  EXPECT_EQ(http->GetString(url), "");
  // The same component serves the next request normally.
  EXPECT_EQ(http->GetString(server.url("/x")), "ok");
}

TEST_F(CurlTransportTest, HeadersArriveExactlyAsGivenInOrder) {
  TRequest& r = *http->Request();
  r.CacheControl = "no-cache";
  r.UserAgent = "Mozilla/5.0 (X11; Linux x86_64) Test/1.0";
  r.Accept = " ";
  r.CustomHeader = {"X-A:1", "X-B: 2", "X-C:", "X-D:a:b", "X-E:\xe4\xb8\xad"};
  ASSERT_EQ(http->GetString(server.url("/h?q=1")), "ok");

  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& raw = requests[0];
  EXPECT_TRUE(raw.starts_with("GET /h?q=1 HTTP/1.1\r\n")) << raw;
  const std::vector<std::string> lines{
      "\r\nAccept:\r\n",   "\r\nCache-Control: no-cache\r\n",
      "\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64) Test/1.0\r\n",
      "\r\nX-A: 1\r\n",    "\r\nX-B:  2\r\n",
      "\r\nX-C:\r\n",      "\r\nX-D: a:b\r\n",
      "\r\nX-E: \xe4\xb8\xad\r\n"};
  size_t previous = 0;
  for (const std::string& line : lines) {
    const size_t at = raw.find(line);
    ASSERT_NE(at, std::string::npos) << "missing " << line << " in\n" << raw;
    EXPECT_GT(at, previous) << "out of order: " << line;
    previous = at;
  }
  EXPECT_EQ(raw.find("*/*"), std::string::npos) << "the given Accept must replace curl's";
}

TEST_F(CurlTransportTest, HeaderThatWouldSplitTheRequestIsRefused) {
  http->Request()->CustomHeader = {"X-A:1\r\nX-Injected: 1"};
  EXPECT_EQ(http->GetString(server.url("/x")), "");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CurlTransportTest, RedirectOptionsAreReadBackAndApplied) {
  EXPECT_TRUE(http->EnableRedirects());
  EXPECT_EQ(http->MaxRedirects(), 10);

  http->setMaxRedirects(2);
  EXPECT_EQ(http->MaxRedirects(), 2);
  EXPECT_EQ(http->GetString(server.url("/hop/2")), "landed");
  EXPECT_EQ(http->GetString(server.url("/hop/3")), "");

  http->setEnableRedirects(false);
  EXPECT_FALSE(http->EnableRedirects());
  EXPECT_EQ(http->GetString(server.url("/hop/1")), "moved");

  EXPECT_THROW(http->setMaxRedirects(-1), std::runtime_error);
  EXPECT_EQ(http->MaxRedirects(), 2);
}

TEST_F(CurlTransportTest, RequestsReuseOneConnection) {
  for (const char* path : {"/a", "/binary", "/404", "/b"}) http->GetString(server.url(path));
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.connectionsAccepted(), 1);
}

}  // namespace
