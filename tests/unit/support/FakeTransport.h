#pragma once

// A scriptable HttpTransport for unit tests of code that uses `TWinHttp`.
//
//   auto fake = FakeTransport::Install();        // every new TWinHttp gets a fake
//   fake->Respond("http://svc/random?x", "{...}");
//   ... run the code under test ...
//   fake->log;                                    // every transport call, in order
//   FakeTransport::Uninstall();                   // in TearDown: back to libcurl
//
// A URL without an answer fails in Send, like an unreachable host.

#include "utWinHttp.h"

#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class FakeTransport final : public HttpTransport {
public:
  struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // A dynamic answer: returns the body, or throws to fail the request in Send.
  using Answer = std::function<QByteArray(const Request&)>;

  // Shared by the test and every transport made from it; outlives the transports.
  struct Script {
    std::map<std::string, Answer> answers;
    // Each call as text: "Open GET http://x false", "SetRequestHeader Name: value",
    // "Send", "WaitForResponse 4000", "ResponseStream", "Abort", "Option 14",
    // "SetOption 14 5", "Release" (the transport was destroyed).
    std::vector<std::string> log;
    std::vector<Request> requests;  // every request that reached Send
    // Failure injection.
    bool failCreate = false;         // the factory throws: component creation fails
    bool failOpen = false;           // Open throws
    bool failSend = false;           // Send throws
    std::string failHeader;          // SetRequestHeader throws for this header name
    bool waitGivesFalse = false;     // WaitForResponse reports a time-out
    bool noResponseStream = false;   // ResponseStream gives no byte stream
    std::map<int, QVariant> options{{EnableRedirectsOption, true},
                                    {MaxAutomaticRedirectsOption, 10}};
    // Answers every URL that has no answer of its own (e.g. addresses with a fresh salt).
    Answer fallback;
    // Called with each log line once it is logged, on the calling thread: lets a test act
    // at an exact moment of a request (e.g. cancel while it opens).
    std::function<void(const std::string& line)> onCall;

    void Respond(const std::string& url, QByteArray body) {
      answers[url] = [body = std::move(body)](const Request&) { return body; };
    }
    void Respond(const std::string& url, Answer answer) { answers[url] = std::move(answer); }
    void ClearLog() { log.clear(); requests.clear(); }
    // Abort() comes from another thread than the request it ends (a source being
    // cancelled), so the log is written under a lock.
    void Log(std::string line) {
      {
        static std::mutex logMutex;
        std::lock_guard lock(logMutex);
        log.push_back(line);
      }
      if (onCall) onCall(line);
    }
  };

  explicit FakeTransport(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~FakeTransport() override { script_->Log("Release"); }

  // Makes every TWinHttp created from now on use a fake driven by the returned script.
  static std::shared_ptr<Script> Install() {
    auto script = std::make_shared<Script>();
    TWinHttp::SetTransportFactory([script]() -> std::unique_ptr<HttpTransport> {
      if (script->failCreate) throw std::runtime_error("fake: cannot create the transport");
      return std::make_unique<FakeTransport>(script);
    });
    return script;
  }
  static void Uninstall() { TWinHttp::SetTransportFactory(nullptr); }

  void Open(const std::string& method, const std::string& url, bool async) override {
    script_->Log("Open " + method + " " + url + (async ? " true" : " false"));
    body_.reset();
    current_ = Request{url, {}};
    if (script_->failOpen) throw std::runtime_error("fake: Open failed");
  }
  void SetRequestHeader(const std::string& name, const std::string& value) override {
    script_->Log("SetRequestHeader " + name + ": " + value);
    if (!script_->failHeader.empty() && name == script_->failHeader)
      throw std::runtime_error("fake: header refused");
    current_.headers.emplace_back(name, value);
  }
  void Send() override {
    script_->Log("Send");
    script_->requests.push_back(current_);
    if (script_->failSend) throw std::runtime_error("fake: Send failed");
    const auto answer = script_->answers.find(current_.url);
    if (answer != script_->answers.end()) body_ = answer->second(current_);
    else if (script_->fallback) body_ = script_->fallback(current_);
    else throw std::runtime_error("fake: no answer for " + current_.url);
  }
  bool WaitForResponse(int seconds) override {
    script_->Log("WaitForResponse " + std::to_string(seconds));
    return !script_->waitGivesFalse;
  }
  void Abort() override { script_->Log("Abort"); }
  std::optional<QByteArray> ResponseStream() override {
    script_->Log("ResponseStream");
    if (script_->noResponseStream) return std::nullopt;
    return body_;
  }
  QVariant Option(int option) override {
    script_->Log("Option " + std::to_string(option));
    const auto value = script_->options.find(option);
    if (value == script_->options.end()) throw std::runtime_error("fake: unknown option");
    return value->second;
  }
  void SetOption(int option, const QVariant& value) override {
    script_->Log("SetOption " + std::to_string(option) + " " +
                           value.toString().toStdString());
    script_->options[option] = value;
  }

private:
  std::shared_ptr<Script> script_;
  Request current_;
  std::optional<QByteArray> body_;
};
