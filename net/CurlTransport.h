#pragma once

#include "CurlShared.h"
#include "HttpTransport.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <memory>

// `TWinHttp`'s transport on one libcurl easy handle, kept for the object's life so that
// keep-alive connections are reused between requests. Requests are synchronous: Send
// performs the whole transfer on the calling thread, so every transfer is bounded in time
// and size (see Limits), and Abort from another thread ends it within a poll wake-up.
// Only GET over http and https; redirects are followed, but a request that starts on https
// stays on https. TLS certificates are verified against the system's store (libcurl's
// defaults, never loosened here). No User-Agent goes out unless the request names one.
class CurlTransport final : public HttpTransport {
public:
  struct Limits {
    // Time to set up the connection (name lookup, TCP and TLS handshakes).
    long connectTimeoutMs = 10'000;
    // The transfer fails when fewer than lowSpeedBytesPerSecond bytes per second arrive
    // over lowSpeedSeconds: a silent or dead host releases the thread after 10 s.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 10;
    // Cap on the whole transfer, redirects included, so that a server that trickles
    // bytes cannot hold the thread for long either.
    long totalTimeoutMs = 30'000;
    // Largest body accepted; a longer one fails the request. The program fetches a JSON
    // reply and a 120x120 cover picture, both far below this.
    curl_off_t maxBodyBytes = 32 * 1024 * 1024;
  };

  CurlTransport() : CurlTransport(Limits{}) {}
  explicit CurlTransport(const Limits& limits);
  ~CurlTransport() override;

  void Open(const std::string& method, const std::string& url, bool async) override;
  void SetRequestHeader(const std::string& name, const std::string& value) override;
  void Send() override;
  bool WaitForResponse(int seconds) override;
  void Abort() override;
  std::optional<QByteArray> ResponseStream() override;
  long ResponseStatus() const override { return status_; }
  QVariant Option(int option) override;
  void SetOption(int option, const QVariant& value) override;

  // Trusts only the CA certificates in this PEM file instead of the system's store. For
  // tests that make their own CA; the program itself never calls it.
  void SetCaFileForTesting(const std::string& pemPath);

private:
  using EasyHandle = CurlShared::EasyHandle;
  using MultiHandle = CurlShared::MultiHandle;
  using HeaderList = CurlShared::HeaderList;

  enum class State { Idle, Opened, Completed };

  template <typename T>
  void SetOpt(CURLoption option, T value);
  void DropBody();
  CURLcode Perform();
  static size_t OnWrite(char* data, size_t size, size_t count, void* self) noexcept;
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept;

  static constexpr qsizetype RetainedBodyBytes = 4 * 1024 * 1024;

  Limits limits_;
  // Declared before the handle: libcurl writes into the buffer and reads the header
  // list until the handle is cleaned up, so both must outlive it.
  std::array<char, CURL_ERROR_SIZE> error_{};
  HeaderList headers_;
  // The transfer runs on a multi handle of its own (not curl_easy_perform) because only a
  // multi handle's wait can be woken from another thread. Declared before the easy handle:
  // it holds the connection cache, and the easy handle goes first.
  MultiHandle multi_;
  EasyHandle easy_;
  std::string url_;
  QByteArray body_;
  bool bodyTooLarge_ = false;
  // The cap in force: limits_.maxBodyBytes, or the lower one MaxResponseBytesOption set.
  curl_off_t maxBodyBytes_ = 0;
  // The whole transfer's limit in force: limits_.totalTimeoutMs, or the lower one of TimeLimitOption.
  long timeLimitMs_ = 0;
  long status_ = 0;
  // Set by Abort (any thread), cleared when the next request is opened.
  std::atomic<bool> aborted_{false};
  State state_ = State::Idle;
  bool followRedirects_ = true;
  long maxRedirects_ = 10;
};
