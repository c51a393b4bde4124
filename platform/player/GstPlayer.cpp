#include "GstPlayer.h"

#include "Crossfade.h"
#include "GstPlayerPlugins.h"
#include "HeldFileSource.h"
#include "HttpSource.h"
#include "Redact.h"

#include <QAbstractEventDispatcher>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

Q_LOGGING_CATEGORY(lcPlayer, "tunewisp.player", QtWarningMsg)

namespace {

// What the sound server is told about the stream (the desktop's volume mixer shows it).
constexpr char kApplicationName[] = "Tunewisp";
constexpr char kIconName[] = "tunewisp";

// playbin's GstPlayFlags (the enum is not in a public header).
constexpr guint kPlayVideo = 1u << 0;
constexpr guint kPlayAudio = 1u << 1;
constexpr guint kPlayText = 1u << 2;
constexpr guint kPlayVis = 1u << 3;
constexpr guint kPlaySoftVolume = 1u << 4;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct BusUnref {
  void operator()(GstBus* bus) const { gst_object_unref(bus); }
};
struct MessageUnref {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};
struct StructureFree {
  void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;
using BusPtr = std::unique_ptr<GstBus, BusUnref>;
using StructurePtr = std::unique_ptr<GstStructure, StructureFree>;
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;
struct QueryUnref {
  void operator()(GstQuery* query) const { gst_query_unref(query); }
};
using QueryPtr = std::unique_ptr<GstQuery, QueryUnref>;

QUrl toQUrl(const std::string& url) { return QUrl(QString::fromUtf8(url), QUrl::TolerantMode); }

// GStreamer's text of an error or a warning, with its debug text, as one line to log.
// A warning or error text, shortened: GStreamer quotes whole caps, stream headers included.
QString shortened(const QString& text) {
  constexpr qsizetype kLongest = 400;
  return text.size() <= kLongest ? text : text.left(kLongest) + QStringLiteral("...");
}

// GStreamer's text of an error or a warning, with its debug text, as one line to log.
QString describe(const GError* error, const gchar* debug) {
  QString text = shortened(QString::fromUtf8(error != nullptr ? error->message : "unknown error"));
  if (debug != nullptr && *debug != '\0') text += QStringLiteral(" (%1)").arg(QString::fromUtf8(debug));
  return Redacted(text.simplified());  // the debug text runs over several lines
}

bool isSourceElement(GstElement* element, GstElementFactory* factory) {
  if (GST_IS_URI_HANDLER(element) && gst_uri_handler_get_uri_type(GST_URI_HANDLER(element)) == GST_URI_SRC)
    return true;
  const char* klass =
      factory != nullptr ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
  return klass != nullptr && std::string_view(klass).find("Source") != std::string_view::npos;
}

bool madeBy(GstObject* object, std::string_view factoryName) {
  if (object == nullptr || !GST_IS_ELEMENT(object)) return false;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
  return factory != nullptr && factoryName == GST_OBJECT_NAME(factory);
}

// The audio sink's ring buffer: GStreamer's default (10 ms periods) wakes the sink 100
// times a second, which costs more than decoding the song. Periods of 50 ms in a 200 ms
// buffer cut playback's CPU time by more than half; a volume change is heard at most
// 200 ms later.
constexpr gint64 kSinkBufferUs = 200'000;
constexpr gint64 kSinkPeriodUs = 50'000;

void tuneAudioSink(GstBin*, GstBin*, GstElement* element, gpointer) {
  if (!GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK)) return;
  GObjectClass* type = G_OBJECT_GET_CLASS(element);
  if (g_object_class_find_property(type, "buffer-time") == nullptr ||
      g_object_class_find_property(type, "latency-time") == nullptr)
    return;
  g_object_set(element, "buffer-time", kSinkBufferUs, "latency-time", kSinkPeriodUs, nullptr);
  // The volume is the audio filter's output's: the sound server's stream stays at full
  // volume, also where the server would bring back what an earlier stream had.
  if (g_object_class_find_property(type, "volume") != nullptr && g_object_class_find_property(type, "mute") != nullptr)
    g_object_set(element, "volume", 1.0, "mute", FALSE, nullptr);
}

}  // namespace

