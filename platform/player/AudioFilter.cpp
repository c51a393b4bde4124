#include "AudioFilter.h"

#include <QLoggingCategory>

#include "Crossfade.h"

#include <gst/controller/gstdirectcontrolbinding.h>
#include <gst/controller/gstinterpolationcontrolsource.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

struct AudioFilter::Loudness {
  std::mutex mutex;
  GstElement* gain = nullptr;  // owned by the bin
  AudioSettings settings;
  SongGain server;                     // the server's for the current stream
  std::optional<SongGain> nextServer;  // for the stream after this one
  SongGain stream;                     // what the stream's own tags say
  bool told = false;  // a gain out of bounds in this stream was logged

  // The gain for what is known of the song now, to the gain stage. Under the mutex.
  void Apply() {
    const bool tagged = stream.trackGain || stream.albumGain;
    const double db = settings.SongGainDb(tagged ? stream : server);
    // Within the volume element's range (up to 10, +20 dB) also where pow() rounds up.
    g_object_set(gain, "volume", std::clamp(std::pow(10.0, db / 20.0), 0.0, 10.0), nullptr);
  }
};

namespace {

// ReplayGain's reference loudness: gains tagged against another are moved to it.
constexpr double kReferenceLevelDb = 89.0;

// The loudness figures a stream's tags carry into `song`; whether they carried any.
bool readTags(GstEvent* event, SongGain* song) {
  GstTagList* tags = nullptr;
  gst_event_parse_tag(event, &tags);
  if (tags == nullptr) return false;
  bool any = false;
  const auto read = [tags, &any](const char* tag, std::optional<double>* value) {
    double x = 0.0;
    if (!gst_tag_list_get_double(tags, tag, &x)) return;
    *value = x;
    any = true;
  };
  std::optional<double> track, album;
  read(GST_TAG_TRACK_GAIN, &track);
  read(GST_TAG_ALBUM_GAIN, &album);
  read(GST_TAG_TRACK_PEAK, &song->trackPeak);
  read(GST_TAG_ALBUM_PEAK, &song->albumPeak);
  double reference = kReferenceLevelDb;
  gst_tag_list_get_double(tags, GST_TAG_REFERENCE_LEVEL, &reference);
  if (track) song->trackGain = *track + kReferenceLevelDb - reference;
  if (album) song->albumGain = *album + kReferenceLevelDb - reference;
  return any;
}

// A gain out of ReplayGain's bounds, named once a stream.
void tellBounds(AudioFilter::Loudness* loudness, const std::optional<double>& gain) {
  if (loudness->told || !gain || AudioSettings::WithinBounds(*gain)) return;
  loudness->told = true;
  qCWarning(lcPlayer).noquote() << QStringLiteral("The song's ReplayGain gain of %1 dB is beyond %2 to %3 dB, the "
                                                  "gains ReplayGain gives; it is played within them")
                                       .arg(*gain)
                                       .arg(AudioSettings::kLowestDb)
                                       .arg(AudioSettings::kHighestDb);
}

// On the gain stage's sink pad, on a streaming thread: each stream starts with its server's
// gain, and its own tags take over once they come, before the samples they come ahead of.
GstPadProbeReturn onEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* loudness = static_cast<AudioFilter::Loudness*>(data);
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
    // Also a stream that follows another without a stop (a gapless hand-over).
    std::lock_guard lock(loudness->mutex);
    if (loudness->nextServer) loudness->server = *std::exchange(loudness->nextServer, std::nullopt);
    loudness->stream = {};
    loudness->told = false;
    for (const auto& gain : {loudness->server.trackGain, loudness->server.albumGain, loudness->server.fallbackGain})
      tellBounds(loudness, gain);
    loudness->Apply();
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
    std::lock_guard lock(loudness->mutex);
    if (!readTags(event, &loudness->stream)) return GST_PAD_PROBE_OK;
    tellBounds(loudness, loudness->stream.trackGain);
    tellBounds(loudness, loudness->stream.albumGain);
    loudness->Apply();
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
    : bin_(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("audiofilter")))), loudness_(std::make_unique<Loudness>()) {
  std::vector<GstElement*> chain;
  // No converter of its own at either end: playbin puts one before its audio filter
  // ("filter-convert", which gives the limiter the floating-point samples it takes) and its
  // own converters after it, on to what the sink takes. Two more audioconverts beside those
  // made every opening's caps negotiation, through to the sound server, 1.3 times a bare
  // playbin's.
  if (evens(settings)) {
    // The gain is a plain volume set from the song's figures (AudioSettings::SongGainDb):
    // rgvolume plays a tag's +60 dB up to its own +20 dB ceiling, and its peak guard takes a
    // song whose peak is not known for one at full scale.
    GstElement* gain = make("volume");
    GstElement* limiter = make("rglimiter");
    if (gain != nullptr && limiter != nullptr) {
      chain = {gain, limiter};
      loudness_->gain = gain;
    } else {
      drop({gain, limiter});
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

  if (loudness_->gain != nullptr) {
    GstPad* pad = gst_element_get_static_pad(loudness_->gain, "sink");
    probe_ = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &onEvent, loudness_.get(), nullptr);
    gst_object_unref(pad);
  }
  Apply(settings);
}

AudioFilter::~AudioFilter() {
  if (probe_ == 0) return;
  GstPad* pad = gst_element_get_static_pad(loudness_->gain, "sink");
  gst_pad_remove_probe(pad, probe_);
  gst_object_unref(pad);
}

bool AudioFilter::EvensLoudness() const { return loudness_->gain != nullptr; }

bool AudioFilter::Fits(const AudioSettings& settings, int balance) const {
  return evens(settings) == EvensLoudness() && (balance != 0) == panorama_;
}

void AudioFilter::Apply(const AudioSettings& settings) {
  if (loudness_->gain == nullptr) return;
  // The limiter, not a lowered gain, keeps a raised song whose peak is not known from
  // clipping.
  std::lock_guard lock(loudness_->mutex);
  loudness_->settings = settings;
  loudness_->Apply();
}

void AudioFilter::SetFades(qint64 inMs, qint64 outFromMs, qint64 outToMs) {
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

void AudioFilter::SetVolume(double volume) {
  if (volume_ != nullptr) g_object_set(volume_, "volume", std::clamp(volume, 0.0, 1.0), nullptr);
}

void AudioFilter::SetMute(bool mute) {
  if (volume_ != nullptr) g_object_set(volume_, "mute", mute ? TRUE : FALSE, nullptr);
}

void AudioFilter::SetSongGain(const SongGain& gain) {
  if (loudness_->gain == nullptr) return;
  std::lock_guard lock(loudness_->mutex);
  loudness_->server = gain;
  loudness_->nextServer.reset();
  loudness_->stream = {};
  loudness_->Apply();
}

void AudioFilter::QueueSongGain(const SongGain& gain) {
  std::lock_guard lock(loudness_->mutex);
  loudness_->nextServer = gain;
}
