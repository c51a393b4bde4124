#pragma once

// The program's HTTP client: `TWinHttp` sends GET requests through an HttpTransport and
// hands back the body, as text or written into the caller's stream. It never throws for a
// failed request: the caller simply receives nothing, and LastError() and the log
// (tunewisp.http) say why.

#include "HttpTransport.h"

#include <QIODevice>
#include <QMetaType>
#include <QObject>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Header names of the fifteen standard fields of `TRequest`, in field order.
inline constexpr std::array<std::string_view, 15> RequestHeaderNames = {
    "Accept",          "Accept-Encoding", "Accept-Language", "Cache-Control", "CharSet",
    "Connection",      "Content-Encoding", "Content-Language", "Content-Type", "Date",
    "Expires",         "From",            "Referer",         "User-Agent",    "Cookie"};

// The request-header record. Every non-empty field goes out as a header with every
// request, then every `CustomHeader` line ("name:value", split at its first colon).
class TRequest : public QObject {
  Q_OBJECT
public:
  TRequest() = default;

  std::string Accept;
  std::string AcceptEncoding;
  std::string AcceptLanguage;
  std::string CacheControl;
  std::string CharSet;
  std::string Connection;
  std::string ContentEncoding;
  std::string ContentLanguage;
  std::string ContentType;
  std::string Date;
  std::string Expires;
  std::string From;
  std::string Referer;
  std::string UserAgent;
  std::string Cookie;
  std::vector<std::string> CustomHeader;

  // The fifteen standard fields in the order of RequestHeaderNames.
  static const std::array<std::string TRequest::*, 15> Fields;
};

// The response record: its owner and a list of "name:value" lines, emptied at the start
// of every request.
class TResponse : public QObject {
  Q_OBJECT
public:
  explicit TResponse(QObject* Owner) : FOwner(Owner) {}
  QObject* Owner() const { return FOwner; }

  std::vector<std::string> Lines;

private:
  QObject* FOwner;
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
Q_DECLARE_METATYPE(TNotifyEvent)

class TCustomWinHttp : public QObject {
  Q_OBJECT
public:
  using TransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

  // Creates the transport; throws std::runtime_error("创建WinHttp失败") when it cannot.
  explicit TCustomWinHttp(QObject* Owner);
  ~TCustomWinHttp() override;

  // The body of a GET on URL, byte for byte; empty when the request failed, did not
  // complete in time or brought no body.
  std::string GetString(const std::string& URL);
  // Writes the body of a GET on URL into Stream (open for writing, seekable) from
  // position 0 without truncating it; the position ends after the last byte written.
  // A null Stream throws; every failure of the request itself is absorbed.
  void Get(const std::string& URL, QIODevice* Stream);
  // Ends the request in flight (it gives nothing, LastError says "request aborted"). May be
  // called from any thread while Get runs on another; a request that starts after Abort
  // has returned is not affected.
  void Abort();
  // Ends the request in flight and every later one, which then give nothing (LastError says
  // "request aborted"): for an owner that is giving up for good, whose cancel must not be
  // lost when it lands between two requests. Thread-safe like Abort.
  void Cancel();

  // Why the last request of this component failed (the transport's error text, e.g. curl's
  // "Failed to connect to 127.0.0.1 port 8517 after 0 ms: Couldn't connect to server"), or
  // empty when it succeeded. The component still absorbs every failure; this only tells
  // the caller, for its log and its messages.
  const std::string& LastError() const { return FLastError; }
  // The HTTP status of the last request's response (0 when none arrived). A body comes back
  // whatever the status; an error status is logged as a failure.
  long LastStatus() const { return FLastStatus; }

  // The records in use. Writing replaces the reference only: the component frees the
  // records it created when it is destroyed and never frees one it was given.
  TRequest* Request() const { return FRequest; }
  void setRequest(TRequest* Value) { FRequest = Value; }
  TResponse* Response() const { return FResponse; }
  void setResponse(TResponse* Value) { FResponse = Value; }
  // Wait limit passed to the transport's WaitForResponse, in seconds.
  int RequestTime() const { return FRequestTime; }
  void setRequestTime(int Value) { FRequestTime = Value; }
  // Transport options, read and written on the transport every time; errors reach the caller.
  int MaxRedirects() const;
  void setMaxRedirects(int Value);
  bool EnableRedirects() const;
  void setEnableRedirects(bool Value);
  // The largest body the next requests accept, in bytes (0: the transport's own limit); a
  // longer one fails the request ("response body exceeds the size limit").
  void setMaxResponseBytes(qint64 Value);
  // The longest the next requests may take in all, in milliseconds (0: the transport's own
  // limit); a longer one fails the request.
  void setTimeLimitMs(int Value);

  // Called with the component as sender when a request did not complete in time.
  TNotifyEvent OnRequestTimeOut;

  // How every component obtains its transport; an empty factory gives the libcurl one, from
  // the transport module (TransportModule), loaded by the first component made.
  static void SetTransportFactory(TransportFactory Factory);

private:
  void SetRequestHeaders();
  void LogOutcome(const std::string& URL) const;
  QVariant GetOption(int Option) const;
  void SetOption(int Option, const QVariant& Value);

  bool FActive = false;
  std::unique_ptr<HttpTransport> FWinHttp;
  std::unique_ptr<TRequest> FOwnedRequest;
  std::unique_ptr<TResponse> FOwnedResponse;
  TRequest* FRequest = nullptr;
  TResponse* FResponse = nullptr;
  int FRequestTime = 0;
  std::string FLastError;
  long FLastStatus = 0;
  bool FAborted = false;
  std::atomic<bool> FCancelled{false};
};

class TWinHttp : public TCustomWinHttp {
  Q_OBJECT
  Q_PROPERTY(int MaxRedirects READ MaxRedirects WRITE setMaxRedirects)
  Q_PROPERTY(bool EnableRedirects READ EnableRedirects WRITE setEnableRedirects)
  Q_PROPERTY(TRequest* Request READ Request WRITE setRequest)
  Q_PROPERTY(TResponse* Response READ Response WRITE setResponse)
  Q_PROPERTY(int RequestTime READ RequestTime WRITE setRequestTime)
  Q_PROPERTY(TNotifyEvent OnRequestTimeOut READ GetOnRequestTimeOut WRITE SetOnRequestTimeOut)
public:
  explicit TWinHttp(QObject* Owner) : TCustomWinHttp(Owner) {}

  TNotifyEvent GetOnRequestTimeOut() const { return OnRequestTimeOut; }
  void SetOnRequestTimeOut(TNotifyEvent Value) { OnRequestTimeOut = std::move(Value); }
};
