// `TWinHttp` over the libcurl transport against a real HTTP server on 127.0.0.1.

#include "CurlTransport.h"
#include "LoopbackServer.h"
#include "ProgramUserAgent.h"
#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <iostream>
#include <thread>

namespace {

// Sends requests through the HTTP client and its libcurl transport to a server inside the test
// process, then compares the body, error text, status, log lines and the raw requests the server
// recorded. One routing function maps each path to a canned reply, so a test picks its scenario by
// URL alone. The fixture installs a transport factory with short limits and builds a client from
// it; the abort and time limit tests install a patient one instead. The factory is shared by the
// whole process, so it is cleared after each test. The body cap is used both as the transport's
// limit and to size the replies, which keeps them exactly at the limit or one byte over it.
constexpr curl_off_t Cap = 64 * 1024;

// The length is given because the data holds NUL bytes; without it the string would end at the
// first byte and be empty. The CR LF inside shows that the body is not handled as text.
const std::string Binary("\0\x01\xff\r\n\0tail", 10);

// Builds a reply that declares no total length, so a body that is too long can only be noticed by
// counting what arrives. The chunk size is hexadecimal: a body of 65537 bytes is announced as
// 10001. The chunk of size 0 ends the body.
std::string chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" +
         body + "\r\n0\r\n\r\n";
}

LoopbackServer::Reply serve(const std::string& target) {
  // A query (credentials in the logging tests) does not change the reply.
  const std::string path = target.substr(0, target.find('?'));
  if (path == "/binary") return {LoopbackServer::Response(200, Binary)};
  if (path == "/404") return {LoopbackServer::Response(404, "not here")};
  if (path == "/empty") return {LoopbackServer::Response(200, "")};
  // No bytes are sent in answer, so a request for this path ends only by a time bound or an abort.
  if (path == "/silent") return {"", true};
  if (path == "/to-file")
    return {LoopbackServer::Response(302, "moved", "Location: file:///etc/passwd\r\n")};
  if (path == "/cap") return {LoopbackServer::Response(200, std::string(Cap, 'c'))};
  if (path == "/over-cap") return {LoopbackServer::Response(200, std::string(Cap + 1, 'c'))};
  if (path == "/over-cap-chunked") return {chunked(std::string(Cap + 1, 'c'))};
  // /hop/N takes N redirects to land: /hop/2 leads to /hop/1, then to /hop/0, which answers
  // "landed". The new address is built from the number alone, so a query on the first request is
  // not carried along.
  if (path.starts_with("/hop/")) {
    const int left = std::stoi(path.substr(5));
    if (left == 0) return {LoopbackServer::Response(200, "landed")};
    return {LoopbackServer::Response(
        302, "moved", "Location: /hop/" + std::to_string(left - 1) + "\r\n")};
  }
  // Any other path, such as /x, is a plain success.
  return {LoopbackServer::Response(200, "ok")};
}

class CurlTransportTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Short bounds so that the stalled-server case ends in about a second.
    CurlTransport::Limits limits;
    limits.connectTimeoutMs = 2000;
    limits.lowSpeedSeconds = 1;
    // Longer than the one second stall bound, so a silent server normally meets that bound first,
    // yet still below the five seconds the stall test allows.
    limits.totalTimeoutMs = 3000;
    limits.maxBodyBytes = Cap;
    TWinHttp::SetTransportFactory([limits] { return std::make_unique<CurlTransport>(limits); });
    http = std::make_unique<TWinHttp>(nullptr);
  }
  void TearDown() override {
    // The client goes first, then the shared factory is cleared so that these limits do not reach
    // later tests.
    http.reset();
    TWinHttp::SetTransportFactory(nullptr);
  }

  // Each test gets a fresh fixture and so a fresh server, which is why the request and connection
  // counts below start from zero.
  LoopbackServer server{serve};
  std::unique_ptr<TWinHttp> http;
};

