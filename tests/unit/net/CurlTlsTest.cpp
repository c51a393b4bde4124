// `TWinHttp` over https: certificates are verified, and https never falls back to http.
// The server and its certificates are made by tls_server.py when the suite starts.

#include "CurlStream.h"
#include "CurlTransport.h"
#include "LoopbackServer.h"
#include "TlsServer.h"
#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

enum class Trust { TestCa, OtherCa, SystemStore };

class CurlTlsTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { tls = std::make_unique<TlsServer>(); }
  static void TearDownTestSuite() { tls.reset(); }
  void TearDown() override { TWinHttp::SetTransportFactory(nullptr); }

  static std::unique_ptr<TWinHttp> Client(Trust trust) {
    std::string caFile;
    if (trust == Trust::TestCa) caFile = tls->CaFile();
    if (trust == Trust::OtherCa) caFile = tls->OtherCaFile();
    TWinHttp::SetTransportFactory([caFile] {
      auto transport = std::make_unique<CurlTransport>();
      if (!caFile.empty()) transport->SetCaFileForTesting(caFile);
      return transport;
    });
    return std::make_unique<TWinHttp>(nullptr);
  }

  static inline std::unique_ptr<TlsServer> tls;
};

TEST_F(CurlTlsTest, LinkedLibcurlUsesGnuTls) {
  // One TLS stack with GStreamer's HTTP source; a libcurl over OpenSSL maps a second one.
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_TRUE(std::string(info->ssl_version).starts_with("GnuTLS")) << info->ssl_version;
}

struct TrustCase {
  const char* name;
  Trust trust;
  std::string body;
  std::string errorPart;  // in LastError; empty: no error
};
void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class CurlTrustTest : public CurlTlsTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(CurlTrustTest, ServerCertificateIsVerified) {
  const TrustCase& c = GetParam();
  const auto http = Client(c.trust);
  EXPECT_EQ(http->GetString(tls->Url("/ok")), c.body);
  if (c.errorPart.empty()) EXPECT_EQ(http->LastError(), "");
  else EXPECT_NE(http->LastError().find(c.errorPart), std::string::npos) << http->LastError();
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CurlTrustTest,
    ::testing::Values(TrustCase{"SigningCa", Trust::TestCa, "secure", ""},
                      TrustCase{"UnrelatedCa", Trust::OtherCa, "", "certificate verification failed"},
                      TrustCase{"SystemStore", Trust::SystemStore, "", "certificate verification failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CurlTlsTest, HttpsNeverFollowsARedirectToHttp) {
  LoopbackServer plain{[](const std::string&) {
    return LoopbackServer::Reply{LoopbackServer::Response(200, "in the clear")};
  }};
  const auto http = Client(Trust::TestCa);

  EXPECT_EQ(http->GetString(tls->Url("/to?" + plain.Url("/x"))), "");
  EXPECT_NE(http->LastError().find("Protocol \"http\""), std::string::npos) << http->LastError();
  EXPECT_EQ(http->LastStatus(), 302);
  EXPECT_TRUE(plain.Requests().empty()) << "the http address was fetched";

  // Redirects that stay on https are followed, on the same component.
  EXPECT_EQ(http->GetString(tls->Url("/to?" + tls->Url("/ok"))), "secure");
}

TEST_F(CurlTlsTest, HttpMayBeRedirectedToHttps) {
  const std::string target = tls->Url("/ok");
  LoopbackServer plain{[target](const std::string&) {
    return LoopbackServer::Reply{
        LoopbackServer::Response(302, "moved", "Location: " + target + "\r\n")};
  }};
  const auto http = Client(Trust::TestCa);
  EXPECT_EQ(http->GetString(plain.Url("/up")), "secure");
  // ...and the https leg is verified like any other.
  EXPECT_EQ(Client(Trust::OtherCa)->GetString(plain.Url("/up")), "");
}

// A song's stream over https: the same verification, the same refusal of a way down to http.
struct StreamCase {
  const char* name;
  Trust trust;
  bool toPlain;            // asked through a redirect to a plain http copy
  std::string errorPart;   // in the failure; empty: the body is read
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class CurlStreamTlsTest : public CurlTlsTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CurlStreamTlsTest, ASongOverHttpsIsVerifiedAndStaysOnHttps) {
  const StreamCase& c = GetParam();
  LoopbackServer plain{[](const std::string&) {
    return LoopbackServer::Reply{LoopbackServer::Response(200, "in the clear")};
  }};
  CurlStream stream;
  if (c.trust == Trust::TestCa) stream.SetCaFileForTesting(tls->CaFile());
  if (c.trust == Trust::OtherCa) stream.SetCaFileForTesting(tls->OtherCaFile());
  const std::string url = c.toPlain ? tls->Url("/to?" + plain.Url("/x")) : tls->Url("/ok");
  std::string body, error;
  try {
    stream.Open(url, 0);
    char buffer[64];
    for (std::size_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;) body.append(buffer, n);
  } catch (const HttpStreamError& e) {
    error = e.what();
  }
  if (c.errorPart.empty()) {
    EXPECT_EQ(body, "secure");
    EXPECT_EQ(error, "");
  } else {
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    EXPECT_EQ(body, "");
  }
  EXPECT_TRUE(plain.Requests().empty()) << "the http address was fetched";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CurlStreamTlsTest,
    ::testing::Values(StreamCase{"SigningCa", Trust::TestCa, false, ""},
                      StreamCase{"UnrelatedCa", Trust::OtherCa, false, "certificate verification failed"},
                      StreamCase{"SystemStore", Trust::SystemStore, false, "certificate verification failed"},
                      StreamCase{"RedirectToHttp", Trust::TestCa, true, "Protocol \"http\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
