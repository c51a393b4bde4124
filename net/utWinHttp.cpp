#include "utWinHttp.h"

#include "HttpLog.h"
#include "Redact.h"
#include "StringStream.h"
#include "TransportModule.h"

#include <stdexcept>

// Paired with `RequestHeaderNames` by index alone: an entry moved in one array but not the other
// sends values under the wrong header names.
const std::array<std::string TRequest::*, 15> TRequest::Fields = {
    &TRequest::Accept,          &TRequest::AcceptEncoding,  &TRequest::AcceptLanguage,
    &TRequest::CacheControl,    &TRequest::CharSet,         &TRequest::Connection,
    &TRequest::ContentEncoding, &TRequest::ContentLanguage, &TRequest::ContentType,
    &TRequest::Date,            &TRequest::Expires,         &TRequest::From,
    &TRequest::Referer,         &TRequest::UserAgent,       &TRequest::Cookie};

namespace {

// A function-local static exists from its first use, so setting a factory does not depend on the
// initialisation order of other files.
TCustomWinHttp::TransportFactory& transportFactory() {
  static TCustomWinHttp::TransportFactory factory;
  return factory;
}

std::unique_ptr<HttpTransport> createTransport() {
  if (const auto& factory = transportFactory()) return factory();
  try {
    return TransportModule::Program().Create();
  } catch (const std::exception& error) {
    qCWarning(lcHttp).noquote() << "cannot make the HTTP transport:" << error.what();
    throw;
  }
}

[[noreturn]] void assertionFailure(std::string_view file, int line) {
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
  file = file.substr(file.find_last_of('/') + 1);
  throw std::runtime_error("Assertion failure (" + std::string(file) + ", line " +
                           std::to_string(line) + ")");
}

}  // namespace

// Affects components constructed afterwards; existing ones keep the transport they have.
void TCustomWinHttp::SetTransportFactory(TransportFactory Factory) {
  transportFactory() = std::move(Factory);
}

TCustomWinHttp::TCustomWinHttp(QObject* Owner)
    : QObject(Owner),
      FOwnedRequest(std::make_unique<TRequest>()),
      FOwnedResponse(std::make_unique<TResponse>(this)),
      FRequest(FOwnedRequest.get()),
      FResponse(FOwnedResponse.get()) {
  // Whatever the underlying failure, the caller sees this one message; the records are
  // freed by their holders and, with no transport, nothing is aborted.
  try {
    FWinHttp = createTransport();
  } catch (...) {
    FWinHttp.reset();
  }
  if (!FWinHttp) throw std::runtime_error("创建WinHttp失败");
  // Set once `FWinHttp` is known to be non-null, which `Abort` and `Get` rely on when they test
  // this flag.
  FActive = true;
  FRequestTime = 4000;
}

TCustomWinHttp::~TCustomWinHttp() {
  try {
    Abort();
  } catch (...) {
    // A destructor cannot report it, and the transport is released next anyway.
  }
  FWinHttp.reset();
  FOwnedResponse.reset();
  FOwnedRequest.reset();
}

void TCustomWinHttp::Abort() {
  if (FActive) FWinHttp->Abort();
}

void TCustomWinHttp::Cancel() {
  // The flag first: a request that opens after this reads it; one that opened before has
  // its transport aborted below (Open clears the transport's own flag, never this one).
  FCancelled = true;
  Abort();
}