namespace {

// Pipelines being taken down, in this process. While one is, pulsesink may free the sound
// server's main loop it shares with every other pulsesink, and a caps query that reaches a
// pulsesink then (playbin plugging the next song's decoder, on a thread of its own) would
// abort the program in libpulse: such queries are answered from the sink's template instead.
std::atomic<int> takingDown{0};

void TakeDown(GstElement* pipeline) {
  ++takingDown;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  --takingDown;
}

GstPadProbeReturn AnswerCapsWhileTakenDown(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
  if (query == nullptr || GST_QUERY_TYPE(query) != GST_QUERY_CAPS || takingDown.load() == 0)
    return GST_PAD_PROBE_OK;
  GstCaps* filter = nullptr;
  gst_query_parse_caps(query, &filter);
  GstCaps* caps = gst_pad_get_pad_template_caps(pad);
  if (filter != nullptr) {
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  gst_query_set_caps_result(query, caps);
  gst_caps_unref(caps);
  return GST_PAD_PROBE_HANDLED;
}

// The longest text a tag keeps on its way to the sink, in characters. pulsesink hands a
// song's tags to the sound server as its stream's properties, and PulseAudio drops a client
// whose properties run to megabytes (a 5,000,000-character title): the song never played.
constexpr glong kLongestTagText = 1024;

bool isLongText(const GValue* value) {
  if (!G_VALUE_HOLDS_STRING(value)) return false;
  const gchar* text = g_value_get_string(value);
  return text != nullptr && strlen(text) > static_cast<size_t>(kLongestTagText);
}

void addCutValues(const GstTagList* list, const gchar* tag, gpointer into) {
  for (guint i = 0, n = gst_tag_list_get_tag_size(list, tag); i < n; ++i) {
    const GValue* value = gst_tag_list_get_value_index(list, tag, i);
    if (!isLongText(value)) {
      gst_tag_list_add_value(static_cast<GstTagList*>(into), GST_TAG_MERGE_APPEND, tag, value);
      continue;
    }
    const gchar* text = g_value_get_string(value);
    GValue cut = G_VALUE_INIT;
    g_value_init(&cut, G_TYPE_STRING);
    g_value_take_string(&cut, g_utf8_validate(text, -1, nullptr) ? g_utf8_substring(text, 0, kLongestTagText)
                                                                 : g_strndup(text, kLongestTagText));
    gst_tag_list_add_value(static_cast<GstTagList*>(into), GST_TAG_MERGE_APPEND, tag, &cut);
    g_value_unset(&cut);
  }
}

void findLongText(const GstTagList* list, const gchar* tag, gpointer found) {
  for (guint i = 0, n = gst_tag_list_get_tag_size(list, tag); i < n; ++i)
    if (isLongText(gst_tag_list_get_value_index(list, tag, i))) *static_cast<bool*>(found) = true;
}

// On a sink's pad: a tag event with an oversized text goes on with the text cut.
GstPadProbeReturn CutLongTags(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_TAG) return GST_PAD_PROBE_OK;
  GstTagList* tags = nullptr;
  gst_event_parse_tag(event, &tags);
  bool found = false;
  gst_tag_list_foreach(tags, &findLongText, &found);
  if (!found) return GST_PAD_PROBE_OK;
  GstTagList* cut = gst_tag_list_new_empty();
  gst_tag_list_set_scope(cut, gst_tag_list_get_scope(tags));
  gst_tag_list_foreach(tags, &addCutValues, cut);
  GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_tag(cut);  // takes `cut`
  gst_event_unref(event);
  return GST_PAD_PROBE_OK;
}

}  // namespace

void GstPlayer::ElementUnref::operator()(GstElement* element) const { gst_object_unref(element); }

void GstPlayer::InitGStreamer() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    HeldFileSource::Register();
    // Before the registry is restricted: every other source of http addresses leaves it, so
    // that neither libsoup nor gio's TLS is ever loaded (libsoup 3 crashed the program on
    // quick song changes).
    if (!HttpSource::Register()) qCWarning(lcPlayer) << "cannot register the HTTP source; web songs cannot play";
    GstPlayerPlugins::Restrict();
  });
}

GstPlayer::GstPlayer(QObject* parent, std::chrono::milliseconds openBound) : MediaPlayer(parent) {
  // Bus messages come through GLib's default main context; without a GLib-based Qt event
  // loop (QT_NO_GLIB) they would never arrive and no song would ever end.
  if (auto* dispatcher = QAbstractEventDispatcher::instance();
      dispatcher != nullptr && !dispatcher->inherits("QEventDispatcherGlib"))
    throw std::runtime_error("The media player needs Qt's GLib event loop (unset QT_NO_GLIB).");

  openTimer_ = new QTimer(this);
  openTimer_->setSingleShot(true);
  openTimer_->setInterval(openBound);
  settleTimer_ = new QTimer(this);
  settleTimer_->setInterval(kSettleCheck);
  connect(settleTimer_, &QTimer::timeout, this, &GstPlayer::CheckDurationSettled);
  connect(openTimer_, &QTimer::timeout, this, &GstPlayer::HandleOpenBound);
  handOverTimer_ = new QTimer(this);
  handOverTimer_->setSingleShot(true);
  handOverTimer_->setInterval(openBound);
  connect(handOverTimer_, &QTimer::timeout, this, &GstPlayer::HandleHandOverBound);
  fadeTimer_ = new QTimer(this);
  fadeTimer_->setInterval(Crossfade::kStepMs);
  connect(fadeTimer_, &QTimer::timeout, this, &GstPlayer::StepFade);
  // GStreamer and the pipeline wait for the first address: the window that holds the player
  // is built and shown without them.
}

GstElement* GstPlayer::Pipeline() {
  if (pipeline_) return pipeline_.get();
  InitGStreamer();
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (playbin == nullptr) throw std::runtime_error("GStreamer's playbin is not available.");
  pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(playbin)));

  guint flags = 0;
  g_object_get(pipeline_.get(), "flags", &flags, nullptr);
  flags &= ~(kPlayVideo | kPlayText | kPlayVis);
  flags |= kPlayAudio | kPlaySoftVolume;
  g_object_set(pipeline_.get(), "flags", flags, nullptr);
  g_signal_connect(pipeline_.get(), "deep-element-added", G_CALLBACK(&tuneAudioSink), nullptr);

  g_signal_connect(pipeline_.get(), "element-setup", G_CALLBACK(&GstPlayer::OnElementSetup), this);
  g_signal_connect(pipeline_.get(), "about-to-finish", G_CALLBACK(&GstPlayer::OnAboutToFinish), this);

  BusPtr bus(gst_element_get_bus(pipeline_.get()));
  busWatch_ = gst_bus_add_watch(bus.get(), &GstPlayer::OnBusMessage, this);

  ApplyToPipeline();
  return pipeline_.get();
}

GstPlayer::~GstPlayer() {
  DropFading();
  if (!pipeline_) return;
  TakeDown(pipeline_.get());
  g_signal_handlers_disconnect_by_data(pipeline_.get(), this);
  RemoveBusWatch();
}

