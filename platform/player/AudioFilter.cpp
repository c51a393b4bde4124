#include "AudioFilter.h"

#include <QLoggingCategory>

#include "Crossfade.h"

#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

struct AudioFilter::Injection {
  std::mutex mutex;
  SongGain gain;
  std::optional<SongGain> nextGain;  // for the stream after this one
  bool sawGain = false;  // the stream's own tags carry a gain
  // Whether the current stream's first buffer has gone by; read for every buffer.
  std::atomic<bool> checked{false};
  // The end of stream sent into rgvolume to reset it is not to go further.
  std::atomic<bool> dropEnd{false};
};

namespace {

// The server's gain as the tags a stream would carry; none when it has no gain.
GstTagList* tagsOf(const SongGain& gain) {
  std::optional<double> track = gain.trackGain;
  if (!track && !gain.albumGain) track = gain.fallbackGain;
  if (!track && !gain.albumGain) return nullptr;
  GstTagList* tags = gst_tag_list_new_empty();
  const auto add = [tags](const char* tag, const std::optional<double>& value) {
    if (value) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, tag, *value, nullptr);
  };
  add(GST_TAG_TRACK_GAIN, track);
  add(GST_TAG_ALBUM_GAIN, gain.albumGain);
  add(GST_TAG_TRACK_PEAK, gain.trackPeak);
  add(GST_TAG_ALBUM_PEAK, gain.albumPeak);
  return tags;
}

bool hasGain(GstEvent* event) {
  GstTagList* tags = nullptr;
  gst_event_parse_tag(event, &tags);
  double value = 0.0;
  return tags != nullptr && (gst_tag_list_get_double(tags, GST_TAG_TRACK_GAIN, &value) ||
                             gst_tag_list_get_double(tags, GST_TAG_ALBUM_GAIN, &value));
}

// On rgvolume's sink pad, on a streaming thread: notes whether the stream brings gain tags,
// and at its first buffer sends the server's gain in when it did not.
GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* injection = static_cast<AudioFilter::Injection*>(data);
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    if (injection->checked.load(std::memory_order_acquire)) return GST_PAD_PROBE_OK;
    GstTagList* tags = nullptr;
    {
      std::lock_guard lock(injection->mutex);
      injection->checked = true;
      if (!injection->sawGain) tags = tagsOf(injection->gain);
    }
    // In the stream before this buffer, as a decoder's tags would be.
    if (tags != nullptr) gst_pad_send_event(pad, gst_event_new_tag(tags));
    return GST_PAD_PROBE_OK;
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
    // A stream that follows another without a stop (a gapless hand-over): rgvolume keeps
    // the gain tags of the stream before until an end of stream resets it, so it is sent
    // one, which the probe on its source pad holds back.
    if (GstEvent* before = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0)) {
      gst_event_unref(before);
      injection->dropEnd = true;
      gst_pad_send_event(pad, gst_event_new_eos());
    }
    std::lock_guard lock(injection->mutex);
    if (injection->nextGain) injection->gain = *std::exchange(injection->nextGain, std::nullopt);
    injection->sawGain = false;
    injection->checked = false;
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG && hasGain(event)) {
    std::lock_guard lock(injection->mutex);
    injection->sawGain = true;
  }
  return GST_PAD_PROBE_OK;
}

GstElement* make(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (element == nullptr) qCWarning(lcPlayer) << "GStreamer has no" << factory << "element";
  return element;
}

// Elements made but not used: they are still floating.
void drop(std::initializer_list<GstElement*> elements) {
  for (GstElement* element : elements)
    if (element != nullptr) gst_object_unref(gst_object_ref_sink(element));
}

// On rgvolume's source pad: holds back the end of stream that reset it.
GstPadProbeReturn onOut(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* injection = static_cast<AudioFilter::Injection*>(data);
  if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS && injection->dropEnd.exchange(false))
    return GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

bool evens(const AudioSettings& settings) { return settings.replayGain != AudioSettings::ReplayGain::Off; }

// The elements into the bin, one after the other, with the first one's sink pad as the bin's
// and the last one's source pad too when it has one.
void chainInto(GstElement* bin, const std::vector<GstElement*>& chain) {
  for (GstElement* element : chain) gst_bin_add(GST_BIN(bin), element);
  for (std::size_t i = 1; i < chain.size(); ++i) gst_element_link(chain[i - 1], chain[i]);
  GstPad* sink = gst_element_get_static_pad(chain.front(), "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink));
  gst_object_unref(sink);
  if (GstPad* src = gst_element_get_static_pad(chain.back(), "src")) {
    gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
    gst_object_unref(src);
  }
}

}  // namespace

void AudioFilter::Unref::operator()(GstElement* element) const { gst_object_unref(element); }

