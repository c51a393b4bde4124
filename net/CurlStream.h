#pragma once

#include "CurlShared.h"
#include "HttpStream.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

// A song's stream on one libcurl easy handle, driven on the reading thread: Open and Read
// run the transfer until they have what they return, so nothing runs while nobody reads
// (a paused song holds its connection, the server held back by TCP). What one wake-up of
// libcurl delivers beyond the read is kept, at most kHeldBytes; past that the transfer is
// paused until it is read.
class CurlStream final : public HttpStream {
public:
  struct Limits {
    long connectTimeoutMs = 10'000;
    // No response, or no byte of the body, for this long while a read waits: the stream fails.
    std::chrono::milliseconds stall{10'000};
  };

  CurlStream() : CurlStream(Limits{}) {}
  explicit CurlStream(const Limits& limits);
  ~CurlStream() override;

  void Open(const std::string& url, std::int64_t offset) override;
  std::size_t Read(char* into, std::size_t max) override;
  void Abort() override;
  std::optional<std::int64_t> Size() const override { return size_; }
  bool Seekable() const override { return seekable_; }
  void SetUserAgent(const std::string& agent) override;
  void SetCaFileForTesting(const std::string& pemPath) override;

private:
  using EasyHandle = CurlShared::EasyHandle;
  using MultiHandle = CurlShared::MultiHandle;

  template <typename T>
  void SetOpt(CURLoption option, T value);
  // Runs the transfer until `ready` holds or the transfer ends; throws on a stall or Abort.
  template <typename Ready>
  void RunUntil(Ready ready);
  void Detach();
  // `reading`: the headers were in, so a connection that ended is a cut body.
  [[noreturn]] void ThrowFailure(bool reading);
  void ReadHeaders();
  static size_t OnWrite(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) noexcept;

  static constexpr std::size_t kHeldBytes = 64 * 1024;

  Limits limits_;
  std::array<char, CURL_ERROR_SIZE> error_{};
  MultiHandle multi_;
  EasyHandle easy_;
  bool attached_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  bool paused_ = false;
  // The headers of the response being read: set when its blank line arrives, unless it
  // is a redirect that libcurl follows.
  bool headersIn_ = false;
  bool location_ = false;
  bool rangesRefused_ = false;
  std::int64_t rangeTotal_ = -1;
  std::int64_t offset_ = 0;
  std::vector<char> held_;
  std::size_t heldStart_ = 0;
  std::optional<std::int64_t> size_;
  bool seekable_ = false;
  std::atomic<bool> aborted_{false};
};