struct BodyCase {
  const char* name;
  std::string path;  // on the loopback server, or a whole URL when it has a scheme
  // Empty stands for an empty body as well as for a refused request; the error cases further down
  // tell the two apart.
  std::string expected;
};
// GoogleTest calls this to print a parameter; without it a failure would show the raw bytes of the
// struct.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class CurlBodyTest : public CurlTransportTest, public ::testing::WithParamInterface<BodyCase> {};

// What a caller receives: the exact bytes, whatever the status, or nothing at all.
TEST_P(CurlBodyTest, DeliversExactBytesOrNothing) {
  const BodyCase& c = GetParam();
  // Cases with a scheme of their own go to the client untouched, so they test which protocols it
  // accepts.
  const std::string url = c.path.find("://") == std::string::npos ? server.Url(c.path) : c.path;
  EXPECT_EQ(http->GetString(url), c.expected);
}

// The limits are tested on both sides: ten redirects land and eleven give nothing, 65536 bytes
// arrive whole and 65537 give an empty result, not a shortened body. The file and dict cases show
// that only some of the protocols libcurl knows are allowed, both for a first address and for a
// redirect. The case names become part of the test names, so they may hold only letters, digits
// and underscores.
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
  EXPECT_EQ(http->GetString(server.Url("/silent")), "");
  // Not a speed goal: proof that the stall bound, not some longer default, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(CurlTransportTest, RefusedConnectionGivesNothing) {
  std::string url;
  {
    // Takes a free port and gives it up at the end of the scope, which leaves an address where
    // nothing listens.
    LoopbackServer closed{serve};
    url = closed.Url("/x");
  }
  EXPECT_EQ(http->GetString(url), "");
  // The same component serves the next request normally.
  EXPECT_EQ(http->GetString(server.Url("/x")), "ok");
}

TEST_F(CurlTransportTest, HeadersArriveExactlyAsGivenInOrder) {
  TRequest& r = *http->Request();
  r.CacheControl = "no-cache";
  r.UserAgent = "Mozilla/5.0 (X11; Linux x86_64) Test/1.0";
  // A blank value must go out as an empty Accept line. Leaving the header out would let curl add
  // its own default.
  r.Accept = " ";
  // The name ends at the first colon, one space is added, and the rest is kept as it is: "X-A:1"
  // is sent as "X-A: 1", "X-B: 2" gets a second space, and "X-D:a:b" keeps its later colon. A
  // header without a value is still sent, and bytes outside ASCII pass unchanged.
  r.CustomHeader = {"X-A:1", "X-B: 2", "X-C:", "X-D:a:b", "X-E:\xe4\xb8\xad"};
  ASSERT_EQ(http->GetString(server.Url("/h?q=1")), "ok");

  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& raw = requests[0];
  EXPECT_TRUE(raw.starts_with("GET /h?q=1 HTTP/1.1\r\n")) << raw;
  // Each pattern includes the line breaks on both sides, so it matches a whole header line and not
  // part of a longer one. The fixed headers come first in this order, whatever order they were set
  // in, and the custom ones follow in list order.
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
  // Sent as it is, this one entry would arrive as two headers. The whole request is refused before
  // anything reaches the server, rather than sent without the entry.
  http->Request()->CustomHeader = {"X-A:1\r\nX-Injected: 1"};
  EXPECT_EQ(http->GetString(server.Url("/x")), "");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(CurlTransportTest, RedirectOptionsAreReadBackAndApplied) {
  EXPECT_TRUE(http->EnableRedirects());
  EXPECT_EQ(http->MaxRedirects(), 10);

  http->setMaxRedirects(2);
  EXPECT_EQ(http->MaxRedirects(), 2);
  EXPECT_EQ(http->GetString(server.Url("/hop/2")), "landed");
  // Three redirects against a limit of two: the result is empty, not the body of the last redirect
  // reached.
  EXPECT_EQ(http->GetString(server.Url("/hop/3")), "");

  http->setEnableRedirects(false);
  EXPECT_FALSE(http->EnableRedirects());
  // With redirects off, the 302 is an ordinary reply and its own body is returned.
  EXPECT_EQ(http->GetString(server.Url("/hop/1")), "moved");

  EXPECT_THROW(http->setMaxRedirects(-1), std::runtime_error);
  // A refused value leaves the earlier setting in place.
  EXPECT_EQ(http->MaxRedirects(), 2);
}

// A caller lowers the cap for the requests it expects to be small, declared length or not;
// it can never raise it above the transport's own, and 0 restores that.
TEST_F(CurlTransportTest, ResponseCapLowersTheLimitButNeverRaisesIt) {
  struct Step {
    qint64 cap;
    std::string path;
    std::string expected;
  };
  // All steps share one client, so the cap must follow each change up or down. Half the cap is
  // 32768 bytes, which refuses the 65536 byte body but lets the ten byte one through. Four times
  // the cap still refuses 65537 bytes, because the transport's own limit holds.
  const std::vector<Step> steps = {
      {Cap / 2, "/cap", ""},
      {Cap / 2, "/over-cap-chunked", ""},
      {Cap, "/cap", std::string(Cap, 'c')},
      {Cap * 4, "/over-cap", ""},
      {Cap / 2, "/binary", Binary},
      {0, "/cap", std::string(Cap, 'c')},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.path + " with a cap of " + std::to_string(step.cap));
    http->setMaxResponseBytes(step.cap);
    EXPECT_EQ(http->GetString(server.Url(step.path)), step.expected);
    // In this table an empty result always means that a cap was hit, so the exact error can be
    // required.
    if (step.expected.empty()) {
      EXPECT_EQ(http->LastError(), "response body exceeds the size limit");
    }
  }
  EXPECT_THROW(http->setMaxResponseBytes(-1), std::runtime_error);
}