AudioFilter::AudioFilter(const AudioSettings& settings, int balance, GstElement* sink)
    : bin_(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("audiofilter")))), injection_(std::make_unique<Injection>()) {
  std::vector<GstElement*> chain;
  // No converter of its own at either end: playbin puts one before its audio filter
  // ("filter-convert", which gives rgvolume the floating-point samples it takes) and its own
  // converters after it, on to what the sink takes. Two more audioconverts beside those made
  // every opening's caps negotiation, through to the sound server, 1.3 times a bare
  // playbin's.
  if (evens(settings)) {
    GstElement* rgVolume = make("rgvolume");
    GstElement* limiter = make("rglimiter");
    if (rgVolume != nullptr && limiter != nullptr) {
      chain = {rgVolume, limiter};
      rgVolume_ = rgVolume;
    } else {
      drop({rgVolume, limiter});
    }
  }
  if (balance != 0) {
    if (GstElement* panorama = make("audiopanorama")) {
      g_object_set(panorama, "panorama", static_cast<gfloat>(std::clamp(balance, -100, 100) / 100.0), nullptr);
      chain.push_back(panorama);
      panorama_ = true;
    }
  }
  volume_ = make("volume");
  if (sink == nullptr) sink = make("autoaudiosink");
  if (sink != nullptr && volume_ != nullptr) {
    output_.reset(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("audiooutput"))));
    chainInto(output_.get(), {volume_, sink});
  } else {
    drop({sink});
    if (volume_ != nullptr) chain.push_back(volume_);
  }
  // At 1.0 and without a fade, a volume element passes the samples through untouched.
  if ((fader_ = make("volume")) != nullptr) chain.push_back(fader_);
  if (chain.empty()) {
    chain.push_back(make("identity"));
    if (chain.back() == nullptr) throw std::runtime_error("GStreamer's core elements are missing.");
  }
  chainInto(bin_.get(), chain);

  if (rgVolume_ != nullptr) {
    GstPad* pad = gst_element_get_static_pad(rgVolume_, "sink");
    probe_ = gst_pad_add_probe(pad,
                               static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                            GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                               &onData, injection_.get(), nullptr);
    gst_object_unref(pad);
    GstPad* out = gst_element_get_static_pad(rgVolume_, "src");
    outProbe_ = gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &onOut, injection_.get(), nullptr);
    gst_object_unref(out);
  }
  apply(settings);
}

AudioFilter::~AudioFilter() {
  if (probe_ != 0) {
    GstPad* pad = gst_element_get_static_pad(rgVolume_, "sink");
    gst_pad_remove_probe(pad, probe_);
    gst_object_unref(pad);
  }
  if (outProbe_ != 0) {
    GstPad* pad = gst_element_get_static_pad(rgVolume_, "src");
    gst_pad_remove_probe(pad, outProbe_);
    gst_object_unref(pad);
  }
}

bool AudioFilter::fits(const AudioSettings& settings, int balance) const {
  return evens(settings) == evensLoudness() && (balance != 0) == panorama_;
}

void AudioFilter::apply(const AudioSettings& settings) {
  if (rgVolume_ == nullptr) return;
  // The limiter, not a lowered gain, keeps a raised song from clipping: a song is played at
  // the gain asked for even when its peak is not known.
  g_object_set(rgVolume_, "album-mode", settings.replayGain == AudioSettings::ReplayGain::Album ? TRUE : FALSE,
               "pre-amp", settings.preampDb, "fallback-gain", settings.fallbackDb, "headroom",
               AudioSettings::kHighestDb, nullptr);
}

void AudioFilter::setFades(qint64 inMs, qint64 outFromMs, qint64 outToMs) {
  const Fades fades{std::max<qint64>(inMs, 0), outToMs > outFromMs ? outFromMs : -1,
                    outToMs > outFromMs ? outToMs : -1};
  if (fader_ == nullptr || fades == fades_) return;
  fades_ = fades;
  if (GstControlBinding* old = gst_object_get_control_binding(GST_OBJECT(fader_), "volume")) {
    gst_object_remove_control_binding(GST_OBJECT(fader_), old);
    gst_object_unref(old);
  }
  if (fades.inMs == 0 && fades.outFromMs < 0) {
    g_object_set(fader_, "volume", 1.0, nullptr);
    return;
  }
  // Points along each curve, the stretches between them straight: 20 to a fade keep the
  // sum of the two songs' powers within 0.1 dB of one song's.
  constexpr int kPoints = 20;
  GstControlSource* source = gst_interpolation_control_source_new();
  g_object_set(source, "mode", GST_INTERPOLATION_MODE_LINEAR, nullptr);
  auto* points = GST_TIMED_VALUE_CONTROL_SOURCE(source);
  const auto at = [points](qint64 ms, double gain) {
    gst_timed_value_control_source_set(points, static_cast<GstClockTime>(std::max<qint64>(ms, 0)) * GST_MSECOND, gain);
  };
  if (fades.inMs > 0) {
    for (int i = 0; i <= kPoints; ++i)
      at(fades.inMs * i / kPoints, Crossfade::GainsAt(static_cast<double>(i) / kPoints).in);
  } else {
    at(0, 1.0);
  }
  if (fades.outFromMs >= 0) {
    const qint64 length = fades.outToMs - fades.outFromMs;
    for (int i = 0; i <= kPoints; ++i)
      at(fades.outFromMs + length * i / kPoints, Crossfade::GainsAt(static_cast<double>(i) / kPoints).out);
  }
  gst_object_add_control_binding(GST_OBJECT(fader_),
                                 gst_direct_control_binding_new_absolute(GST_OBJECT(fader_), "volume", source));
  gst_object_unref(source);
}

void AudioFilter::setVolume(double volume) {
  if (volume_ != nullptr) g_object_set(volume_, "volume", std::clamp(volume, 0.0, 1.0), nullptr);
}

void AudioFilter::setMute(bool mute) {
  if (volume_ != nullptr) g_object_set(volume_, "mute", mute ? TRUE : FALSE, nullptr);
}

void AudioFilter::setSongGain(const SongGain& gain) {
  std::lock_guard lock(injection_->mutex);
  injection_->gain = gain;
  injection_->nextGain.reset();
}

void AudioFilter::queueSongGain(const SongGain& gain) {
  std::lock_guard lock(injection_->mutex);
  injection_->nextGain = gain;
}
