#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

// What the lookups' transport and the songs' stream share on libcurl.
namespace CurlShared {

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl's global state, set up once per process before the first handle (thread-safe).
void EnsureGlobalInit();

// The protocols a redirect of a request on `url` may reach: https only when the request
// starts on https, so that nothing it fetches can be read or changed on the way.
const char* RedirectProtocolsFor(const std::string& url);

}  // namespace CurlShared
