#include "GstWarmUp.h"

#include "GstPlayer.h"

#include <gst/gst.h>

namespace {

// What every song plays through, whatever its source: the player, the type finder, the
// conversions and the sound server's sink. Sources and decoders depend on the song.
constexpr const char* kFactories[] = {"playbin", "typefind", "audioconvert", "audioresample",
                                      "volume", "autoaudiosink", "pulsesink"};

void WarmUp() {
  // The player's own start, here rather than beside it: it loads a library whose
  // constructor takes GLib's module lock, while loading plugins here takes the same lock
  // and then the loader's; done on two threads at once, each waited for the other.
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
