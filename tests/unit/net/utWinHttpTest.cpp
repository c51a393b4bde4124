// `TWinHttp` against the fake transport: what it asks the transport, in which order, and
// what reaches the caller when a step fails.

#include "FakeTransport.h"
#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <QMetaProperty>

using Log = std::vector<std::string>;
using Headers = std::vector<std::pair<std::string, std::string>>;

namespace {

const std::string Url = "http://svc/x";

class WinHttpTest : public ::testing::Test {
protected:
  void SetUp() override {
    fake = FakeTransport::Install();
    fake->Respond(Url, QByteArray("body"));
  }
  void TearDown() override {
    http.reset();
    FakeTransport::Uninstall();
  }
  TWinHttp& Make() {
    http = std::make_unique<TWinHttp>(&owner);
    fake->ClearLog();
    return *http;
  }

  QObject owner;
  std::shared_ptr<FakeTransport::Script> fake;
  std::unique_ptr<TWinHttp> http;
};

TEST_F(WinHttpTest, NewComponentSendsPlainGetAndReturnsBody) {
  TWinHttp& h = Make();
  EXPECT_EQ(h.parent(), &owner);
  EXPECT_EQ(h.RequestTime(), 4000);
  EXPECT_FALSE(h.OnRequestTimeOut);
  EXPECT_EQ(h.Response()->Owner(), &h);
  for (const auto field : TRequest::Fields) EXPECT_TRUE((h.Request()->*field).empty());

  EXPECT_EQ(h.GetString(Url), "body");
  EXPECT_EQ(fake->log, (Log{"Open GET " + Url + " false", "Send", "WaitForResponse 4000",
                            "ResponseStream"}));
}

TEST_F(WinHttpTest, HeadersGoOutStandardFirstThenCustomLinesInOrder) {
  TWinHttp& h = Make();
  h.Request()->CacheControl = "no-cache";
  h.Request()->UserAgent = "Agent/1.0";
  h.Request()->Accept = " ";
  h.Request()->CharSet = "gbk";
  h.Request()->CustomHeader = {"X-A:1", "X-B: 2", "X-C:", "X-D:a:b", "no colon", ":nameless",
                               "Cache-Control:again"};
  const Headers expected{{"Accept", " "},   {"Cache-Control", "no-cache"},
                         {"CharSet", "gbk"}, {"User-Agent", "Agent/1.0"},
                         {"X-A", "1"},      {"X-B", " 2"},
                         {"X-C", ""},       {"X-D", "a:b"},
                         {"Cache-Control", "again"}};

  // The record keeps its values: the second request carries the same headers.
  h.GetString(Url);
  h.GetString(Url);
  ASSERT_EQ(fake->requests.size(), 2u);
  EXPECT_EQ(fake->requests[0].headers, expected);
  EXPECT_EQ(fake->requests[1].headers, expected);
}

TEST_F(WinHttpTest, EveryStandardFieldHasItsHeaderName) {
  TWinHttp& h = Make();
  for (size_t i = 0; i < TRequest::Fields.size(); ++i)
    h.Request()->*TRequest::Fields[i] = "v" + std::to_string(i);
  h.GetString(Url);
  ASSERT_EQ(fake->requests.size(), 1u);
  const Headers& sent = fake->requests[0].headers;
  const Log names = [&] {
    Log n;
    for (const auto& [name, value] : sent) n.push_back(name);
    return n;
  }();
  EXPECT_EQ(names, (Log{"Accept", "Accept-Encoding", "Accept-Language", "Cache-Control",
                        "CharSet", "Connection", "Content-Encoding", "Content-Language",
                        "Content-Type", "Date", "Expires", "From", "Referer", "User-Agent",
                        "Cookie"}));
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].second, "v" + std::to_string(i));
}

