// The baseline of "process start to first sound": one loopback HTTP GET of the lookup
// address (libcurl, blocking), the media address taken from the reply, then a bare playbin
// on it with the default audio sink. It plays until it is ended; the firstbuffer tracer
// notes the first buffer at the sink.
//
//     bench_first_sound LOOKUP_URL

#include <curl/curl.h>
#include <gst/gst.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {
struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ObjectDeleter {
  void operator()(gpointer object) const noexcept { gst_object_unref(object); }
};
struct LoopDeleter {
  void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};
size_t Append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}
// The value of "url" in the service's compact JSON reply.
std::string MediaAddress(const std::string& reply) {
  const std::string marker = "\"url\":\"";
  const std::size_t start = reply.find(marker);
  if (start == std::string::npos) return {};
  const std::size_t end = reply.find('"', start + marker.size());
  if (end == std::string::npos) return {};
  return reply.substr(start + marker.size(), end - start - marker.size());
}
}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_first_sound LOOKUP_URL\n");
    return 2;
  }
  std::string body;
  {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, argv[1]);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy.get()) != CURLE_OK) {
      std::fprintf(stderr, "GET failed\n");
      return 1;
    }
  }
  const std::string media = MediaAddress(body);
  if (media.empty()) {
    std::fprintf(stderr, "no media address in the reply\n");
    return 1;
  }
  gst_init(&argc, &argv);
  std::unique_ptr<GstElement, ObjectDeleter> playbin(gst_element_factory_make("playbin", nullptr));
  if (!playbin) return 1;
  g_object_set(playbin.get(), "uri", media.c_str(), nullptr);
  gst_element_set_state(playbin.get(), GST_STATE_PLAYING);
  std::unique_ptr<GMainLoop, LoopDeleter> loop(g_main_loop_new(nullptr, FALSE));
  g_main_loop_run(loop.get());
  gst_element_set_state(playbin.get(), GST_STATE_NULL);
  return 0;
}
