#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <string_view>

// tls_server.py run for one test: an HTTPS server on 127.0.0.1 with a CA and a server
// certificate made at start (see the script for its paths). Throws when it does not start.
class TlsServer {
public:
  TlsServer();
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::string Url(std::string_view path) const;
  // The CA that signed the server's certificate, and one that signed nothing here.
  std::string CaFile() const;
  std::string OtherCaFile() const;

private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};