struct FailureCase {
  const char* name;
  std::function<void(FakeTransport::Script&)> inject;
  Log expectedLog;  // after the component is made, with User-Agent set
  std::string lastError;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WinHttpFailureTest : public WinHttpTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// A failed request ends at the failing step, reaches no further transport call and
// leaves the caller's stream exactly as it was.
TEST_P(WinHttpFailureTest, IsAbsorbedAndLeavesTheStreamAlone) {
  TWinHttp& h = Make();
  h.Request()->UserAgent = "ua";
  GetParam().inject(*fake);

  QByteArray content("0123456789");
  QBuffer stream(&content);
  ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
  ASSERT_TRUE(stream.seek(7));
  EXPECT_NO_THROW(h.Get(Url, &stream));
  EXPECT_EQ(content, QByteArray("0123456789"));
  EXPECT_EQ(stream.pos(), 7);
  EXPECT_EQ(fake->log, GetParam().expectedLog);
  EXPECT_EQ(h.LastError(), GetParam().lastError);

  EXPECT_EQ(h.GetString(Url), "");
  EXPECT_EQ(h.LastError(), GetParam().lastError);

  // A success clears it.
  *fake = FakeTransport::Script{};
  fake->Respond(Url, QByteArray("body"));
  EXPECT_EQ(h.GetString(Url), "body");
  EXPECT_EQ(h.LastError(), "");
}

const Log Opened{"Open GET " + Url + " false", "SetRequestHeader User-Agent: ua"};
Log Plus(Log log, const Log& more) {
  log.insert(log.end(), more.begin(), more.end());
  return log;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WinHttpFailureTest,
    ::testing::Values(
        FailureCase{"Open", [](auto& f) { f.failOpen = true; }, {"Open GET " + Url + " false"},
                    "fake: Open failed"},
        FailureCase{"Header", [](auto& f) { f.failHeader = "User-Agent"; }, Opened,
                    "fake: header refused"},
        FailureCase{"Send", [](auto& f) { f.failSend = true; }, Plus(Opened, {"Send"}),
                    "fake: Send failed"},
        FailureCase{"Unanswered", [](auto& f) { f.answers.clear(); }, Plus(Opened, {"Send"}),
                    "fake: no answer for " + Url},
        FailureCase{"TimeOut", [](auto& f) { f.waitGivesFalse = true; },
                    Plus(Opened, {"Send", "WaitForResponse 4000", "Abort"}),
                    "no response within 4000 s"},
        FailureCase{"NoByteStream", [](auto& f) { f.noResponseStream = true; },
                    Plus(Opened, {"Send", "WaitForResponse 4000", "ResponseStream"}),
                    "no response body"}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancel sticks: it ends the request it lands in, whatever its step, and every later one,
// while a plain Abort is forgotten by the next request.
TEST_F(WinHttpTest, CancelEndsTheRequestItLandsInAndEveryLaterOne) {
  for (const std::string& landsAt : std::vector<std::string>{"", "Open GET " + Url + " false", "Send"}) {
    SCOPED_TRACE("cancel at: " + (landsAt.empty() ? std::string("before the request") : landsAt));
    TWinHttp& h = Make();
    if (landsAt.empty()) h.Cancel();
    else fake->onCall = [&](const std::string& line) { if (line == landsAt) h.Cancel(); };
    EXPECT_EQ(h.GetString(Url), "");
    EXPECT_EQ(h.LastError(), "request aborted");
    fake->onCall = nullptr;
    // What reached the transport stops at the cancel: no request is sent after it.
    const auto cancelled = std::find(fake->log.begin(), fake->log.end(), "Abort");
    ASSERT_NE(cancelled, fake->log.end());
    EXPECT_EQ(std::count(cancelled, fake->log.end(), "Send"), 0);
    fake->ClearLog();
    EXPECT_EQ(h.GetString(Url), "");
    EXPECT_EQ(h.LastError(), "request aborted");
    EXPECT_EQ(fake->log, (Log{"Open GET " + Url + " false"}));
  }
  TWinHttp& h = Make();
  h.Abort();
  EXPECT_EQ(h.GetString(Url), "body");
}

TEST_F(WinHttpTest, TimeOutAbortsOnceAndNotifiesWithTheComponentAsSender) {
  TWinHttp& h = Make();
  h.setRequestTime(3);
  fake->waitGivesFalse = true;
  std::vector<QObject*> senders;
  h.OnRequestTimeOut = [&](QObject* sender) { senders.push_back(sender); };

  EXPECT_EQ(h.GetString(Url), "");
  EXPECT_EQ(fake->log, (Log{"Open GET " + Url + " false", "Send", "WaitForResponse 3", "Abort"}));
  EXPECT_EQ(senders, (std::vector<QObject*>{&h}));

  // A handler that throws does not reach the caller.
  h.OnRequestTimeOut = [&](QObject* sender) {
    senders.push_back(sender);
    throw std::runtime_error("handler failed");
  };
  EXPECT_NO_THROW(EXPECT_EQ(h.GetString(Url), ""));
  EXPECT_EQ(senders.size(), 2u);
}

struct StreamCase {
  const char* name;
  QByteArray initial;
  qint64 initialPos;
  QByteArray body;
  QByteArray expected;
  qint64 expectedPos;
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class WinHttpStreamTest : public WinHttpTest,
                          public ::testing::WithParamInterface<StreamCase> {};

TEST_P(WinHttpStreamTest, WritesFromZeroWithoutTruncating) {
  const StreamCase& c = GetParam();
  TWinHttp& h = Make();
  fake->Respond(Url, c.body);
  QByteArray content = c.initial;
  QBuffer stream(&content);
  ASSERT_TRUE(stream.open(QIODevice::ReadWrite));
  ASSERT_TRUE(stream.seek(c.initialPos));
  h.Get(Url, &stream);
  EXPECT_EQ(content, c.expected);
  EXPECT_EQ(stream.pos(), c.expectedPos);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, WinHttpStreamTest,
    ::testing::Values(
        StreamCase{"Shorter", "0123456789", 10, "abcd", "abcd456789", 4},
        StreamCase{"Longer", "0123", 2, "abcdefgh", "abcdefgh", 8},
        StreamCase{"Empty", "0123456789", 7, "", "0123456789", 0},
        StreamCase{"BinaryIntoEmpty", "", 0, QByteArray("\0\xff\0x", 4),
                   QByteArray("\0\xff\0x", 4), 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WinHttpTest, GetStringReturnsEachBodyByteForByte) {
  TWinHttp& h = Make();
  fake->Respond("http://a", QByteArray("first\0one", 9));
  fake->Respond("http://b", QByteArray("2"));
  EXPECT_EQ(h.GetString("http://a"), std::string("first\0one", 9));
  EXPECT_EQ(h.GetString("http://b"), "2");
}

TEST_F(WinHttpTest, ResponseLinesAreEmptiedByEveryRequest) {
  TWinHttp& h = Make();
  for (const bool fail : {false, true}) {
    fake->failSend = fail;
    h.Response()->Lines = {"Old:line"};
    h.GetString(Url);
    EXPECT_TRUE(h.Response()->Lines.empty()) << "failing request: " << fail;
  }
}

TEST_F(WinHttpTest, MissingStreamFailsAnAssertionThatReachesTheCaller) {
  TWinHttp& h = Make();
  try {
    h.Get(Url, nullptr);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("Assertion failure"), std::string::npos) << message;
    EXPECT_NE(message.find("utWinHttp"), std::string::npos) << message;
    EXPECT_NE(message.find("line "), std::string::npos) << message;
  }
  EXPECT_TRUE(fake->log.empty());
}

TEST_F(WinHttpTest, CreationFailureRaisesItsMessageWithoutAnAbort) {
  const std::vector<std::pair<const char*, TCustomWinHttp::TransportFactory>> factories{
      {"throws", [] () -> std::unique_ptr<HttpTransport> { throw std::runtime_error("x"); }},
      {"gives nothing", [] { return std::unique_ptr<HttpTransport>(); }},
  };
  for (const auto& [name, factory] : factories) {
    TWinHttp::SetTransportFactory(factory);
    try {
      TWinHttp h(&owner);
      ADD_FAILURE() << name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "创建WinHttp失败") << name;
    }
    EXPECT_TRUE(owner.children().isEmpty()) << name;
  }

  fake = FakeTransport::Install();
  fake->failCreate = true;
  EXPECT_THROW(TWinHttp h(&owner), std::runtime_error);
  EXPECT_TRUE(fake->log.empty());
}

TEST_F(WinHttpTest, DestructionAbortsReleasesAndLeavesTheOwner) {
  Make();
  http.reset();
  EXPECT_EQ(fake->log, (Log{"Abort", "Release"}));
  EXPECT_TRUE(owner.children().isEmpty());

  // An owner destroys the components it still owns.
  {
    QObject parent;
    new TWinHttp(&parent);
    fake->ClearLog();
  }
  EXPECT_EQ(fake->log, (Log{"Abort", "Release"}));
}

TEST_F(WinHttpTest, RedirectOptionsGoToTheTransportEveryTime) {
  TWinHttp& h = Make();
  h.setMaxRedirects(3);
  h.setEnableRedirects(false);
  EXPECT_EQ(h.MaxRedirects(), 3);
  EXPECT_FALSE(h.EnableRedirects());
  EXPECT_EQ(fake->log, (Log{"SetOption 14 3", "SetOption 6 false", "Option 14", "Option 6"}));

  fake->options.clear();
  EXPECT_THROW(h.MaxRedirects(), std::runtime_error);
}

TEST_F(WinHttpTest, ReplacedRecordsAreUsedAndStayTheCallersOwn) {
  TWinHttp& h = Make();
  TRequest request;
  request.Referer = "http://ref";
  TResponse response(nullptr);
  response.Lines = {"A:b"};
  h.setRequest(&request);
  h.setResponse(&response);
  h.GetString(Url);
  ASSERT_EQ(fake->requests.size(), 1u);
  EXPECT_EQ(fake->requests[0].headers, (Headers{{"Referer", "http://ref"}}));
  EXPECT_TRUE(response.Lines.empty());
  http.reset();  // must free only the records it created (the sanitizer build checks)
  EXPECT_EQ(request.Referer, "http://ref");
}

TEST_F(WinHttpTest, PublishesItsSixProperties) {
  TWinHttp& h = Make();
  const QMetaObject* meta = h.metaObject();
  Log names;
  for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
    names.push_back(meta->property(i).name());
  EXPECT_EQ(names, (Log{"MaxRedirects", "EnableRedirects", "Request", "Response", "RequestTime",
                        "OnRequestTimeOut"}));

  EXPECT_TRUE(h.setProperty("RequestTime", 12));
  EXPECT_EQ(h.RequestTime(), 12);
  EXPECT_EQ(h.property("Request").value<TRequest*>(), h.Request());
  int calls = 0;
  EXPECT_TRUE(h.setProperty("OnRequestTimeOut",
                            QVariant::fromValue(TNotifyEvent([&](QObject*) { ++calls; }))));
  fake->waitGivesFalse = true;
  h.GetString(Url);
  EXPECT_EQ(calls, 1);
}

}  // namespace
