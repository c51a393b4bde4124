#pragma once

#include "HttpStream.h"
#include "HttpTransport.h"

#include <QLibrary>
#include <QString>

#include <memory>

// The libcurl transport is a module of its own (curl-transport.so), loaded the first time a
// transport is made: a program that only plays a music folder never maps libcurl and the
// TLS stack beneath it. The module exports two functions, the factories of the lookups' transport and of the songs' stream.
class TransportModule {
public:
  // Loads the module at `path` and finds its factory; a failure is kept as Error(). A path
  // that is not absolute is refused.
  explicit TransportModule(const QString& path);
  TransportModule(const TransportModule&) = delete;
  TransportModule& operator=(const TransportModule&) = delete;

  bool IsLoaded() const { return create_ != nullptr; }
  // Why the module cannot make transports; empty when it can.
  const QString& Error() const { return error_; }
  // A new transport; throws std::runtime_error with the reason when the module did not
  // load or its factory failed.
  std::unique_ptr<HttpTransport> Create() const;
  // A new song stream; throws std::runtime_error as Create() does.
  std::unique_ptr<HttpStream> CreateStream() const;

  // Where the program's module lies: relative to the running executable, the same way in
  // the build tree and in the installed tree. `executableLink` names the executable (a
  // symbolic link to it); when it cannot be read the answer is empty, with the reason logged:
  // the module is then not loaded at all, rather than by its bare name.
  static QString ProgramModulePath(const QString& executableLink = QStringLiteral("/proc/self/exe"));
  // The program's module, loaded on the first call (thread-safe) and kept to the end.
  static const TransportModule& Program();

  // The name of the factory function the module exports.
  static constexpr const char* FactoryName = "tunewisp_create_http_transport";
  using Factory = void (*)(std::unique_ptr<HttpTransport>& transport);
  static constexpr const char* StreamFactoryName = "tunewisp_create_http_stream";
  using StreamFactory = void (*)(std::unique_ptr<HttpStream>& stream);

private:
  // Never unloaded: transports and libcurl's global state may outlive any owner here.
  QLibrary library_;
  Factory create_ = nullptr;
  StreamFactory createStream_ = nullptr;
  QString error_;
};
