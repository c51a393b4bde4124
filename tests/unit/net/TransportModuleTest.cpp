// The transport module: the built curl-transport.so loaded as the program loads it, and the
// failures of a module that is missing, has no factory or is named by no absolute path.

#include "LoopbackServer.h"
#include "TransportModule.h"
#include "utWinHttp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <stdexcept>
#include <string_view>

namespace {

TEST(TransportModuleTest, TheProgramFindsTheBuiltModuleBesideItsOwnFile) {
  // The test programs lie one folder below the build tree, as the program itself does.
  EXPECT_EQ(QFileInfo(TransportModule::ProgramModulePath()).canonicalFilePath(),
            QFileInfo(QStringLiteral(TUNEWISP_TEST_TRANSPORT_MODULE)).canonicalFilePath());
}

QStringList& HttpWarnings() {
  static QStringList warnings;
  return warnings;
}

// Without the program's own file to go by, the module is not looked for at all: its bare
// name would be searched for on the loader's path, which LD_LIBRARY_PATH steers.
TEST(TransportModuleTest, AnUnreadableExecutableLinkGivesNoPathAndSaysWhy) {
  HttpWarnings().clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && context.category == std::string_view("tunewisp.http")) HttpWarnings().append(text);
      });
  const QString path = TransportModule::ProgramModulePath(QStringLiteral("/nonexistent/self/exe"));
  qInstallMessageHandler(previous);
  EXPECT_TRUE(path.isEmpty()) << path.toStdString();
  ASSERT_EQ(HttpWarnings().size(), 1) << HttpWarnings().join(u'\n').toStdString();
  EXPECT_TRUE(HttpWarnings()[0].contains(QStringLiteral("/nonexistent/self/exe"))) << HttpWarnings()[0].toStdString();
  EXPECT_TRUE(HttpWarnings()[0].contains(QStringLiteral("No such file or directory"))) << HttpWarnings()[0].toStdString();

  const TransportModule module(path);
  EXPECT_FALSE(module.IsLoaded());
  EXPECT_THROW(module.Create(), std::runtime_error);
}

TEST(TransportModuleTest, TheModulesTransportFetchesAndItsAbortReachesTheCaller) {
  LoopbackServer server([](const std::string&) {
    return LoopbackServer::Reply{LoopbackServer::Response(200, "from the module")};
  });
  const TransportModule module(QStringLiteral(TUNEWISP_TEST_TRANSPORT_MODULE));
  ASSERT_TRUE(module.IsLoaded()) << module.Error().toStdString();
  EXPECT_TRUE(module.Error().isEmpty());

  const std::unique_ptr<HttpTransport> transport = module.Create();
  ASSERT_TRUE(transport);
  transport->Open("GET", server.Url("/"), false);
  transport->Send();
  ASSERT_TRUE(transport->WaitForResponse(5));
  EXPECT_EQ(transport->ResponseStatus(), 200);
  EXPECT_EQ(transport->ResponseStream().value_or(QByteArray()), QByteArray("from the module"));

  // The exception the module throws is the program's own type, caught as such.
  transport->Open("GET", server.Url("/"), false);
  transport->Abort();
  EXPECT_THROW(transport->Send(), RequestAborted);
}

struct BrokenCase {
  const char* name;
  QString path;
  const char* reason;  // in error() and in what create() throws
};

class BrokenModuleTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModuleTest, MakesNoTransportAndSaysWhy) {
  const BrokenCase& c = GetParam();
  const TransportModule module(c.path);
  EXPECT_FALSE(module.IsLoaded());
  EXPECT_TRUE(module.Error().contains(QLatin1StringView(c.reason))) << module.Error().toStdString();
  try {
    module.Create();
    ADD_FAILURE() << "a transport came from " << c.name;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, BrokenModuleTest,
    ::testing::Values(
        BrokenCase{"missing", QStringLiteral("/nonexistent/curl-transport.so"),
                   "No such file or directory"},
        BrokenCase{"without the factory", QStringLiteral(TUNEWISP_TEST_NO_FACTORY_MODULE),
                   "has no tunewisp_create_http_transport"},
        // Each would be found by a search: on the loader's path, or in the working folder.
        BrokenCase{"by its bare name", QStringLiteral("curl-transport.so"), "is not absolute"},
        // The built module itself, from the working folder: it would load.
        BrokenCase{"by a relative path", QDir::current().relativeFilePath(QStringLiteral(TUNEWISP_TEST_TRANSPORT_MODULE)),
                   "is not absolute"},
        BrokenCase{"by no path", QString(), "no path names the module"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (c == ' ') c = '_';
      return name;
    });

}  // namespace
