#include "GstPlayer.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QDir>
#include <QUrl>

#include <gst/gst.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace {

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
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using CharPtr = std::unique_ptr<gchar, GFree>;
using BusPtr = std::unique_ptr<GstBus, BusUnref>;

void initGStreamer() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

QUrl toQUrl(const std::string& url) { return QUrl(QString::fromUtf8(url), QUrl::TolerantMode); }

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
}

}  // namespace

void GstPlayer::ElementUnref::operator()(GstElement* element) const { gst_object_unref(element); }

GstPlayer::GstPlayer(QObject* parent) : MediaPlayer(parent) {
  // Bus messages come through GLib's default main context; without a GLib-based Qt event
  // loop (QT_NO_GLIB) they would never arrive and no song would ever end.
  if (auto* dispatcher = QAbstractEventDispatcher::instance();
      dispatcher != nullptr && !dispatcher->inherits("QEventDispatcherGlib"))
    throw std::runtime_error("The media player needs Qt's GLib event loop (unset QT_NO_GLIB).");

  initGStreamer();
  GstElement* playbin = gst_element_factory_make("playbin", nullptr);
  if (playbin == nullptr) throw std::runtime_error("GStreamer's playbin is not available.");
  pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(playbin)));

  guint flags = 0;
  g_object_get(pipeline_.get(), "flags", &flags, nullptr);
  flags &= ~(kPlayVideo | kPlayText | kPlayVis);
  flags |= kPlayAudio | kPlaySoftVolume;
  g_object_set(pipeline_.get(), "flags", flags, nullptr);
  g_signal_connect(pipeline_.get(), "deep-element-added", G_CALLBACK(&tuneAudioSink), nullptr);

  BusPtr bus(gst_element_get_bus(pipeline_.get()));
  busWatch_ = gst_bus_add_watch(bus.get(), &GstPlayer::onBusMessage, this);

  applySettings();
}

GstPlayer::~GstPlayer() {
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  if (busWatch_ != 0) {
    BusPtr bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_remove_watch(bus.get());
  }
}

bool GstPlayer::isPlayableAddress(const std::string& url) {
  const QUrl parsed = toQUrl(url);
  const QString scheme = parsed.scheme();
  return parsed.isValid() && !parsed.host().isEmpty() &&
         (scheme.compare(u"http", Qt::CaseInsensitive) == 0 ||
          scheme.compare(u"https", Qt::CaseInsensitive) == 0);
}

void GstPlayer::setLocalFile(const std::string& path) {
  shutDown();
  errorRaised_ = false;
  const QString file = QString::fromStdString(path);
  if (file.isEmpty() || !QDir::isAbsolutePath(file)) {
    url_ = path;
    local_ = false;
    fail();
    return;
  }
  url_ = QUrl::fromLocalFile(file).toEncoded().toStdString();
  local_ = true;
  g_object_set(pipeline_.get(), "uri", url_.c_str(), nullptr);
  if (settings_.autoStart)
    start();
  else
    setState(Ready);
}

bool GstPlayer::hasOpenableAddress() const { return local_ || isPlayableAddress(url_); }

void GstPlayer::setURL(const std::string& url) {
  shutDown();
  url_ = url;
  local_ = false;
  errorRaised_ = false;
  if (url.empty()) {
    setState(Ready);
    return;
  }
  if (!isPlayableAddress(url)) {
    fail();  // only http and https addresses reach the pipeline
    return;
  }
  g_object_set(pipeline_.get(), "uri", toQUrl(url).toEncoded().constData(), nullptr);
  if (settings_.autoStart)
    start();
  else
    setState(Ready);
}

void GstPlayer::stop() {
  if (!hasOpenableAddress()) return;  // nothing opened, nothing to stop
  shutDown();
  setState(Stopped);
}

void GstPlayer::play() {
  if (!hasOpenableAddress()) return;
  if (goal_ == Goal::Paused) {
    goal_ = Goal::Playing;
    if (!buffering_) requestState(Goal::Playing);
    if (state_ == Paused) setState(buffering_ ? Buffering : Transitioning);
    return;
  }
  if (goal_ == Goal::Playing) return;  // already opening or playing
  // A failed address stays failed until it is set again or stopped, so that one failure
  // raises one error.
  if (errorRaised_) return;
  start();
}

void GstPlayer::pause() {
  if (goal_ != Goal::Playing) return;
  goal_ = Goal::Paused;
  requestState(Goal::Paused);
  if (goal_ == Goal::Paused) setState(Paused);
}

void GstPlayer::setVolume(int volume) {
  volume_ = std::clamp(volume, 0, 100);
  g_object_set(pipeline_.get(), "volume", volume_ / 100.0, nullptr);
}

QByteArray GstPlayer::controlData() const {
  ControlData current = settings_;
  current.URL = url_.empty() ? ControlData::Text{} : QString::fromStdString(url_).toStdU16String();
  current.volume = volume_;
  return current.serialize();
}

void GstPlayer::setControlData(const QByteArray& data) {
  settings_ = ControlData::parse(data);
  applySettings();
}