TEST_F(CurlTransportTest, RequestsReuseOneConnection) {
  // An error status and a binary body are in the list because neither may cost the connection its
  // reuse.
  for (const char* path : {"/a", "/binary", "/404", "/b"}) http->GetString(server.Url(path));
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(server.ConnectionsAccepted(), 1);
}

struct ErrorCase {
  const char* name;
  std::string path;       // on the loopback server; "closed" is a port nobody listens on
  std::string errorPart;  // in LastError (one of its '|'-separated parts); empty: no error
  // 0 when no response arrived at all.
  long status;
};
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Tries each part between the bars in turn. For "too slow|Operation timed out" the first bar is at
// 8, so the first part is "too slow" and the search goes on from 9; the last part runs to the end.
// An empty part would match any text, so callers handle an empty expectation themselves.
bool SaysOneOf(const std::string& error, const std::string& parts) {
  for (std::size_t from = 0;;) {
    const std::size_t bar = parts.find('|', from);
    if (error.find(parts.substr(from, bar - from)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    from = bar + 1;
  }
}

class CurlErrorTest : public CurlTransportTest, public ::testing::WithParamInterface<ErrorCase> {
};

// LastError carries curl's reason and LastStatus the last status received, whatever the
// request before it left behind.
TEST_P(CurlErrorTest, LastErrorAndStatusSayWhy) {
  const ErrorCase& c = GetParam();
  std::string url = server.Url(c.path);
  if (c.path == "closed") {
    LoopbackServer closed{serve};
    url = closed.Url("/x");
  }
  // Each case runs once after a success and once after a failed redirect chain, so an error or
  // status left over from either would show. A refused connection, for example, must report 0 and
  // not the earlier 200 or 302.
  for (const char* before : {"/x", "/hop/11"}) {
    http->GetString(server.Url(before));
    http->GetString(url);
    if (c.errorPart.empty()) EXPECT_EQ(http->LastError(), "") << "after " << before;
    else EXPECT_TRUE(SaysOneOf(http->LastError(), c.errorPart)) << http->LastError();
    EXPECT_EQ(http->LastStatus(), c.status) << "after " << before;
  }
}

// The status is that of the last response received, even when the request failed: 302 when the
// redirects run out, 200 when the headers were fine but the body was too long. The stalled case
// accepts two texts because either time bound may end it.
INSTANTIATE_TEST_SUITE_P(
    Failures, CurlErrorTest,
    ::testing::Values(ErrorCase{"Ok", "/x", "", 200},
                      ErrorCase{"NotFoundIsABody", "/404", "", 404},
                      ErrorCase{"Refused", "closed", "Couldn't connect to server", 0},
                      ErrorCase{"TooManyRedirects", "/hop/11", "Maximum (10) redirects", 302},
                      ErrorCase{"RedirectToFile", "/to-file", "Protocol \"file\"", 302},
                      ErrorCase{"BodyOverCap", "/over-cap", "size limit", 200},
                      ErrorCase{"Stalled", "/silent", "too slow|Operation timed out", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Collects what the program logs while it lives.
class LogCapture {
public:
  struct Line {
    std::string category;
    QtMsgType type;
    std::string text;
  };
  // Qt takes a plain function pointer as handler, so the lambda cannot capture the object and
  // writes to the static list instead. The list is emptied here, so lines from an earlier capture
  // do not count.
  LogCapture() {
    Lines().clear();
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                          const QString& text) {
      Lines().push_back({context.category ? context.category : "", type, text.toStdString()});
    });
  }
  // Puts back the handler that was active before, so captures must end in the reverse order of
  // their creation.
  ~LogCapture() { qInstallMessageHandler(previous_); }
  static std::vector<Line>& Lines() {
    static std::vector<Line> captured;
    return captured;
  }

private:
  QtMessageHandler previous_;
};

// A stall bound far above the test's wait, so that only Abort can end the request.
std::unique_ptr<TWinHttp> patientClient() {
  // Replaces the fixture's factory, while the fixture's own client stays as it was built; TearDown
  // clears this one too. Limits not set here keep their defaults.
  CurlTransport::Limits limits;
  limits.lowSpeedSeconds = 60;
  limits.totalTimeoutMs = 120'000;
  TWinHttp::SetTransportFactory([limits] { return std::make_unique<CurlTransport>(limits); });
  return std::make_unique<TWinHttp>(nullptr);
}

// Polls every 10 ms for about ten seconds at most, then gives up instead of hanging the suite. The
// last call catches a condition that became true during the final sleep.
bool waitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 1000 && !condition(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

TEST_F(CurlTransportTest, AbortFromAnotherThreadEndsTheRequestInFlight) {
  const auto patient = patientClient();
  LogCapture capture;
  // Two rounds on one client show that an abort does not stick. The server ignores the query, so
  // both paths stay silent.
  for (const char* path : {"/silent", "/silent?again"}) {
    const size_t seen = server.Requests().size();
    // Differs from the expected empty result, so the check proves that the request really
    // returned.
    std::string body = "unset";
    std::chrono::steady_clock::time_point ended;
    std::thread worker([&] {
      body = patient->GetString(server.Url(path));
      ended = std::chrono::steady_clock::now();
    });
    // The abort must come after the server has the request, since an abort with nothing in flight
    // has no effect.
    ASSERT_TRUE(waitFor([&] { return server.Requests().size() > seen; }));
    const auto aborted = std::chrono::steady_clock::now();
    patient->Abort();
    // The worker writes the body and the end time, so they may be read only after the join.
    worker.join();

    EXPECT_EQ(body, "");
    EXPECT_EQ(patient->LastError(), "request aborted");
    // Not a speed goal (the figure is printed): proof that Abort, not the 60 s stall bound,
    // ended the request.
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(ended - aborted);
    EXPECT_LT(latency, std::chrono::seconds(10));
    std::cout << "abort to return: " << latency.count() << " ms\n";
  }
  // The component serves the next request normally.
  EXPECT_EQ(patient->GetString(server.Url("/x")), "ok");
  EXPECT_EQ(patient->LastError(), "");
  // The caller's own decision is no failure to warn about.
  for (const auto& line : LogCapture::Lines()) EXPECT_NE(line.type, QtWarningMsg) << line.text;
}

// A caller's own time limit ends a request that the transport's stall bound would let run
// for a minute; 0 gives the transport's own bounds back.
TEST_F(CurlTransportTest, ATimeLimitShortensTheBoundsOnly) {
  const auto patient = patientClient();
  // Half a second against a stall bound of sixty, so an end within five seconds can only come from
  // this limit.
  patient->setTimeLimitMs(500);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(patient->GetString(server.Url("/silent")), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_NE(patient->LastError().find("timed out"), std::string::npos) << patient->LastError();
  patient->setTimeLimitMs(0);
  EXPECT_EQ(patient->GetString(server.Url("/x")), "ok");
  EXPECT_THROW(patient->setTimeLimitMs(-1), std::runtime_error);
}

TEST_F(CurlTransportTest, AbortBetweenRequestsLeavesTheNextOneAlone) {
  // An abort with no request running is not remembered, and repeated ones do not add up.
  http->Abort();
  EXPECT_EQ(http->GetString(server.Url("/x")), "ok");
  http->Abort();
  http->Abort();
  EXPECT_EQ(http->GetString(server.Url("/binary")), Binary);
}

std::string userAgentOf(const std::string& request) {
  const size_t at = request.find("\r\nUser-Agent:");
  if (at == std::string::npos) return "(none)";
  // Skips the 13 characters of the line break and header name, then the spaces. A header sent with
  // an empty value gives an empty string, which stays distinct from "(none)" for a missing header.
  const size_t start = request.find_first_not_of(' ', at + 13);
  return request.substr(start, request.find("\r\n", start) - start);
}

TEST_F(CurlTransportTest, UserAgentGoesOutOnlyAsTheRequestNamesIt) {
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^Tunewisp/\d+\.\d+\.\d+$)"))
                  .match(QString::fromStdString(ProgramUserAgent()))
                  .hasMatch())
      << ProgramUserAgent();
  // The web lookup's first request goes out with none, later ones with a browser's.
  const std::vector<std::string> agents{ProgramUserAgent(), "", "Mozilla/5.0 (X11; Linux x86_64)"};
  for (const std::string& agent : agents) {
    http->Request()->UserAgent = agent;
    http->GetString(server.Url("/x"));
  }
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), agents.size());
  for (size_t i = 0; i < agents.size(); ++i)
    EXPECT_EQ(userAgentOf(requests[i]), agents[i].empty() ? "(none)" : agents[i]);
}

struct LogCase {
  const char* name;
  std::string path;
  std::vector<std::string> parts;  // in the one warning; empty: nothing is logged
};
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class CurlLogTest : public CurlTransportTest, public ::testing::WithParamInterface<LogCase> {};

// A failure is one warning of tunewisp.http with curl's reason and the status, and no
// credential of the address.
TEST_P(CurlLogTest, FailuresAreLoggedWithoutCredentials) {
  const LogCase& c = GetParam();
  LogCapture capture;
  http->GetString(server.Url(c.path));
  const auto& lines = LogCapture::Lines();
  if (c.parts.empty()) {
    // The message is evaluated only when the check fails, and then there is a first line to print.
    EXPECT_TRUE(lines.empty()) << lines.front().text;
    return;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].category, "tunewisp.http");
  EXPECT_EQ(lines[0].type, QtWarningMsg);
  for (const std::string& part : c.parts)
    EXPECT_NE(lines[0].text.find(part), std::string::npos) << part << " in " << lines[0].text;
  // The password used in the cases must not appear anywhere in the line.
  EXPECT_EQ(lines[0].text.find("hunter2"), std::string::npos) << lines[0].text;
}

// Query values are replaced by *** while their names stay readable. A 404 is logged although its
// body is delivered and LastError stays empty. In the redirect case the hops drop the query, so
// "s=***" shows that the address first asked for is the one logged.
INSTANTIATE_TEST_SUITE_P(
    Requests, CurlLogTest,
    ::testing::Values(
        LogCase{"Success", "/x?u=ann&p=hunter2", {}},
        LogCase{"ErrorStatus", "/404?u=ann&t=hunter2", {"/404?u=***&t=***", "HTTP status 404"}},
        LogCase{"TooManyRedirects", "/hop/11?s=hunter2",
                {"Maximum (10) redirects", "HTTP status 302", "s=***"}},
        LogCase{"Stalled", "/silent?password=hunter2", {"too slow", "password=***"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
