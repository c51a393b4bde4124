/*
 * Streams one HTTP body at a time over an easy handle attached to a multi handle. Open resets the
 * state of the previous response, starts the transfer and runs it until OnHeader has seen the
 * final headers, then checks the status and works out size and seekability. Read hands out what
 * OnWrite stored in held_ and drives the transfer again only when that is used up. The callbacks
 * run on the thread inside Open or Read and need no lock; aborted_ is atomic because Abort may
 * come from another thread.
 */
#include "CurlStream.h"

#include "CurlShared.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

// The header's value when `line` is that header ("Name: value\r\n"), case-insensitively.
std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  // The size check guarantees that line[name.size()] exists, and the colon there rejects longer
  // names that merely begin with this one.
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return std::nullopt;
  std::string_view value = line.substr(name.size() + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  return value;
}

// The whole length from "bytes 100-199/5000"; -1 when it is not told ("/*") or unreadable.
std::int64_t totalOfContentRange(std::string_view value) {
  const auto slash = value.rfind('/');
  if (slash == std::string_view::npos) return -1;
  std::int64_t total = -1;
  const std::string_view digits = value.substr(slash + 1);
  // The number must fill the rest of the value: "5000" gives 5000, while "*", "50x" and an empty
  // text give -1.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), total);
  return ec == std::errc() && end == digits.data() + digits.size() && total >= 0 ? total : -1;
}

std::string reasonOf(long status) {
  switch (status) {
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "HTTP error";
  }
}

}  // namespace

// The value goes through a variadic C call unconverted, so callers must pass the exact type
// libcurl expects, such as 1L rather than 1. Status 0 in the error means that no HTTP status is
// involved.
template <typename T>
void CurlStream::SetOpt(CURLoption option, T value) {
  if (const CURLcode rc = curl_easy_setopt(easy_.get(), option, value); rc != CURLE_OK)
    throw HttpStreamError(curl_easy_strerror(rc), 0);
}

CurlStream::CurlStream(const Limits& limits) : limits_(limits) {
  CurlShared::EnsureGlobalInit();
  multi_.reset(curl_multi_init());
  easy_.reset(curl_easy_init());
  if (!multi_ || !easy_) throw HttpStreamError("cannot make a libcurl handle", 0);
  // libcurl keeps this pointer, so the buffer must outlive the handle; error_ is declared before
  // easy_ and thus destroyed after it.
  SetOpt(CURLOPT_ERRORBUFFER, error_.data());
  SetOpt(CURLOPT_NOSIGNAL, 1L);
  SetOpt(CURLOPT_PROTOCOLS_STR, "http,https");
  SetOpt(CURLOPT_FOLLOWLOCATION, 1L);
  SetOpt(CURLOPT_MAXREDIRS, 10L);
  // Only connecting has a libcurl timeout here. A limit on the whole transfer would cut off long
  // songs, so RunUntil watches for stalls instead.
  SetOpt(CURLOPT_CONNECTTIMEOUT_MS, limits_.connectTimeoutMs);
  SetOpt(CURLOPT_WRITEFUNCTION, &CurlStream::OnWrite);
  SetOpt(CURLOPT_WRITEDATA, static_cast<void*>(this));
  SetOpt(CURLOPT_HEADERFUNCTION, &CurlStream::OnHeader);
  SetOpt(CURLOPT_HEADERDATA, static_cast<void*>(this));
  SetOpt(CURLOPT_HTTPGET, 1L);
  held_.reserve(kHeldBytes);
}

CurlStream::~CurlStream() { Detach(); }

void CurlStream::SetCaFileForTesting(const std::string& pemPath) {
  SetOpt(CURLOPT_CAINFO, pemPath.c_str());
  SetOpt(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
}

void CurlStream::SetUserAgent(const std::string& agent) {
  // libcurl keeps its own copy of the text.
  SetOpt(CURLOPT_USERAGENT, agent.empty() ? static_cast<const char*>(nullptr) : agent.c_str());
}

// Ends the current transfer, if there is one, and frees the easy handle to be added again. libcurl
// wants it removed from the multi handle before either is cleaned up.
void CurlStream::Detach() {
  if (!attached_) return;
  curl_multi_remove_handle(multi_.get(), easy_.get());
  attached_ = false;
}

size_t CurlStream::OnWrite(char* data, size_t size, size_t count, void* self) noexcept {
  auto* stream = static_cast<CurlStream*>(self);
  const size_t bytes = size * count;
  // With 60000 bytes unread, a 16384-byte piece makes 76384, over 65536, and pauses. When nothing
  // is unread a piece is taken whatever its size, otherwise an oversized one would pause forever.
  if (stream->held_.size() - stream->heldStart_ + bytes > kHeldBytes && stream->held_.size() > stream->heldStart_) {
    stream->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;  // delivered again once the reader has taken what is held
  }
  try {
    stream->held_.insert(stream->held_.end(), data, data + bytes);
  } catch (...) {
    // An exception must not pass through libcurl's C code, so running out of memory fails the
    // transfer instead.
    return CURL_WRITEFUNC_ERROR;
  }
  return bytes;
}

size_t CurlStream::OnHeader(char* data, size_t size, size_t count, void* self) noexcept {
  auto* stream = static_cast<CurlStream*>(self);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (after a redirect or an interim one)
    stream->location_ = false;
    stream->rangesRefused_ = false;
    stream->rangeTotal_ = -1;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(stream->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    // A 302 with a Location leaves headersIn_ unset, so Open goes on waiting for the target's
    // headers; a 3xx without one counts as final.
    const bool followed = status / 100 == 3 && stream->location_;
    if (status >= 200 && !followed) stream->headersIn_ = true;
  } else if (headerValue(line, "Location")) {
    stream->location_ = true;
  } else if (const auto ranges = headerValue(line, "Accept-Ranges")) {
    stream->rangesRefused_ = *ranges == "none";
  } else if (const auto range = headerValue(line, "Content-Range")) {
    stream->rangeTotal_ = totalOfContentRange(*range);
  }
  return bytes;
}

template <typename Ready>
void CurlStream::RunUntil(Ready ready) {
  // The stall clock starts anew with each call, so time the caller spends between reads is not
  // counted.
  auto lastProgress = Clock::now();
  std::size_t seen = held_.size();
  for (;;) {
    if (aborted_) throw RequestAborted();
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(multi_.get(), &running); mc != CURLM_OK)
      throw HttpStreamError(curl_multi_strerror(mc), 0);
    int left = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_.get(), &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
        done_ = true;
        result_ = message->data.result;
      }
    // The transfer may have ended without `ready` holding, so callers check their condition again
    // after the return.
    if (ready() || done_) return;
    if (held_.size() != seen) {
      seen = held_.size();
      lastProgress = Clock::now();
    }
    const auto waited = Clock::now() - lastProgress;
    if (waited >= limits_.stall)
      throw HttpStreamError("no data for " + std::to_string(limits_.stall.count() / 1000) + " s", 0);
    // With 10000 ms left the poll lasts at most 1001 ms; the added 1 keeps a remainder rounded
    // down to 0 from spinning.
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.stall - waited).count();
    // Abort's wake-up ends the wait early.
    if (const CURLMcode mc = curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(std::min<long long>(left_ms, 1000) + 1), nullptr);
        mc != CURLM_OK)
      throw HttpStreamError(curl_multi_strerror(mc), 0);
  }
}