void GstPlayer::RemoveBusWatch() {
  if (busWatch_ == 0 || !pipeline_) return;
  BusPtr bus(gst_element_get_bus(pipeline_.get()));
  gst_bus_remove_watch(bus.get());
  busWatch_ = 0;
}

bool GstPlayer::IsPlayableAddress(const std::string& url) {
  const QUrl parsed = toQUrl(url);
  const QString scheme = parsed.scheme();
  return parsed.isValid() && !parsed.host().isEmpty() &&
         (scheme.compare(u"http", Qt::CaseInsensitive) == 0 ||
          scheme.compare(u"https", Qt::CaseInsensitive) == 0);
}

void GstPlayer::setLocalFile(const std::string& path) {
  ShutDown();
  fadeInMs_ = 0;
  errorRaised_ = false;
  local_ = false;
  localPath_.clear();
  if (path.empty()) {  // as an empty address: nothing to play, and no error
    url_.clear();
    SetState(Ready);
    return;
  }
  // The URI is made from the path's bytes, so that a name in any encoding is named as it is
  // on disk.
  GError* rawError = nullptr;
  CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, &rawError));
  ErrorPtr error(rawError);
  url_ = uri != nullptr ? std::string(uri.get()) : path;
  if (uri == nullptr) {
    Fail(QStringLiteral("not an absolute path"));
    return;
  }
  // Only a regular file; the check that counts is made on the descriptor at each opening.
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) {
    Fail(QStringLiteral("not a regular file"));
    return;
  }
  local_ = true;
  localPath_ = path;
  qCDebug(lcPlayer) << "opening" << Redacted(QString::fromStdString(url_));
  if (settings_.autoStart)
    Start();
  else
    SetState(Ready);
}

bool GstPlayer::HasOpenableAddress() const { return local_ || IsPlayableAddress(url_); }

void GstPlayer::setURL(const std::string& url) {
  ShutDown();
  fadeInMs_ = 0;
  url_ = url;
  local_ = false;
  localSource_ = false;
  errorRaised_ = false;
  if (url.empty()) {
    SetState(Ready);
    return;
  }
  if (!IsPlayableAddress(url)) {
    Fail(QStringLiteral("not an http or https address"));  // never reaches the pipeline
    return;
  }
  qCDebug(lcPlayer) << "opening" << Redacted(QString::fromStdString(url));
  g_object_set(Pipeline(), "uri", toQUrl(url).toEncoded().constData(), nullptr);
  if (settings_.autoStart)
    Start();
  else
    SetState(Ready);
}

void GstPlayer::stop() {
  if (!HasOpenableAddress()) return;  // nothing opened, nothing to stop
  ShutDown();
  SetState(Stopped);
}

void GstPlayer::play() {
  if (!HasOpenableAddress()) return;
  if (goal_ == Goal::Paused) {
    goal_ = Goal::Playing;
    if (fading_) {
      gst_element_set_state(fading_->pipeline.get(), GST_STATE_PLAYING);
      fadeStretch_.start();
    }
    UpdateFadeTimer();
    Steer();
    if (state_ == Paused) SetState(buffering_ ? Buffering : Transitioning);
    return;
  }
  if (goal_ == Goal::Playing) return;  // already opening or playing
  // A failed address stays failed until it is set again or stopped, so that one failure
  // raises one error.
  if (errorRaised_) return;
  Start();
}

void GstPlayer::pause() {
  if (goal_ != Goal::Playing) return;
  goal_ = Goal::Paused;
  if (fading_) {
    // The song fading out waits with the one fading in, and so does the fade.
    gst_element_set_state(fading_->pipeline.get(), GST_STATE_PAUSED);
    if (fadeStretch_.isValid()) fadeDoneMs_ += fadeStretch_.elapsed();
    fadeStretch_.invalidate();
  }
  UpdateFadeTimer();
  Steer();
  if (goal_ == Goal::Paused) SetState(Paused);
}

void GstPlayer::setVolume(int volume) {
  volume_ = std::clamp(volume, 0, 100);
  if (filter_) filter_->SetVolume(volume_ / 100.0);
  if (fading_) fading_->filter->SetVolume(volume_ / 100.0);
}

QByteArray GstPlayer::controlData() const {
  ControlData current = settings_;
  current.URL = url_.empty() ? ControlData::Text{} : QString::fromStdString(url_).toStdU16String();
  current.volume = volume_;
  return current.Serialize();
}

void GstPlayer::setControlData(const QByteArray& data) {
  settings_ = ControlData::Parse(data);
  ApplySettings();
}

void GstPlayer::ApplySettings() {
  volume_ = std::clamp(settings_.volume, 0, 100);
  ApplyToPipeline();
}

void GstPlayer::ApplyToPipeline() {
  if (!pipeline_) return;  // applied when the pipeline is made
  if (!filter_) InstallFilter();  // the pipeline is new, and stopped
  ConfigureFilter();
  // A filter made anew only at an opening: the next song is opened, not followed.
  if (!filter_->Fits(audio_, settings_.balance)) clearNext();
}

void GstPlayer::InstallFilter() {
  if (filter_ && filter_->Fits(audio_, settings_.balance)) return;
  filter_ = std::make_unique<AudioFilter>(audio_, settings_.balance);
  g_object_set(pipeline_.get(), "audio-filter", filter_->Element(), "audio-sink", filter_->Output(), nullptr);
  ConfigureFilter();
}

void GstPlayer::ConfigureFilter() {
  filter_->Apply(audio_);
  filter_->SetVolume(volume_ / 100.0);
  filter_->SetMute(settings_.mute);
}

void GstPlayer::setAudioSettings(const AudioSettings& settings) {
  audio_ = settings;
  ApplyToPipeline();
  UpdateFadeTimer();
}

