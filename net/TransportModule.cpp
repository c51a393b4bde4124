#include "TransportModule.h"

#include "HttpLog.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifndef TUNEWISP_TRANSPORT_MODULE
#error "TUNEWISP_TRANSPORT_MODULE (the module's path relative to the executable) is not set"
#endif

TransportModule::TransportModule(const QString& path) : library_(path) {
  // Bound at once, as the program itself is: a missing symbol fails here, not mid-request.
  library_.setLoadHints(QLibrary::ResolveAllSymbolsHint);
  if (!library_.load()) {
    error_ = library_.errorString();
    return;
  }
  create_ = reinterpret_cast<Factory>(library_.resolve(FactoryName));
  if (!create_) error_ = QStringLiteral("%1 has no %2").arg(path, QLatin1StringView(FactoryName));
}

std::unique_ptr<HttpTransport> TransportModule::create() const {
  if (!create_)
    throw std::runtime_error("the HTTP transport module cannot be used: " + error_.toStdString());
  std::unique_ptr<HttpTransport> transport;
  create_(transport);
  if (!transport) throw std::runtime_error("the HTTP transport module made no transport");
  return transport;
}

QString TransportModule::programModulePath() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path relative(TUNEWISP_TRANSPORT_MODULE);
  if (error) return QString::fromStdString(relative.filename().string());
  return QString::fromStdString((executable.parent_path() / relative).lexically_normal().string());
}

const TransportModule& TransportModule::program() {
  static const TransportModule module(programModulePath());
  return module;
}
