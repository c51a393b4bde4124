// GetString of `TWinHttp` against a bare reused libcurl easy handle, over loopback.
// Prints median and total times per body size and the ratio component / bare.

#include "LoopbackServer.h"
#include "utWinHttp.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int Requests = 500;
// These first 20 rounds per body size run through timeOne with their times dropped, so one-time
// costs such as the first connection stay out of the figures.
constexpr int WarmUp = 20;

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// libcurl may call this several times for one body, with data that is not null-terminated.
// Returning anything but the full byte count makes the transfer fail.
size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The same requests (same header, no signals) on one reused handle, body into a string.
class BareCurl {
public:
  BareCurl()
      : headers_(curl_slist_append(nullptr, "Cache-Control: no-cache")), easy_(curl_easy_init()) {
    if (!easy_ || !headers_) throw std::runtime_error("curl set-up failed");
    curl_easy_setopt(easy_.get(), CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps the pointer, not a copy, so the list must outlive its use by the handle.
    // Members are destroyed in reverse order, which cleans up easy_ before headers_.
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &append);
    // The handle holds the address of this object's body_, so a BareCurl must stay where it was
    // constructed.
    curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, &body_);
  }
  std::string Get(const std::string& url) {
    // append only adds, so without this the previous body would stay in front of the new one.
    body_.clear();
    curl_easy_setopt(easy_.get(), CURLOPT_URL, url.c_str());
    if (curl_easy_perform(easy_.get()) != CURLE_OK) throw std::runtime_error("bare GET failed");
    return body_;
  }

private:
  std::unique_ptr<curl_slist, SlistDeleter> headers_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::string body_;
};

struct Figures {
  double medianUs;
  double totalMs;
};

// Takes a copy because nth_element reorders it, and needs at least one sample. With 500 samples
// the median is index 250, the upper of the two middle values.
Figures figures(std::vector<double> us) {
  double total = 0;
  for (const double t : us) total += t;
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  return {us[us.size() / 2], total / 1000.0};
}

template <typename Get>
double timeOne(Get&& get, size_t expectedSize) {
  const auto start = Clock::now();
  const std::string body = get();
  const auto end = Clock::now();
  // Checked after the clock stops, so it costs no measured time; a short or failed reply ends the
  // run instead of counting as a fast one.
  if (body.size() != expectedSize) throw std::runtime_error("wrong body size");
  return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string small = LoopbackServer::Response(200, std::string(1024, 's'));
  const std::string large = LoopbackServer::Response(200, std::string(1024 * 1024, 'L'));
  LoopbackServer server([&](const std::string& target) -> LoopbackServer::Reply {
    return {target == "/1m" ? large : small};
  });

  TWinHttp http(nullptr);
  http.Request()->CacheControl = "no-cache";
  BareCurl bare;

  std::printf("%-6s %9s %14s %12s %14s %12s %8s %8s\n", "body", "requests", "component med",
              "bare med", "component tot", "bare tot", "ratio md", "ratio tot");
  // Each size must equal the body length served for its path, or timeOne throws.
  for (const auto& [name, path, size] :
       {std::tuple{"1 KiB", "/1k", size_t{1024}}, std::tuple{"1 MiB", "/1m", size_t{1024 * 1024}}}) {
    const std::string url = server.Url(path);
    const auto component = [&] { return http.GetString(url); };
    const auto plain = [&] { return bare.Get(url); };
    for (int i = 0; i < WarmUp; ++i) {
      timeOne(component, size);
      timeOne(plain, size);
    }
    // Interleaved so that both see the same machine state.
    std::vector<double> ours, theirs;
    for (int i = 0; i < Requests; ++i) {
      ours.push_back(timeOne(component, size));
      theirs.push_back(timeOne(plain, size));
    }
    const Figures a = figures(ours), b = figures(theirs);
    // Ratios are component over bare: medians of 120 us and 100 us print 1.200, so above 1 the
    // component is slower.
    std::printf("%-6s %9d %11.1f us %9.1f us %11.1f ms %9.1f ms %8.3f %8.3f\n", name, Requests,
                a.medianUs, b.medianUs, a.totalMs, b.totalMs, a.medianUs / b.medianUs,
                a.totalMs / b.totalMs);
  }
  curl_global_cleanup();
  return 0;
}