void GstPlayer::setSongGain(const SongGain& gain) { songGain_ = gain; }

bool GstPlayer::setNext(const std::string& media, bool local, const SongGain& gain) {
  clearNext();
  // A song played more than once restarts at its end rather than going on; settings that
  // call for another audio filter take effect at the next opening, so the song ends first.
  if (!pipeline_ || goal_ == Goal::Stopped || errorRaised_ || std::max(1, settings_.playCount) > 1 || !filter_ ||
      !filter_->Fits(audio_, settings_.balance))
    return false;
  NextSong next;
  next.local = local;
  next.gain = gain;
  next.opening = opening_;
  if (local) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(media, ignored)) return false;
    GError* rawError = nullptr;
    CharPtr uri(g_filename_to_uri(media.c_str(), nullptr, &rawError));
    ErrorPtr error(rawError);
    if (uri == nullptr) return false;
    next.path = media;  // opened when it is handed over
    next.address = uri.get();
  } else {
    if (!IsPlayableAddress(media)) return false;
    next.uri = toQUrl(media).toEncoded().toStdString();
    next.address = media;
  }
  qCDebug(lcPlayer) << "next" << Redacted(QString::fromStdString(next.address));
  {
    std::lock_guard lock(nextMutex_);
    next_ = std::move(next);
  }
  UpdateFadeTimer();
  return true;
}

void GstPlayer::clearNext() {
  {
    std::lock_guard lock(nextMutex_);
    next_.reset();
  }
  UpdateFadeTimer();
}

bool GstPlayer::fadeToNext() {
  if (audio_.crossfadeMs <= 0 || state_ != Playing) return false;
  const qint64 at = position();
  if (at < 0) return false;
  return BeginFade(at, Crossfade::SkipLengthMs(audio_.crossfadeMs), false);
}

bool GstPlayer::BeginFade(qint64 outFromMs, qint64 lengthMs, bool announce) {
  std::optional<NextSong> next;
  {
    std::lock_guard lock(nextMutex_);
    if (next_ && next_->opening == opening_) next = std::exchange(next_, std::nullopt);
  }
  if (!next || !pipeline_) return false;
  // A local song is opened before the current one is let go: one that cannot be is skipped,
  // and the current song plays on to its end.
  std::optional<HeldFileSource::Opened> opened;
  if (next->local) {
    QString why;
    opened = HeldFileSource::Open(next->path, &why);
    if (!opened) {
      qCWarning(lcPlayer).noquote() << "cannot play" << Redacted(QString::fromStdString(next->address)) + ":" << why;
      UpdateFadeTimer();
      return false;
    }
  }
  const qint64 endedMs = durationMs_;
  const qint64 heardMs = position();
  // The song that ends plays on out of sight: nothing it says from now on is the player's.
  auto leaving = std::make_unique<Fading>();
  g_signal_handlers_disconnect_by_data(pipeline_.get(), this);
  RemoveBusWatch();
  leaving->pipeline = std::move(pipeline_);
  leaving->filter = std::move(filter_);
  // Heard from outFromMs of its stream on, wherever its decoding is now.
  leaving->filter->SetFades(fadeInMs_, outFromMs, outFromMs + lengthMs);
  ShutDown();  // the player's opening ends (and a fade still under way with it)
  fading_ = std::move(leaving);
  // Kept until the fade has been heard to its end.
  fadeLengthMs_ = std::max<qint64>(outFromMs + lengthMs - std::max<qint64>(heardMs, 0), 0) + kFadeOutMarginMs;
  fadeDoneMs_ = 0;
  fadeStretch_.start();
  fadeInMs_ = lengthMs;
  qCDebug(lcPlayer) << "fading out from" << outFromMs << "ms (heard at" << heardMs << "ms) over" << lengthMs
                    << "ms into" << Redacted(QString::fromStdString(next->address));
  url_ = next->address;
  local_ = next->local;
  localPath_ = next->path;
  localSource_ = next->local;
  errorRaised_ = false;
  songGain_ = next->gain;
  // A new playbin and filter, which fades in from its first sample; a local song is opened
  // by Start().
  if (!local_) g_object_set(Pipeline(), "uri", next->uri.c_str(), nullptr);
  ApplyFades();
  Start(std::move(opened));
  UpdateFadeTimer();
  if (announce) emit OnNextStarted(this, endedMs);
  return true;
}

void GstPlayer::StepFade() {
  if (fading_) {
    const qint64 done = fadeDoneMs_ + (fadeStretch_.isValid() ? fadeStretch_.elapsed() : 0);
    if (done >= fadeLengthMs_) DropFading();
  }
  // The natural end's fade starts once what is left of the song is the fade's length; the
  // song fading out is set to fade in its stream already (ApplyFades), and the next one is
  // started a little ahead, by the time it takes to be heard.
  const qint64 measured = fading_ ? -1 : FadeEndMs();  // measured from early on
  const qint64 end = fadeAtEnd_ ? measured : -1;
  const qint64 length = Crossfade::NaturalLengthMs(audio_.crossfadeMs, end);
  int interval = Crossfade::kStepMs;
  if (!fading_ && fadeAtEnd_ && length > 0 && state_ == Playing) {
    if (std::abs(end - appliedEndMs_) > 5 * Crossfade::kStepMs) ApplyFades();  // the end measured anew
    const qint64 at = position();
    const qint64 startAt = end - length - kFadeInLeadMs;
    if (at >= 0 && at >= startAt)
      BeginFade(end - length, length, true);
    else if (at >= 0 && startAt - at > 2 * kFarCheckMs)
      interval = kFarCheckMs;  // far from it: fewer wake-ups
  }
  fadeTimer_->setInterval(interval);
  UpdateFadeTimer();
}