void TCustomWinHttp::Get(const std::string& URL, QIODevice* Stream) {
  if (!Stream) assertionFailure(__FILE__, __LINE__);
  if (!FActive) return;
  if (!FResponse) throw std::logic_error("TWinHttp has no response record");
  FResponse->Lines.clear();
  FLastError.clear();
  FLastStatus = 0;
  FAborted = false;
  // Logs how the request ended, whichever way it leaves.
  struct Report {
    TCustomWinHttp& http;
    const std::string& url;
    ~Report() {
      try {
        http.FLastStatus = http.FWinHttp->ResponseStatus();
        http.LogOutcome(url);
      } catch (...) {
        // Reporting must never turn a request into a failure of the caller.
      }
    }
  } report{*this, URL};
  try {
    FWinHttp->Open("GET", URL, false);
    if (FCancelled) throw RequestAborted();
    SetRequestHeaders();
    FWinHttp->Send();
    if (!FWinHttp->WaitForResponse(FRequestTime)) {
      FLastError = "no response within " + std::to_string(FRequestTime) + " s";
      FWinHttp->Abort();
      if (OnRequestTimeOut) OnRequestTimeOut(this);
      return;
    }
    // A body that arrived as the cancel landed is not handed out either.
    if (FCancelled) throw RequestAborted();
    const std::optional<QByteArray> body = FWinHttp->ResponseStream();
    if (!body) {
      FLastError = "no response body";
      return;
    }
    if (!Stream->seek(0)) throw std::runtime_error("cannot seek the stream");
    if (Stream->write(*body) != body->size()) throw std::runtime_error("cannot write the stream");
  } catch (const RequestAborted& aborted) {
    FLastError = aborted.what();
    FAborted = true;
  } catch (const std::exception& error) {
    // A failed request leaves the caller with nothing (or the bytes written so far).
    FLastError = error.what();
  } catch (...) {
    FLastError = "unknown failure";
  }
}

void TCustomWinHttp::LogOutcome(const std::string& URL) const {
  // Both conditions are needed: a 404 whose body arrived has no error text, yet it is still
  // logged.
  if (FLastError.empty() && FLastStatus < 400) return;
  if (FAborted) {
    qCDebug(lcHttp).noquote() << "GET" << QString::fromStdString(Redacted(URL)) << "aborted";
    return;
  }
  // Each `%1` is filled in its own literal before the pieces are joined, so a percent escape in
  // the URL or error text is not taken for a placeholder.
  QString line = QStringLiteral("GET %1").arg(QString::fromStdString(Redacted(URL)));
  if (!FLastError.empty()) line += QStringLiteral(" failed: ") + QString::fromStdString(Redacted(FLastError));
  if (FLastStatus != 0) line += QStringLiteral(" (HTTP status %1)").arg(FLastStatus);
  qCWarning(lcHttp).noquote() << line;
}

std::string TCustomWinHttp::GetString(const std::string& URL) {
  StringStream stream;
  // `Get` writes only once the complete body is in hand, so a failed transfer leaves this stream
  // empty.
  Get(URL, &stream);
  return stream.TakeDataString();
}

void TCustomWinHttp::SetRequestHeaders() {
  if (!FRequest) throw std::logic_error("TWinHttp has no request record");
  for (size_t i = 0; i < RequestHeaderNames.size(); ++i) {
    const std::string& value = FRequest->*TRequest::Fields[i];
    if (!value.empty()) FWinHttp->SetRequestHeader(std::string(RequestHeaderNames[i]), value);
  }
  for (const std::string& line : FRequest->CustomHeader) {
    const size_t colon = line.find(':');
    // A line without a name (no colon, or nothing before it) cannot form a header; it
    // is skipped rather than failing every request of the client.
    if (colon == std::string::npos || colon == 0) continue;
    // The value is passed on untrimmed: `X-A: b:c` gives the name `X-A` and the value ` b:c`, with
    // its leading space.
    FWinHttp->SetRequestHeader(line.substr(0, colon), line.substr(colon + 1));
  }
}

QVariant TCustomWinHttp::GetOption(int Option) const {
  return FWinHttp->Option(Option);
}

void TCustomWinHttp::SetOption(int Option, const QVariant& Value) {
  FWinHttp->SetOption(Option, Value);
}

int TCustomWinHttp::MaxRedirects() const {
  return GetOption(HttpTransport::MaxAutomaticRedirectsOption).toInt();
}

void TCustomWinHttp::setMaxRedirects(int Value) {
  SetOption(HttpTransport::MaxAutomaticRedirectsOption, Value);
}

bool TCustomWinHttp::EnableRedirects() const {
  return FWinHttp->Option(HttpTransport::EnableRedirectsOption).toBool();
}

void TCustomWinHttp::setEnableRedirects(bool Value) {
  SetOption(HttpTransport::EnableRedirectsOption, Value);
}

void TCustomWinHttp::setMaxResponseBytes(qint64 Value) {
  SetOption(HttpTransport::MaxResponseBytesOption, QVariant::fromValue<qlonglong>(Value));
}

void TCustomWinHttp::setTimeLimitMs(int Value) {
  SetOption(HttpTransport::TimeLimitOption, Value);
}