void GstPlayer::applySettings() {
  setVolume(settings_.volume);
  g_object_set(pipeline_.get(), "mute", settings_.mute ? TRUE : FALSE, nullptr);

  // The balance goes through an audio panorama filter, taken up at the next opening.
  ElementPtr panorama;
  if (settings_.balance != 0) {
    if (GstElement* element = gst_element_factory_make("audiopanorama", nullptr)) {
      panorama.reset(GST_ELEMENT(gst_object_ref_sink(element)));
      g_object_set(panorama.get(), "panorama",
                   static_cast<gfloat>(std::clamp(settings_.balance, -100, 100) / 100.0), nullptr);
    }
  }
  g_object_set(pipeline_.get(), "audio-filter", panorama.get(), nullptr);
}

void GstPlayer::start() {
  errorRaised_ = false;
  buffering_ = false;
  live_ = false;
  rateApplied_ = false;
  playsLeft_ = std::max(1, settings_.playCount);
  setState(Transitioning);
  goal_ = Goal::Playing;
  requestState(Goal::Playing);
}

void GstPlayer::requestState(Goal goal) {
  const GstState state = goal == Goal::Playing  ? GST_STATE_PLAYING
                         : goal == Goal::Paused ? GST_STATE_PAUSED
                                                : GST_STATE_NULL;
  const GstStateChangeReturn result = gst_element_set_state(pipeline_.get(), state);
  if (result == GST_STATE_CHANGE_NO_PREROLL) live_ = true;
  if (result == GST_STATE_CHANGE_FAILURE) fail();
}

void GstPlayer::shutDown() {
  gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
  // Once the pipeline is down no streaming thread posts any more; what is still queued
  // belongs to the address being left.
  BusPtr bus(gst_element_get_bus(pipeline_.get()));
  gst_bus_set_flushing(bus.get(), TRUE);
  gst_bus_set_flushing(bus.get(), FALSE);
  goal_ = Goal::Stopped;
  buffering_ = false;
  ++opening_;
}

void GstPlayer::fail() {
  // The window is told which address failed, not why, and nothing is shown or logged.
  if (errorRaised_) return;
  shutDown();
  errorRaised_ = true;
  setState(Ready);
  const quint64 opening = opening_;
  QMetaObject::invokeMethod(
      this,
      [this, opening] {
        if (opening == opening_) emit OnMediaError(this, QString::fromStdString(url_));
      },
      Qt::QueuedConnection);
}

void GstPlayer::setState(PlayState state) {
  if (state == state_) return;
  state_ = state;
  emit OnPlayStateChange(this, state);
}

int GstPlayer::onBusMessage(GstBus*, GstMessage* message, void* self) {
  auto* player = static_cast<GstPlayer*>(self);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: player->handleError(); break;
    case GST_MESSAGE_WARNING: player->handleWarning(message); break;
    case GST_MESSAGE_EOS: player->handleEndOfStream(); break;
    case GST_MESSAGE_BUFFERING: player->handleBuffering(message); break;
    case GST_MESSAGE_CLOCK_LOST: player->handleClockLost(); break;
    case GST_MESSAGE_STATE_CHANGED: player->handleStateChanged(message); break;
    case GST_MESSAGE_ASYNC_DONE: player->handleAsyncDone(); break;
    default: break;
  }
  return TRUE;
}

void GstPlayer::handleError() {
  // One failure posts several errors (a 404: not found, internal data stream error, not
  // enough data); the first one ends the opening and the rest are ignored.
  fail();
}

void GstPlayer::handleWarning(GstMessage* message) {
  GError* raw = nullptr;
  gchar* rawDebug = nullptr;
  gst_message_parse_warning(message, &raw, &rawDebug);
  ErrorPtr warning(raw);
  CharPtr debug(rawDebug);
  emit OnWarning(this, 0, 0, QString::fromUtf8(warning ? warning->message : ""));
}

void GstPlayer::handleEndOfStream() {
  const int left = playsLeft_ - 1;
  shutDown();
  if (left > 0) {
    start();
    playsLeft_ = left;
    return;
  }
  setState(Stopped);
}

void GstPlayer::handleBuffering(GstMessage* message) {
  if (live_) return;
  gint percent = 0;
  gst_message_parse_buffering(message, &percent);
  if (percent < 100) {
    if (!buffering_ && goal_ == Goal::Playing) {
      gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
      setState(Buffering);
    }
    buffering_ = true;
  } else if (buffering_) {
    buffering_ = false;
    if (goal_ == Goal::Playing) requestState(Goal::Playing);
  }
}

void GstPlayer::handleClockLost() {
  if (goal_ != Goal::Playing || buffering_) return;
  gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
  requestState(Goal::Playing);
}

void GstPlayer::handleStateChanged(GstMessage* message) {
  if (GST_MESSAGE_SRC(message) != GST_OBJECT(pipeline_.get())) return;
  GstState oldState, newState, pending;
  gst_message_parse_state_changed(message, &oldState, &newState, &pending);
  if (newState == GST_STATE_PLAYING && goal_ == Goal::Playing && !buffering_)
    setState(Playing);
  else if (newState == GST_STATE_PAUSED && goal_ == Goal::Paused)
    setState(Paused);
}

void GstPlayer::handleAsyncDone() {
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
