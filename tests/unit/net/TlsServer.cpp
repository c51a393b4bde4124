#include "TlsServer.h"

#include <stdexcept>

TlsServer::TlsServer() {
  if (!dir_.isValid()) throw std::runtime_error("no temporary folder");
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(QStringLiteral(TUNEWISP_TEST_PYTHON),
                 {QStringLiteral(TUNEWISP_TLS_SERVER_SCRIPT), dir_.path()});
  // Key generation and Python's start-up: generous for a loaded 2-core machine.
  if (!process_.waitForStarted(10'000) || !process_.waitForReadyRead(30'000))
    throw std::runtime_error("the TLS test server did not start");
  bool ok = false;
  port_ = process_.readLine().trimmed().toInt(&ok);
  if (!ok || port_ <= 0) throw std::runtime_error("the TLS test server gave no port");
}

TlsServer::~TlsServer() {
  // The server leaves when its input closes; the kill (of this PID only) is the fallback.
  process_.closeWriteChannel();
  if (!process_.waitForFinished(5'000)) {
    process_.kill();
    process_.waitForFinished(5'000);
  }
}

std::string TlsServer::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string TlsServer::CaFile() const {
  return dir_.filePath(QStringLiteral("ca.pem")).toStdString();
}

std::string TlsServer::OtherCaFile() const {
  return dir_.filePath(QStringLiteral("other-ca.pem")).toStdString();
}
