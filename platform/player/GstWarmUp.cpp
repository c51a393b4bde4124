#include "GstWarmUp.h"

#include "GstPlayer.h"

#include <gst/gst.h>

#include <pthread.h>

namespace {

// What every song plays through, whatever its source: the player, the type finder, the
// conversions and the sound server's sink. Sources and decoders depend on the song.
constexpr const char* kFactories[] = {"playbin", "typefind", "audioconvert", "audioresample",
                                      "volume", "autoaudiosink", "pulsesink"};

void WarmUp(bool httpSongs) {
  pthread_setname_np(pthread_self(), "gst-warm-up");
  // The HTTP library is loaded before any plugin is (see InitGStreamer); from then on the
  // HTTP source's preparation may run beside GStreamer's start.
  GstPlayer::LoadHttpLibrary();
  std::thread http;
  if (httpSongs) {
    http = std::thread([] {
      pthread_setname_np(pthread_self(), "http-warm-up");
      GstPlayer::PrepareHttpSource();
    });
  }
  GstPlayer::InitGStreamer();
  for (const char* name : kFactories) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) continue;
    if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) {
      gst_object_unref(loaded);
    }
    gst_object_unref(factory);
  }
  if (http.joinable()) http.join();
}

}  // namespace

GstWarmUp::GstWarmUp(bool httpSongs) : thread_(WarmUp, httpSongs) {}

GstWarmUp::~GstWarmUp() {
  if (thread_.joinable()) thread_.join();
}
