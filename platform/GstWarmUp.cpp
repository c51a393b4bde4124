#include "GstWarmUp.h"

#include "GstPlayer.h"

#include <gst/gst.h>

namespace {

// What every song plays through, whatever its source: the player, the type finder, the
// conversions and the sound server's sink. Sources and decoders depend on the song.
constexpr const char* kFactories[] = {"playbin", "typefind", "audioconvert", "audioresample",
                                      "volume", "autoaudiosink", "pulsesink"};

void WarmUp() {
  GstPlayer::InitGStreamer();
  for (const char* name : kFactories) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory == nullptr) continue;
    if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory))) {
      gst_object_unref(loaded);
    }
    gst_object_unref(factory);
  }
}

}  // namespace

GstWarmUp::GstWarmUp() : thread_(WarmUp) {}

GstWarmUp::~GstWarmUp() {
  if (thread_.joinable()) thread_.join();
}
