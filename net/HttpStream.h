#pragma once

#include "HttpTransport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// A failed opening or read of a stream. `status` is the HTTP status the server answered
// with, or 0 when the failure was not the server's answer (no connection, a refused
// redirect, a stall, a cut).
class HttpStreamError : public std::runtime_error {
public:
  HttpStreamError(const std::string& what, long status) : std::runtime_error(what), status_(status) {}
  long Status() const { return status_; }

private:
  long status_;
};

// A body that ended short of its declared length: the server or the network closed the
// connection mid-way. What came before it was good; the rest can be asked for again.
class HttpStreamCut : public HttpStreamError {
public:
  explicit HttpStreamCut(const std::string& what) : HttpStreamError(what, 0) {}
};

// One song's bytes over HTTP, read as they arrive: a GET from a byte offset (a Range
// request past the first byte), then reads of what has come. Same rules as the lookups:
// http and https only, redirects only to http(s) (from https to https only), certificates
// verified. Every wait is bounded: no answer or no byte for the stall bound fails. One
// object reads one response at a time; each Open drops the previous one.
class HttpStream {
public:
  HttpStream() = default;
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;
  virtual ~HttpStream() = default;

  // Requests `url` from byte `offset` and returns once the response's headers are in. A
  // status other than 200 (or 206 for a Range) throws HttpStreamError with that status; so
  // does a 200 to a Range request, since its body would not start at `offset`. Abort makes
  // it throw RequestAborted (HttpTransport.h).
  virtual void Open(const std::string& url, std::int64_t offset) = 0;
  // Up to `max` bytes of the body into `into`, once at least one has arrived; 0 at the
  // body's end. A body cut short of its declared length throws HttpStreamCut once every
  // byte before the cut was read; a stall and Abort throw.
  virtual std::size_t Read(char* into, std::size_t max) = 0;
  // Ends an Open or a Read under way on another thread promptly, and every one after it
  // until the next Open. Safe from any thread.
  virtual void Abort() = 0;
  // The whole resource's length in bytes, when the response told it.
  virtual std::optional<std::int64_t> Size() const = 0;
  // Whether the server takes Range requests for it (a known length, ranges not refused).
  virtual bool Seekable() const = 0;
  // The User-Agent of the requests from the next Open on (none is sent until one is set).
  virtual void SetUserAgent(const std::string& agent) = 0;
  // Trusts only the CA certificates in this PEM file. For tests that make their own CA.
  virtual void SetCaFileForTesting(const std::string& pemPath) = 0;
};
