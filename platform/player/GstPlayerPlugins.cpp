#include "GstPlayerPlugins.h"

#include "HeldFileSource.h"
#include "HttpSource.h"

#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

namespace GstPlayerPlugins {

namespace {

std::vector<std::string_view> tokensOf(std::string_view klass) {
  std::vector<std::string_view> tokens;
  while (!klass.empty()) {
    const auto slash = klass.find('/');
    std::string_view token = klass.substr(0, slash);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);  // "Codec/Decoder/Audio "
    if (!token.empty()) tokens.push_back(token);
    if (slash == std::string_view::npos) break;
    klass.remove_prefix(slash + 1);
  }
  return tokens;
}

bool has(const std::vector<std::string_view>& tokens, std::string_view token) {
  return std::find(tokens.begin(), tokens.end(), token) != tokens.end();
}

}  // namespace

bool IsSongSource(std::string_view factory, bool localFile) {
  return factory == (localFile ? HeldFileSource::kFactory : std::string_view(HttpSource::kFactoryName));
}

bool MayPlug(std::string_view name, std::string_view klass) {
  if (name == HttpSource::kFactoryName || name == HeldFileSource::kFactory) return true;
  const auto tokens = tokensOf(klass);
  // Everything that reads from somewhere of its own, shows or makes pictures or text,
  // follows playlists, talks to the network or encodes.
  static constexpr std::array<std::string_view, 15> kNever = {
      "Source", "Src", "Video", "Image", "Subtitle", "Adaptive", "Network", "RTP", "Visualization",
      "Encoder", "Muxer", "Payloader", "Depayloader", "Hardware", "Tuner"};
  for (const auto token : kNever)
    if (has(tokens, token)) return false;
  if (has(tokens, "Demuxer")) return true;  // containers and tags (id3demux, oggdemux, qtdemux...)
  if (!has(tokens, "Audio")) return false;
  return has(tokens, "Decoder") || has(tokens, "Parser") || has(tokens, "Sink") ||
         has(tokens, "Converter");
}

void Restrict() {
  GstRegistry* registry = gst_registry_get();
  struct Entry {
    GstPluginFeature* feature;
    std::string plugin;
    bool readsAddresses;
    bool allowed;
  };
  std::vector<Entry> entries;
  std::set<std::string> withElements, inUse;

  GList* factories = gst_registry_get_feature_list(registry, GST_TYPE_ELEMENT_FACTORY);
  for (GList* item = factories; item != nullptr; item = item->next) {
    auto* factory = GST_ELEMENT_FACTORY(item->data);
    auto* feature = GST_PLUGIN_FEATURE(factory);
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    const char* plugin = gst_plugin_feature_get_plugin_name(feature);
    // A factory that reads addresses is a source whatever its class says (rtpsrc is
    // "Generic/Bin/Src", the DVD player bin "Generic/Bin/Player").
    const bool readsAddresses = gst_element_factory_get_uri_type(factory) == GST_URI_SRC;
    const std::string_view name = GST_OBJECT_NAME(factory);
    const bool allowed = readsAddresses ? IsSongSource(name, true) || IsSongSource(name, false)
                                        : MayPlug(name, klass != nullptr ? klass : "");
    Entry entry{feature, plugin != nullptr ? plugin : "", readsAddresses, allowed};
    withElements.insert(entry.plugin);
    // A sink of no rank is plugged by nothing (the program names its own sinks), so it
    // gives its plugin no use: fakeaudiosink's would load the debugging plugin for nothing.
    const bool unpluggedSink = !readsAddresses && klass != nullptr && has(tokensOf(klass), "Sink") &&
                             gst_plugin_feature_get_rank(feature) == GST_RANK_NONE;
    if (allowed && !unpluggedSink) inUse.insert(entry.plugin);
    entries.push_back(std::move(entry));
  }

  // Sources are made from an address by protocol, whatever their rank, so the ones a song
  // must never read through (fdsrc, giosrc, curlhttpsrc...) leave the registry. Loading a
  // plugin registers its features again, so a plugin that is needed anyway is loaded before; the others are never loaded at all.
  std::set<std::string> loaded;
  for (const Entry& entry : entries)
    if (entry.readsAddresses && !entry.allowed && inUse.count(entry.plugin) != 0 &&
        loaded.insert(entry.plugin).second) {
      if (GstPlugin* plugin = gst_plugin_load_by_name(entry.plugin.c_str())) gst_object_unref(plugin);
    }
  for (const Entry& entry : entries) {
    if (entry.allowed) continue;
    if (entry.readsAddresses)
      gst_registry_remove_feature(registry, entry.feature);
    else if (gst_plugin_feature_get_rank(entry.feature) != GST_RANK_NONE)
      gst_plugin_feature_set_rank(entry.feature, GST_RANK_NONE);  // kept for use by name
  }
  gst_plugin_feature_list_free(factories);

  // Typefinding calls every typefinder whatever its rank, and loads its plugin to do so.
  // One whose plugin has nothing left to plug can only name a kind that fails anyway.
  GList* finders = gst_registry_get_feature_list(registry, GST_TYPE_TYPE_FIND_FACTORY);
  for (GList* item = finders; item != nullptr; item = item->next) {
    auto* feature = GST_PLUGIN_FEATURE(item->data);
    const char* plugin = gst_plugin_feature_get_plugin_name(feature);
    const std::string pluginName = plugin != nullptr ? plugin : "";
    if (withElements.count(pluginName) != 0 && inUse.count(pluginName) == 0)
      gst_registry_remove_feature(registry, feature);
  }
  gst_plugin_feature_list_free(finders);
}

}  // namespace GstPlayerPlugins
