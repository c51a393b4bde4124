#include "GstWarmUp.h"

#include "GstPlayer.h"
#include "TransportModule.h"

#include <gst/gst.h>

#include <pthread.h>

namespace {

// What every song plays through, whatever its source: the player, the type finder, the
// conversions and the sound server's sink. Sources and decoders depend on the song.
constexpr const char* kFactories[] = {"playbin", "typefind", "audioconvert", "audioresample",
                                      "volume", "autoaudiosink", "pulsesink"};

void WarmUp(bool httpSongs) {
  pthread_setname_np(pthread_self(), "gst-warm-up");
  std::thread http;
  if (httpSongs) {
    // The songs' source streams through the transport module: loaded beside GStreamer's
    // start, it is ready for the first song (the lookups load the same module).
    http = std::thread([] {
      pthread_setname_np(pthread_self(), "http-warm-up");
      (void)TransportModule::Program();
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