void GstPlayer::ApplyFades() {
  if (!filter_) return;
  const qint64 end = fadeAtEnd_ ? FadeEndMs() : -1;
  const qint64 length = Crossfade::NaturalLengthMs(audio_.crossfadeMs, end);
  appliedEndMs_ = length > 0 ? end : -1;
  if (length > 0)
    filter_->SetFades(fadeInMs_, end - length, end);
  else
    filter_->SetFades(fadeInMs_, -1, -1);
}

qint64 GstPlayer::DecodedMs() const {
  if (!filter_) return -1;
  GstPad* pad = gst_element_get_static_pad(filter_->Element(), "sink");
  if (pad == nullptr) return -1;
  gint64 at = -1;
  const bool known = gst_pad_peer_query_position(pad, GST_FORMAT_TIME, &at);
  gst_object_unref(pad);
  return known && at >= 0 ? at / GST_MSECOND : -1;
}

qint64 GstPlayer::FadeEndMs() {
  // A stream's bytes are not counted here, nor those of a file its parser pulls at will: its
  // end is the length it claims.
  if (!local_ || !file_ || !file_->pushed) return durationMs_;
  const qint64 decoded = DecodedMs();
  const qint64 read = file_->readTo.load();
  if (decoded <= 0 || read <= 0) return -1;
  if (measured_ != file_) {  // measured from here on, past the headers and what they hold
    measured_ = file_;
    measuredFromMs_ = decoded;
    measuredFromBytes_ = read;
  }
  if (durationMs_ <= 0) return -1;
  return Crossfade::MeasuredEndMs(durationMs_, measuredFromMs_, measuredFromBytes_, decoded, read,
                                  file_->StreamBytes());
}

void GstPlayer::UpdateFadeTimer() {
  if (fadeTimer_ == nullptr) return;
  bool nextGiven = false;
  {
    std::lock_guard lock(nextMutex_);
    nextGiven = next_.has_value();
  }
  const bool fadeAhead = nextGiven && audio_.crossfadeMs > 0;
  fadeAtEnd_ = fadeAhead && Crossfade::NaturalLengthMs(audio_.crossfadeMs, durationMs_) > 0;
  ApplyFades();
  const bool run = goal_ == Goal::Playing && (fading_ != nullptr || fadeAhead);
  if (run && !fadeTimer_->isActive())
    fadeTimer_->start(Crossfade::kStepMs);
  else if (!run)
    fadeTimer_->stop();
}

void GstPlayer::DropFading() {
  if (!fading_) return;
  qCDebug(lcPlayer) << "the song before faded out";
  // Stopped first: its filter goes only once no streaming thread runs through it.
  TakeDown(fading_->pipeline.get());
  fading_.reset();
  fadeStretch_.invalidate();
}

void GstPlayer::OnAboutToFinish(GstElement* playbin, void* self) {
  auto* player = static_cast<GstPlayer*>(self);
  std::lock_guard lock(player->nextMutex_);
  if (!player->next_) return;  // the song ends with its end of stream
  if (player->fadeAtEnd_) {
    // A fade takes the next song before the end, unless the stream ends well before the fade
    // was placed (a header claiming more than the stream holds): the GUI thread looks.
    const quint64 opening = player->next_->opening;
    QMetaObject::invokeMethod(
        player,
        [player, opening] {
          if (opening == player->opening_) player->HandleRanOut();
        },
        Qt::QueuedConnection);
    return;
  }
  std::string uri = player->next_->uri;
  if (player->next_->local) {
    QString why;
    auto opened = HeldFileSource::Open(player->next_->path, &why);
    if (!opened) {
      // Ends with its end of stream; the song that was to follow is skipped.
      qCWarning(lcPlayer).noquote() << "cannot play" << Redacted(QString::fromStdString(player->next_->address)) + ":"
                                    << why;
      player->next_.reset();
      return;
    }
    uri = opened->uri;
    player->next_->file = std::move(opened->file);
  }
  player->localSource_ = player->next_->local;
  g_object_set(playbin, "uri", uri.c_str(), nullptr);
  // The filter is replaced only while the pipeline is stopped, never while this runs.
  if (player->filter_) player->filter_->QueueSongGain(player->next_->gain);
  // The open bound of the song handed over runs from now, on the GUI thread.
  const quint64 opening = player->next_->opening;
  QMetaObject::invokeMethod(
      player,
      [player, opening] {
        if (opening == player->opening_) player->handOverTimer_->start();
      },
      Qt::QueuedConnection);
  player->handedOver_ = std::exchange(player->next_, std::nullopt);
}

void GstPlayer::HandleRanOut() {
  if (fading_ || state_ != Playing) return;
  // Everything has been decoded: what is decoded is where the song really ends.
  const qint64 heard = position();
  const qint64 decoded = DecodedMs();
  const qint64 end = FadeEndMs();
  if (heard < 0 || decoded < heard || (end > 0 && end - decoded <= Crossfade::kLengthToleranceMs)) return;
  const qint64 length = std::min(Crossfade::NaturalLengthMs(audio_.crossfadeMs, decoded), decoded - heard);
  qCDebug(lcPlayer) << "the song ran out at" << decoded << "ms, before its fade at" << end << "ms";
  BeginFade(decoded - length, length, true);
}

void GstPlayer::HandleHandOverBound() {
  {
    std::lock_guard lock(nextMutex_);
    if (!handedOver_) return;
    url_ = handedOver_->address;  // the song that failed is named
    local_ = handedOver_->local;
  }
  Fail(QStringLiteral("the next song was not playing %1 s after the one before ran out")
           .arg(static_cast<double>(handOverTimer_->interval()) / 1000.0));
}

