// The baseline of "process start to first sound": one loopback HTTP GET of the lookup
// address (libcurl, blocking), the media address taken from the reply, then a bare playbin
// on it with the default audio sink. It plays until it is ended; the firstbuffer tracer
// notes the first buffer at the sink.
//
//     bench_first_sound LOOKUP_URL
//
// With --open it is the baseline of a song change instead: GStreamer initialised and one bare
// playbin made, it opens each address read, a line at a time, from ADDRESSES (a named pipe):
// NULL, address, PLAYING, the song before torn down as a player's change does.
//
//     bench_first_sound --open ADDRESSES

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
struct ChannelDeleter {
  void operator()(GIOChannel* channel) const noexcept { g_io_channel_unref(channel); }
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
struct Opener {
  GstElement* playbin;
  GMainLoop* loop;
};

gboolean OnAddress(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* opener = static_cast<Opener*>(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(opener->loop);
    return FALSE;
  }
  g_strstrip(line);
  gst_element_set_state(opener->playbin, GST_STATE_NULL);
  g_object_set(opener->playbin, "uri", line, nullptr);
  gst_element_set_state(opener->playbin, GST_STATE_PLAYING);
  g_free(line);
  return TRUE;
}

int OpenEach(const char* addresses) {
  gst_init(nullptr, nullptr);
  std::unique_ptr<GstElement, ObjectDeleter> playbin(gst_element_factory_make("playbin", nullptr));
  if (!playbin) return 1;
  // Audio only, as a player of songs has it.
  guint flags = 0;
  g_object_get(playbin.get(), "flags", &flags, nullptr);
  constexpr guint kVideo = 1u << 0, kText = 1u << 2, kVis = 1u << 3;
  g_object_set(playbin.get(), "flags", flags & ~(kVideo | kText | kVis), nullptr);
  std::unique_ptr<GMainLoop, LoopDeleter> loop(g_main_loop_new(nullptr, FALSE));
  GError* error = nullptr;
  std::unique_ptr<GIOChannel, ChannelDeleter> in(g_io_channel_new_file(addresses, "r", &error));
  if (!in) {
    std::fprintf(stderr, "cannot read %s: %s\n", addresses, error->message);
    g_error_free(error);
    return 1;
  }
  Opener opener{playbin.get(), loop.get()};
  g_io_add_watch(in.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &OnAddress, &opener);
  g_main_loop_run(loop.get());
  gst_element_set_state(playbin.get(), GST_STATE_NULL);
  return 0;
}
}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 3 && std::string(argv[1]) == "--open") return OpenEach(argv[2]);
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
