/*
 * Loads the transport library from an absolute path and hands out objects made by the factories it
 * exports. The constructor does the loading and records a failure as text instead of throwing; the
 * creating methods throw when their factory is absent. The program's own instance gets its path
 * from the executable's location.
 */
#include "TransportModule.h"

#include "HttpLog.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifndef TUNEWISP_TRANSPORT_MODULE
#error "TUNEWISP_TRANSPORT_MODULE (the module's path relative to the executable) is not set"
#endif

TransportModule::TransportModule(const QString& path) : library_(path) {
  if (path.isEmpty()) {
    error_ = QStringLiteral("no path names the module");
    return;
  }
  if (!QFileInfo(path).isAbsolute()) {
    // The dynamic loader would look a bare name up on its search path, which the
    // environment (LD_LIBRARY_PATH) steers, and a relative one in the working folder.
    error_ = QStringLiteral("the module's path \"%1\" is not absolute, and no search path is searched for it").arg(path);
    return;
  }
  // Bound at once, as the program itself is: a missing symbol fails here, not mid-request.
  library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library_.load()) {
    error_ = library_.errorString();
    return;
  }
  create_ = reinterpret_cast<Factory>(library_.resolve(FactoryName));
  if (!create_) error_ = QStringLiteral("%1 has no %2").arg(path, QLatin1StringView(FactoryName));
  // A missing stream factory leaves error_ alone, so a module without one still makes transports
  // and only CreateStream fails.
  createStream_ = reinterpret_cast<StreamFactory>(library_.resolve(StreamFactoryName));
}

std::unique_ptr<HttpTransport> TransportModule::Create() const {
  if (!create_)
    throw std::runtime_error("the HTTP transport module cannot be used: " + error_.toStdString());
  std::unique_ptr<HttpTransport> transport;
  // The factory reports through the reference it fills; a pointer still null afterwards counts as
  // failure.
  create_(transport);
  if (!transport) throw std::runtime_error("the HTTP transport module made no transport");
  return transport;
}

std::unique_ptr<HttpStream> TransportModule::CreateStream() const {
  if (!createStream_) {
    // error_ is empty when only the stream factory is missing, so the reason is composed here.
    const QString reason = !error_.isEmpty() ? error_ : QStringLiteral("the module has no %1").arg(QLatin1StringView(StreamFactoryName));
    throw std::runtime_error("the HTTP transport module cannot stream: " + reason.toStdString());
  }
  std::unique_ptr<HttpStream> stream;
  createStream_(stream);
  if (!stream) throw std::runtime_error("the HTTP transport module made no stream");
  return stream;
}

QString TransportModule::ProgramModulePath(const QString& executableLink) {
  std::error_code error;
  const std::filesystem::path executable =
      std::filesystem::read_symlink(QFile::encodeName(executableLink).toStdString(), error);
  if (error || executable.is_relative()) {
    qCWarning(lcHttp).noquote() << "cannot find the HTTP transport module:" << executableLink
                                << "does not name the program's file ("
                                << (error ? QString::fromStdString(error.message()) : QStringLiteral("a relative path"))
                                << "); the module is not looked for on the library search path";
    // The constructor turns this empty path into an error, so Create throws rather than loading
    // anything.
    return {};
  }
  const std::filesystem::path relative(TUNEWISP_TRANSPORT_MODULE);
  // With the executable at /opt/app/bin/run and a relative path of ../lib/m.so, this gives
  // /opt/app/lib/m.so; the dots are folded as text, without consulting the disk.
  return QString::fromStdString((executable.parent_path() / relative).lexically_normal().string());
}

const TransportModule& TransportModule::Program() {
  // Constructed once, so a failed load is kept too: later calls see the same error and do not
  // retry.
  static const TransportModule module(ProgramModulePath());
  return module;
}