void GstPlayer::HandleStreamStart() {
  if (++streamsStarted_ == 1) return;  // the opening's own song
  std::optional<NextSong> next;
  {
    std::lock_guard lock(nextMutex_);
    next = std::exchange(handedOver_, std::nullopt);
  }
  if (!next) return;
  handOverTimer_->stop();
  const qint64 endedMs = durationMs_;
  qCDebug(lcPlayer) << "went on to" << Redacted(QString::fromStdString(next->address));
  url_ = next->address;
  local_ = next->local;
  localPath_ = next->path;
  file_ = next->file;
  songGain_ = next->gain;
  fadeInMs_ = 0;  // it followed at once
  // What is still queued of the song that ended (warnings) is dropped.
  ++opening_;
  durationMs_ = -1;
  estimateMs_ = -1;
  settleTimer_->stop();
  heldWarnings_.clear();
  playsLeft_ = std::max(1, settings_.playCount);
  HandleDurationChanged();
  sinceHandOver_.start();
  emit OnNextStarted(this, endedMs);
}

void GstPlayer::Start(std::optional<HeldFileSource::Opened> opened) {
  errorRaised_ = false;
  buffering_ = false;
  live_ = false;
  rateApplied_ = false;
  playsLeft_ = std::max(1, settings_.playCount);
  durationMs_ = -1;
  estimateMs_ = -1;
  GstElement* element = Pipeline();
  if (local_) {
    // Opened anew at every opening, and checked on the descriptor itself: the name may have
    // become a FIFO since the song was chosen, whose open would block for good.
    QString why;
    if (!opened) opened = HeldFileSource::Open(localPath_, &why);
    if (!opened) {
      Fail(why);
      return;
    }
    file_ = std::move(opened->file);
    localSource_ = true;
    g_object_set(element, "uri", opened->uri.c_str(), nullptr);
  }
  InstallFilter();
  filter_->SetSongGain(songGain_);
  SetState(Transitioning);
  goal_ = Goal::Playing;
  openTimer_->start();
  Steer();
}

void GstPlayer::Steer() {
  if (goal_ == Goal::Stopped) return;
  // Paused while it fills its buffer, whatever the goal.
  const GstState wanted = goal_ == Goal::Playing && !buffering_ ? GST_STATE_PLAYING : GST_STATE_PAUSED;
  GstElement* element = Pipeline();
  GstState current = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  // A change under way from PAUSED on is let finish first: the pipeline takes a request
  // made between prerolling and going on to PLAYING and may never carry it out, staying
  // PAUSED with PLAYING pending and silent for good. Its next settled state brings the
  // player back here. While it prerolls from READY, a request only changes where the
  // preroll ends, so a pause during an opening holds at once.
  if (gst_element_get_state(element, &current, &pending, 0) == GST_STATE_CHANGE_ASYNC &&
      current >= GST_STATE_PAUSED) {
    qCDebug(lcPlayer) << "waiting for" << gst_element_state_get_name(pending) << "before"
                      << gst_element_state_get_name(wanted);
    return;
  }
  if (current == wanted) return;
  const GstStateChangeReturn result = gst_element_set_state(element, wanted);
  if (result == GST_STATE_CHANGE_NO_PREROLL) live_ = true;
  if (result == GST_STATE_CHANGE_FAILURE) Fail(QStringLiteral("the pipeline refused to change its state"));
}

void GstPlayer::ShutDown() {
  if (pipeline_) {
    TakeDown(pipeline_.get());
    // Once the pipeline is down no streaming thread posts any more; what is still queued
    // belongs to the address being left.
    BusPtr bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_set_flushing(bus.get(), TRUE);
    gst_bus_set_flushing(bus.get(), FALSE);
  }
  goal_ = Goal::Stopped;
  buffering_ = false;
  durationMs_ = -1;
  estimateMs_ = -1;
  if (settleTimer_ != nullptr) settleTimer_->stop();
  played_ = false;
  heldWarnings_.clear();
  if (openTimer_ != nullptr) openTimer_->stop();
  if (handOverTimer_ != nullptr) handOverTimer_->stop();
  ++opening_;
  streamsStarted_ = 0;
  sinceHandOver_.invalidate();
  file_.reset();
  measured_.reset();
  DropFading();
  {
    // No streaming thread runs any more: nothing is handed over now.
    std::lock_guard lock(nextMutex_);
    next_.reset();
    handedOver_.reset();
  }
  UpdateFadeTimer();
}

void GstPlayer::Fail(const QString& reason) {
  // The window is told which address failed, not why; the log says why.
  if (errorRaised_) return;
  qCWarning(lcPlayer).noquote() << "cannot play" << Redacted(QString::fromStdString(url_)) + ":" << reason;
  ShutDown();
  errorRaised_ = true;
  SetState(Ready);
  const quint64 opening = opening_;
  QMetaObject::invokeMethod(
      this,
      [this, opening] {
        if (opening == opening_) emit OnMediaError(this, QString::fromStdString(url_));
      },
      Qt::QueuedConnection);
}

void GstPlayer::SetState(PlayState state) {
  if (state == Playing) {
    openTimer_->stop();
    played_ = true;
    for (const QString& text : std::exchange(heldWarnings_, {})) DeliverWarning(text);
  }
  if (state == state_) return;
  qCDebug(lcPlayer) << "state" << state_ << "->" << state;
  state_ = state;
  emit OnPlayStateChange(this, state);
}

