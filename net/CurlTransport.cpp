#include "CurlTransport.h"

#include "CurlShared.h"

#ifdef TUNEWISP_HAVE_LIBSSH2
#include <libssh2.h>
#endif

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace {

// libcurl's global state, set up once per process before the first handle and torn
// down at exit. A function-local static makes the first use thread-safe.
class CurlGlobal {
public:
  CurlGlobal() {
#ifdef TUNEWISP_HAVE_LIBSSH2
    // Debian's libcurl reaches ssh through libssh2, whose start sets up OpenSSL's libcrypto
    // (engines, configuration: about 1.5 MiB resident) although only http and https are ever
    // allowed. Started first without its crypto, libssh2 only counts curl's start as a
    // second one.
    sshStarted_ = libssh2_init(LIBSSH2_INIT_NO_CRYPTO) == 0;
#endif
    if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      StopSsh();
      throw std::runtime_error(curl_easy_strerror(rc));
    }
  }
  ~CurlGlobal() {
    curl_global_cleanup();
    StopSsh();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

private:
  void StopSsh() {
#ifdef TUNEWISP_HAVE_LIBSSH2
    if (sshStarted_) libssh2_exit();
    sshStarted_ = false;
#endif
  }

  bool sshStarted_ = false;
};


bool hasControlCharacter(const std::string& text) {
  for (const unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool isBlank(const std::string& text) {
  return text.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

void CurlShared::EnsureGlobalInit() {
  static const CurlGlobal global;
}

const char* CurlShared::RedirectProtocolsFor(const std::string& url) {
  struct UrlDeleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
  };
  struct TextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
  };
  const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  char* rawScheme = nullptr;
  // The same reading of the address as the transfer's: no scheme means http.
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) != CURLUE_OK)
    return "https";  // the transfer fails on such an address anyway; allow the least
  const std::unique_ptr<char, TextDeleter> scheme(rawScheme);
  return std::string_view(scheme.get()) == "http" ? "http,https" : "https";
}

template <typename T>
void CurlTransport::SetOpt(CURLoption option, T value) {
  if (const CURLcode rc = curl_easy_setopt(easy_.get(), option, value); rc != CURLE_OK)
    throw std::runtime_error(curl_easy_strerror(rc));
}

