#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests and benchmarks. One thread
// serves every connection, keep-alive included, and records each raw request it reads.
// The handler runs on that thread and gets the request target ("/path?query").
class LoopbackServer {
public:
  struct Reply {
    std::string bytes;    // written as is: status line, headers and body
    bool silent = false;  // answer nothing and keep the connection open
    bool close = false;   // close the connection after the reply (a body without a length)
  };
  using Handler = std::function<Reply(const std::string& target)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  std::string Url(std::string_view path) const;
  std::vector<std::string> Requests() const;
  int ConnectionsAccepted() const { return accepted_; }

  // A complete response with Content-Length; extraHeaders are "Name: value\r\n" lines.
  static std::string Response(int status, std::string_view body,
                              std::string_view extraHeaders = {});
  // `body` as a server that takes Range requests ("bytes=N-") answers the raw `request`.
  static std::string RangedResponse(const std::string& request, std::string_view body);

private:
  void Run();

  Handler handler_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};