int GstPlayer::OnBusMessage(GstBus* bus, GstMessage* message, void* self) {
  const QPointer<GstPlayer> player(static_cast<GstPlayer*>(self));
  const unsigned watch = player->busWatch_;
  player->HandleMessage(message);
  // GLib hands the watch one message per turn of the event loop, and a song's start posts a
  // state change for every element: what is already waiting is handled now, a bounded
  // number at a time, so that the state the pipeline has reached is not seen late.
  // A fade that began meanwhile took this bus away from the player: what is left on it is
  // the leaving song's.
  for (int i = 0; i < kMessagesPerTurn && player && player->busWatch_ == watch; ++i) {
    const MessagePtr next(gst_bus_pop(bus));
    if (!next) break;
    player->HandleMessage(next.get());
  }
  return TRUE;
}

void GstPlayer::HandleMessage(GstMessage* message) {
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: HandleError(message); break;
    case GST_MESSAGE_WARNING: HandleWarning(message); break;
    case GST_MESSAGE_EOS: HandleEndOfStream(); break;
    case GST_MESSAGE_BUFFERING: HandleBuffering(message); break;
    case GST_MESSAGE_CLOCK_LOST: HandleClockLost(); break;
    case GST_MESSAGE_STATE_CHANGED: HandleStateChanged(message); break;
    case GST_MESSAGE_ASYNC_DONE: HandleAsyncDone(); break;
    case GST_MESSAGE_DURATION_CHANGED: HandleDurationChanged(); break;
    case GST_MESSAGE_STREAM_START:
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_.get())) HandleStreamStart();
      break;
    default: break;
  }
}

void GstPlayer::OnElementSetup(GstElement* playbin, GstElement* element, void* self) {
  auto* player = static_cast<GstPlayer*>(self);
  GstElementFactory* factory = gst_element_get_factory(element);
  const std::string_view name = factory != nullptr ? GST_OBJECT_NAME(factory) : "";

  if (isSourceElement(element, factory)) {
    // The one source a song reads through is the one uridecodebin makes for its address;
    // any other (one that a demuxer makes for the addresses a playlist names) is kept from
    // starting, and the opening fails.
    GstObject* parent = GST_OBJECT_PARENT(element);
    if (GstPlayerPlugins::IsSongSource(name, player->localSource_) && madeBy(parent, "uridecodebin")) return;
    gst_element_set_locked_state(element, TRUE);
    ErrorPtr error(g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ,
                               "Refused a source of its own (%s) inside the song",
                               name.empty() ? GST_OBJECT_NAME(element) : name.data()));
    // Straight onto playbin's bus: a demuxer keeps the errors of its own sources to itself
    // and tries again.
    BusPtr bus(gst_element_get_bus(playbin));
    gst_bus_post(bus.get(), gst_message_new_error(GST_OBJECT(element), error.get(), nullptr));
    return;
  }

  if (GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK)) {
    if (GstPad* pad = gst_element_get_static_pad(element, "sink"); pad != nullptr) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &CutLongTags, nullptr, nullptr);
      gst_object_unref(pad);
    }
  }

  if (name == "pulsesink") {
    StructurePtr properties(gst_structure_new("props", "media.role", G_TYPE_STRING, "music",
                                              "application.name", G_TYPE_STRING, kApplicationName,
                                              "application.icon_name", G_TYPE_STRING, kIconName,
                                              nullptr));
    g_object_set(element, "stream-properties", properties.get(), nullptr);
    if (GstPad* pad = gst_element_get_static_pad(element, "sink"); pad != nullptr) {
      gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, &AnswerCapsWhileTakenDown, nullptr, nullptr);
      gst_object_unref(pad);
    }
  }
}

void GstPlayer::HandleError(GstMessage* message) {
  // One failure posts several errors (a 404: not found, internal data stream error, not
  // enough data); the first one ends the opening and the rest are ignored.
  if (errorRaised_) return;
  GError* raw = nullptr;
  gchar* rawDebug = nullptr;
  gst_message_parse_error(message, &raw, &rawDebug);
  ErrorPtr error(raw);
  CharPtr debug(rawDebug);
  {
    // Once the song has run out and the next one is on its way, a failure is the next one's.
    std::lock_guard lock(nextMutex_);
    if (handedOver_) {
      url_ = handedOver_->address;
      local_ = handedOver_->local;
    }
  }
  Fail(describe(error.get(), debug.get()));
}

void GstPlayer::HandleWarning(GstMessage* message) {
  GError* raw = nullptr;
  gchar* rawDebug = nullptr;
  gst_message_parse_warning(message, &raw, &rawDebug);
  ErrorPtr warning(raw);
  CharPtr debug(rawDebug);
  qCWarning(lcPlayer).noquote() << "warning while playing" << Redacted(QString::fromStdString(url_)) + ":"
                                << describe(warning.get(), debug.get());
  const QString text = Redacted(shortened(QString::fromUtf8(warning ? warning->message : "")));
  // A warning while the song opens waits until it plays: one that fails says why in its
  // error ("no decoder for application/x-hls" comes just before "missing a plug-in").
  if (played_)
    DeliverWarning(text);
  else
    heldWarnings_.push_back(text);
}

void GstPlayer::DeliverWarning(const QString& text) {
  // Queued: the window may open a dialog for it, and while the bus callback runs GLib
  // dispatches no further bus message (no song end, no error).
  const quint64 opening = opening_;
  QMetaObject::invokeMethod(
      this,
      [this, opening, text] {
        if (opening == opening_) emit OnWarning(this, 0, 0, text);
      },
      Qt::QueuedConnection);
}

void GstPlayer::HandleEndOfStream() {
  const int left = playsLeft_ - 1;
  ShutDown();
  if (left > 0) {
    Start();
    playsLeft_ = left;
    return;
  }
  SetState(Stopped);
}

