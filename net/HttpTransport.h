#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>
#include <stdexcept>
#include <string>

// What Send throws when Abort ended the request: the caller's own decision, not a fault.
class RequestAborted : public std::runtime_error {
public:
  RequestAborted() : std::runtime_error("request aborted") {}
};

// The HTTP request object that `TWinHttp` drives: one object serves one request at a time,
// each request opened anew on it. Every failure is thrown as an exception (std::runtime_error).
class HttpTransport {
public:
  // Option numbers accepted by Option/SetOption.
  static constexpr int EnableRedirectsOption = 6;        // bool
  static constexpr int MaxAutomaticRedirectsOption = 14;  // int
  // The program's own: the largest body the next requests accept (qint64 bytes; 0 for the
  // transport's own limit). A transport may hold to a lower limit of its own.
  static constexpr int MaxResponseBytesOption = 1001;
  // The program's own: the longest the next requests may take in all (int milliseconds; 0
  // for the transport's own limit). A transport may hold to a lower limit of its own.
  static constexpr int TimeLimitOption = 1002;

  HttpTransport() = default;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;
  virtual ~HttpTransport() = default;

  // Starts a new request; the previous request's response is dropped.
  virtual void Open(const std::string& method, const std::string& url, bool async) = 0;
  // Adds a header to the opened request, name and value exactly as given.
  virtual void SetRequestHeader(const std::string& name, const std::string& value) = 0;
  // Sends the opened request. A synchronous request returns once the whole response has
  // arrived and throws when it failed.
  virtual void Send() = 0;
  // True when the response is complete, false when it did not complete within the limit.
  virtual bool WaitForResponse(int seconds) = 0;
  // Ends the request: its response is dropped. Safe to call from any thread, also while
  // Send runs on another; a transfer in flight then ends promptly and Send throws.
  virtual void Abort() = 0;
  // The whole body of the completed response; no value when there is no byte stream.
  virtual std::optional<QByteArray> ResponseStream() = 0;
  // The HTTP status of the last response received (the last hop of a redirect chain, also
  // when the request then failed), or 0 when none arrived.
  virtual long ResponseStatus() const { return 0; }
  virtual QVariant Option(int option) = 0;
  virtual void SetOption(int option, const QVariant& value) = 0;
};