void CurlStream::ThrowFailure(bool reading) {
  const std::string reason = error_[0] != '\0' ? error_.data() : curl_easy_strerror(result_);
  // Only a connection lost in the middle of the body becomes HttpStreamCut, which lets a caller
  // tell it from other failures.
  if (reading && (result_ == CURLE_PARTIAL_FILE || result_ == CURLE_RECV_ERROR)) throw HttpStreamCut(reason);
  throw HttpStreamError(reason, 0);
}

void CurlStream::Open(const std::string& url, std::int64_t offset) {
  Detach();
  aborted_ = false;
  done_ = false;
  result_ = CURLE_OK;
  paused_ = false;
  headersIn_ = false;
  location_ = false;
  rangesRefused_ = false;
  rangeTotal_ = -1;
  held_.clear();
  heldStart_ = 0;
  size_.reset();
  seekable_ = false;
  offset_ = offset;
  error_[0] = '\0';
  // c_str() would silently end the address at an embedded NUL and request a different one.
  if (url.find('\0') != std::string::npos) throw HttpStreamError("invalid URL", 0);
  SetOpt(CURLOPT_URL, url.c_str());
  SetOpt(CURLOPT_REDIR_PROTOCOLS_STR, CurlShared::RedirectProtocolsFor(url));
  const std::string range = offset > 0 ? std::to_string(offset) + "-" : std::string();
  // An offset of 100 asks for "100-", from there to the end. At 0 the option is cleared, since the
  // reused handle would otherwise repeat the last range.
  SetOpt(CURLOPT_RANGE, offset > 0 ? range.c_str() : static_cast<const char*>(nullptr));
  if (const CURLMcode mc = curl_multi_add_handle(multi_.get(), easy_.get()); mc != CURLM_OK)
    throw HttpStreamError(curl_multi_strerror(mc), 0);
  attached_ = true;
  RunUntil([this] { return headersIn_; });
  if (!headersIn_) {
    if (done_ && result_ != CURLE_OK) ThrowFailure(false);
    throw HttpStreamError("the response ended before its headers", 0);
  }
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200 && status != 206) throw HttpStreamError(reasonOf(status), status);
  // A 200 here carries the song from byte 0, which the caller would take for the bytes at
  // `offset`.
  if (offset > 0 && status != 206) throw HttpStreamError("the server ignored the Range request", status);
  curl_off_t length = -1;
  curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // For "bytes 100-199/5000" the size is 5000; Content-Length would give only the 100 bytes of
  // this part.
  if (status == 206 && rangeTotal_ >= 0) size_ = rangeTotal_;
  else if (status == 200 && length >= 0) size_ = length;
  seekable_ = size_.has_value() && !rangesRefused_;
}

std::size_t CurlStream::Read(char* into, std::size_t max) {
  if (!attached_) throw HttpStreamError("no stream is open", 0);
  if (max == 0) return 0;
  if (heldStart_ == held_.size()) {
    held_.clear();
    heldStart_ = 0;
    if (paused_) {
      // Cleared before the call, because OnWrite may run inside it and set the flag again.
      paused_ = false;
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);  // delivers what it held back at once
    }
    if (held_.empty() && !done_) RunUntil([this] { return !held_.empty(); });
    // Reached empty only once the transfer has ended, so bytes that came before a failure are
    // handed out first. A return of 0 then means the body is complete.
    if (held_.empty()) {
      if (aborted_) throw RequestAborted();
      if (result_ != CURLE_OK) ThrowFailure(true);
      return 0;
    }
  }
  const std::size_t bytes = std::min(max, held_.size() - heldStart_);
  std::memcpy(into, held_.data() + heldStart_, bytes);
  heldStart_ += bytes;
  return bytes;
}

void CurlStream::Abort() {
  // Set before the wake-up, so that the woken loop in RunUntil finds the flag and throws
  // RequestAborted. The next Open clears it.
  aborted_ = true;
  curl_multi_wakeup(multi_.get());
}