void GstPlayer::HandleBuffering(GstMessage* message) {
  if (live_) return;
  gint percent = 0;
  gst_message_parse_buffering(message, &percent);
  if (percent < 100) {
    if (buffering_) return;
    qCDebug(lcPlayer) << "buffering" << percent << "%";
    buffering_ = true;
    Steer();
    if (goal_ == Goal::Playing) SetState(Buffering);
  } else if (buffering_) {
    qCDebug(lcPlayer) << "buffered";
    buffering_ = false;
    Steer();
  }
}

void GstPlayer::HandleClockLost() {
  if (goal_ != Goal::Playing || buffering_) return;
  // PAUSED and back to PLAYING picks a new clock; the way back waits until PAUSED is
  // reached.
  gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
  Steer();
}

void GstPlayer::HandleStateChanged(GstMessage* message) {
  if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline_.get())) return;
  GstState oldState, newState, pending;
  gst_message_parse_state_changed(message, &oldState, &newState, &pending);
  if (pending == GST_STATE_VOID_PENDING) Steer();
  if (newState == GST_STATE_PLAYING && goal_ == Goal::Playing && !buffering_)
    SetState(Playing);
  else if (newState == GST_STATE_PAUSED && goal_ == Goal::Paused)
    SetState(Paused);
}

void GstPlayer::HandleAsyncDone() {
  // Prerolled: a demuxer that reads the length from the container (Ogg) knows it now.
  HandleDurationChanged();
  // A stored rate other than 1.0 takes effect once the address has prerolled.
  const double rate = settings_.rate;
  if (rateApplied_ || rate <= 0.0 || rate == 1.0) return;
  rateApplied_ = true;
  gint64 position = 0;
  if (!gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position)) position = 0;
  gst_element_seek(pipeline_.get(), rate, GST_FORMAT_TIME,
                   static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                   GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

qint64 GstPlayer::QueryDuration() const {
  gint64 duration = 0;
  if (!pipeline_ || !gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &duration) || duration <= 0) return -1;
  return duration / GST_MSECOND;
}

void GstPlayer::HandleDurationChanged() {
  // A parser's first figures are estimates from the few frames it has read (an MP3 without
  // a seek table gave 2.5 s for 30 s): the length counts once two readings a second apart
  // agree.
  if (durationMs_ >= 0) return;
  const qint64 ms = QueryDuration();
  if (ms < 0) return;
  estimateMs_ = ms;
  if (!settleTimer_->isActive()) settleTimer_->start();
}

void GstPlayer::CheckDurationSettled() {
  const qint64 ms = QueryDuration();
  if (ms < 0) return;
  const bool agrees = estimateMs_ > 0 && std::abs(ms - estimateMs_) * 100 <= estimateMs_;
  estimateMs_ = ms;
  if (!agrees) return;
  settleTimer_->stop();
  durationMs_ = ms;
  UpdateFadeTimer();
  emit OnDurationChange(this);
}

void GstPlayer::HandleOpenBound() {
  if (goal_ != Goal::Playing || state_ == Playing) return;
  Fail(QStringLiteral("not playing %1 s after it was opened")
           .arg(static_cast<double>(openTimer_->interval()) / 1000.0));
}

qint64 GstPlayer::position() const {
  if (state_ != Playing && state_ != Paused && state_ != Buffering) return -1;
  gint64 position = 0;
  if (!pipeline_ || !gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &position) || position < 0)
    return -1;
  const qint64 ms = position / GST_MSECOND;
  if (sinceHandOver_.isValid()) {
    // Right after a hand-over the answer may still be the ended song's end. The new song
    // has played no longer than the time since it began (the sink's own delay aside).
    constexpr qint64 kSettleMs = 1000;
    constexpr qint64 kSlackMs = 250;
    const qint64 since = sinceHandOver_.elapsed();
    const qint64 reached = static_cast<qint64>(static_cast<double>(since) * std::max(settings_.rate, 1.0));
    if (since < kSettleMs && ms > reached + kSlackMs) return reached;
  }
  return ms;
}

bool GstPlayer::canSeek() const {
  // A fade runs two songs by their stream times; moving one of them would tear the pair.
  if (!pipeline_ || fading_ || (state_ != Playing && state_ != Paused) || durationMs_ <= 0) return false;
  const QueryPtr query(gst_query_new_seeking(GST_FORMAT_TIME));
  gboolean seekable = FALSE;
  if (gst_element_query(pipeline_.get(), query.get()))
    gst_query_parse_seeking(query.get(), nullptr, &seekable, nullptr, nullptr);
  return seekable != FALSE;
}

bool GstPlayer::seek(qint64 ms) {
  if (!canSeek()) return false;
  const qint64 to = std::clamp<qint64>(ms, 0, std::max<qint64>(durationMs_ - 1, 0));
  const double rate = settings_.rate > 0.0 ? settings_.rate : 1.0;
  if (!gst_element_seek(pipeline_.get(), rate, GST_FORMAT_TIME,
                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                        GST_SEEK_TYPE_SET, to * GST_MSECOND, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE)) {
    qCWarning(lcPlayer) << "the song could not be moved to" << to << "ms: the pipeline refused the seek";
    return false;
  }
  // The position is the new place now, not what is left of a hand-over's old segment.
  sinceHandOver_.invalidate();
  UpdateFadeTimer();
  return true;
}

qint64 GstPlayer::duration() const {
  if (durationMs_ < 0) return -1;
  // A parser refines its estimate as it reads without posting every change.
  const qint64 queried = QueryDuration();
  const qint64 ms = queried > 0 ? queried : durationMs_;
  // Over HTTP, oggdemux can settle on a length far short of the song (2.5 s for 30 s):
  // a length that playback has already passed is no length at all.
  const qint64 at = position();
  if (at > ms + kPastTheEndMs) return -1;
  return ms;
}