CurlTransport::CurlTransport(const Limits& limits)
    : limits_(limits), maxBodyBytes_(limits.maxBodyBytes), timeLimitMs_(limits.totalTimeoutMs) {
  CurlShared::EnsureGlobalInit();
  multi_.reset(curl_multi_init());
  if (!multi_) throw std::runtime_error("curl_multi_init failed");
  easy_.reset(curl_easy_init());
  if (!easy_) throw std::runtime_error("curl_easy_init failed");

  SetOpt(CURLOPT_ERRORBUFFER, error_.data());
  SetOpt(CURLOPT_NOSIGNAL, 1L);
  // Never a local file or any other protocol, neither asked for nor reached by a redirect.
  SetOpt(CURLOPT_PROTOCOLS_STR, "http,https");
  SetOpt(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  SetOpt(CURLOPT_FOLLOWLOCATION, followRedirects_ ? 1L : 0L);
  SetOpt(CURLOPT_MAXREDIRS, maxRedirects_);
  SetOpt(CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
  SetOpt(CURLOPT_LOW_SPEED_LIMIT, limits_.lowSpeedBytesPerSecond);
  SetOpt(CURLOPT_LOW_SPEED_TIME, limits_.lowSpeedSeconds);
  SetOpt(CURLOPT_TIMEOUT_MS, limits_.totalTimeoutMs);
  // Refuses a declared Content-Length over the cap up front; onWrite enforces the cap
  // on bodies whose length is not declared.
  SetOpt(CURLOPT_MAXFILESIZE_LARGE, maxBodyBytes_);
  SetOpt(CURLOPT_WRITEFUNCTION, &CurlTransport::OnWrite);
  SetOpt(CURLOPT_WRITEDATA, static_cast<void*>(this));
  // Lets Abort end a transfer that is busy moving data, between two wake-ups of the wait.
  SetOpt(CURLOPT_XFERINFOFUNCTION, &CurlTransport::OnProgress);
  SetOpt(CURLOPT_XFERINFODATA, static_cast<void*>(this));
  SetOpt(CURLOPT_NOPROGRESS, 0L);
  SetOpt(CURLOPT_HTTPGET, 1L);
}

void CurlTransport::SetCaFileForTesting(const std::string& pemPath) {
  SetOpt(CURLOPT_CAINFO, pemPath.c_str());
  SetOpt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
}

int CurlTransport::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t,
                              curl_off_t) noexcept {
  return static_cast<CurlTransport*>(self)->aborted_.load() ? 1 : 0;
}

CurlTransport::~CurlTransport() = default;

size_t CurlTransport::OnWrite(char* data, size_t size, size_t count, void* self) noexcept {
  auto* transport = static_cast<CurlTransport*>(self);
  const size_t bytes = size * count;
  if (static_cast<curl_off_t>(transport->body_.size()) + static_cast<curl_off_t>(bytes) >
      transport->maxBodyBytes_) {
    transport->bodyTooLarge_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    transport->body_.append(data, static_cast<qsizetype>(bytes));
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

void CurlTransport::Open(const std::string& method, const std::string& url, bool async) {
  state_ = State::Idle;
  status_ = 0;
  aborted_ = false;
  // The handle keeps a pointer to the previous request's list until it is given the next.
  SetOpt(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  headers_.reset();
  DropBody();
  if (method != "GET") throw std::runtime_error("unsupported method: " + method);
  if (async) throw std::runtime_error("asynchronous requests are not supported");
  if (url.find('\0') != std::string::npos) throw std::runtime_error("invalid URL");
  url_ = url;
  state_ = State::Opened;
}

void CurlTransport::SetRequestHeader(const std::string& name, const std::string& value) {
  if (state_ != State::Opened) throw std::runtime_error("no request is open");
  if (name.empty() || name.find_first_of(":; \t") != std::string::npos ||
      hasControlCharacter(name) || hasControlCharacter(value))
    throw std::runtime_error("invalid request header: " + name);
  // libcurl drops a "Name:" line whose value is blank (that is how its own headers are
  // removed); "Name;" is its form for a header that goes out with an empty value.
  const std::string line = isBlank(value) ? name + ";" : name + ": " + value;
  curl_slist* appended = curl_slist_append(headers_.get(), line.c_str());
  if (!appended) throw std::runtime_error("out of memory");
  headers_.release();
  headers_.reset(appended);
}

void CurlTransport::Send() {
  if (state_ != State::Opened) throw std::runtime_error("no request is open");
  SetOpt(CURLOPT_URL, url_.c_str());
  SetOpt(CURLOPT_REDIR_PROTOCOLS_STR, CurlShared::RedirectProtocolsFor(url_));
  SetOpt(CURLOPT_HTTPHEADER, headers_.get());
  error_[0] = '\0';
  DropBody();
  const CURLcode rc = Perform();
  if (long code = 0; curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
    status_ = code;
  if (rc != CURLE_OK) {
    state_ = State::Idle;
    const bool tooLarge = bodyTooLarge_ || rc == CURLE_FILESIZE_EXCEEDED;
    DropBody();
    if (aborted_) throw RequestAborted();
    if (tooLarge) throw std::runtime_error("response body exceeds the size limit");
    throw std::runtime_error(error_[0] != '\0' ? error_.data() : curl_easy_strerror(rc));
  }
  state_ = State::Completed;
}

CURLcode CurlTransport::Perform() {
  if (aborted_) return CURLE_ABORTED_BY_CALLBACK;
  CURLM* const multi = multi_.get();
  CURL* const easy = easy_.get();
  if (const CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK)
    throw std::runtime_error(curl_multi_strerror(mc));
  // Detaching the handle leaves its connection in the multi handle's cache for the next
  // request, or closes it when the transfer did not finish.
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};

  for (int running = 1;;) {
    if (const CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK)
      throw std::runtime_error(curl_multi_strerror(mc));
    if (running == 0) break;
    if (aborted_) return CURLE_ABORTED_BY_CALLBACK;
    // Abort's wake-up ends the wait early; the timeouts in Limits bound the whole loop.
    if (const CURLMcode mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr); mc != CURLM_OK)
      throw std::runtime_error(curl_multi_strerror(mc));
  }
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &left))
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  throw std::runtime_error("the transfer ended without a result");
}

bool CurlTransport::WaitForResponse(int /*seconds*/) {
  // Send has already run the whole transfer.
  if (state_ != State::Completed) throw std::runtime_error("no response to wait for");
  return true;
}

void CurlTransport::Abort() {
  // Only the flag and the wake-up: both are safe while Send runs on another thread, which
  // then drops the body itself. Between requests the flag hides the response.
  aborted_ = true;
  curl_multi_wakeup(multi_.get());
}

void CurlTransport::DropBody() {
  bodyTooLarge_ = false;
  // The buffer's memory is kept for the next body (fresh pages cost more than the copy
  // itself), unless an unusually large body left it big.
  if (body_.capacity() > RetainedBodyBytes) body_ = QByteArray();
  else body_.resize(0);
}

std::optional<QByteArray> CurlTransport::ResponseStream() {
  if (state_ != State::Completed || aborted_) return std::nullopt;
  return body_;
}

QVariant CurlTransport::Option(int option) {
  switch (option) {
    case EnableRedirectsOption: return QVariant(followRedirects_);
    case MaxAutomaticRedirectsOption: return QVariant(static_cast<int>(maxRedirects_));
    case MaxResponseBytesOption: return QVariant(static_cast<qlonglong>(maxBodyBytes_));
    case TimeLimitOption: return QVariant(static_cast<int>(timeLimitMs_));
    default: throw std::runtime_error("unsupported option: " + std::to_string(option));
  }
}

void CurlTransport::SetOption(int option, const QVariant& value) {
  switch (option) {
    case EnableRedirectsOption: {
      if (!value.canConvert<bool>()) throw std::runtime_error("invalid option value");
      const bool follow = value.toBool();
      SetOpt(CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
      followRedirects_ = follow;
      return;
    }
    case MaxAutomaticRedirectsOption: {
      bool ok = false;
      const int count = value.toInt(&ok);
      // libcurl reads -1 as "no limit"; a redirect loop must still end.
      if (!ok || count < 0) throw std::runtime_error("invalid option value");
      SetOpt(CURLOPT_MAXREDIRS, static_cast<long>(count));
      maxRedirects_ = count;
      return;
    }
    case MaxResponseBytesOption: {
      bool ok = false;
      const qlonglong bytes = value.toLongLong(&ok);
      if (!ok || bytes < 0) throw std::runtime_error("invalid option value");
      // Lowers the cap only: the limits the transport was made with stay the ceiling.
      const curl_off_t cap = bytes == 0 ? limits_.maxBodyBytes
                                        : std::min<curl_off_t>(bytes, limits_.maxBodyBytes);
      SetOpt(CURLOPT_MAXFILESIZE_LARGE, cap);
      maxBodyBytes_ = cap;
      return;
    }
    case TimeLimitOption: {
      bool ok = false;
      const int ms = value.toInt(&ok);
      if (!ok || ms < 0) throw std::runtime_error("invalid option value");
      // Shortens the limit only, as the size cap above.
      const long limit = ms == 0 ? limits_.totalTimeoutMs : std::min<long>(ms, limits_.totalTimeoutMs);
      SetOpt(CURLOPT_TIMEOUT_MS, limit);
      timeLimitMs_ = limit;
      return;
    }
    default: throw std::runtime_error("unsupported option: " + std::to_string(option));
  }
}
