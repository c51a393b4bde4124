#include "HttpSource.h"

#include "ProgramUserAgent.h"
#include "Redact.h"
#include "SongCache.h"
#include "SongWriter.h"
#include "StreamKeeping.h"
#include "TransportModule.h"

#include <QLoggingCategory>
#include <QString>

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <memory>
#include <mutex>
#include <new>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

namespace {

// Larger reads than GstBaseSrc's 4 KiB: each buffer costs a trip through the queue downstream.
constexpr guint kBlockBytes = 32 * 1024;

// A body cut mid-way is asked for again from where it stopped, a few times in a row at most
// (the count starts again once this much has been read since the last time), so a server
// that keeps cutting ends the song as before instead of being asked for ever.
constexpr int kResumesInARow = 3;
constexpr gint64 kSteadyBytes = 1024 * 1024;

// What the element keeps beside its GObject part, made and ended with the instance.
struct State {
  std::mutex mutex;
  std::string location;  // guarded by mutex: set by whoever sets the property
  std::unique_ptr<HttpStream> stream;  // guarded by mutex; from start to stop
  // Where the bytes read are kept for offline play, when the address is to be kept: asked
  // for at the first read (on the streaming thread: it looks at the cache's folder), kept
  // to stop; guarded by mutex.
  bool claimed = false;
  std::unique_ptr<SongWriter> keeper;
  std::shared_ptr<SongCache> cache;  // the source's, told when its server cannot be reached
  // What the first response told, for the queries of other threads; guarded by mutex.
  std::optional<std::int64_t> size;
  bool seekable = true;  // until a response says otherwise
  // The offset the open response's next byte is at; -1 when none is open or it was broken
  // off (a flush), so that the next read opens one at the offset asked for. Streaming
  // thread only, but for unlock_stop, which runs while the streaming thread waits.
  std::atomic<gint64> position{-1};
  // The cut bodies asked for again since the count last started, and where the last one
  // was; streaming thread only.
  int resumes = 0;
  gint64 resumedAt = 0;
};

struct TunewispHttpSrc {
  GstBaseSrc parent;
  State state;
};

struct TunewispHttpSrcClass {
  GstBaseSrcClass parent;
};

enum { kPropLocation = 1 };

void uriHandlerInit(gpointer iface, gpointer);

G_DEFINE_TYPE_WITH_CODE(TunewispHttpSrc, tunewisp_http_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, uriHandlerInit))

TunewispHttpSrc* self(gpointer object) { return reinterpret_cast<TunewispHttpSrc*>(object); }

std::string locationOf(TunewispHttpSrc* src) {
  std::lock_guard lock(src->state.mutex);
  return src->state.location;
}

QString redacted(const std::string& url) { return Redacted(QString::fromStdString(url)); }

bool setLocation(TunewispHttpSrc* src, const gchar* uri, GError** error) {
  if (GST_STATE(src) > GST_STATE_READY) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE, "the address cannot change while a song is read");
    return false;
  }
  const std::string text = uri != nullptr ? uri : "";
  if (!text.empty() && !gst_uri_has_protocol(text.c_str(), "http") && !gst_uri_has_protocol(text.c_str(), "https")) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "only http and https are read");
    return false;
  }
  std::lock_guard lock(src->state.mutex);
  src->state.location = text;
  return true;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  if (id != kPropLocation) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  setLocation(self(object), g_value_get_string(value), nullptr);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  if (id != kPropLocation) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  g_value_set_string(value, locationOf(self(object)).c_str());
}

void finalize(GObject* object) {
  self(object)->state.~State();
  G_OBJECT_CLASS(tunewisp_http_src_parent_class)->finalize(object);
}

gboolean start(GstBaseSrc* base) {
  TunewispHttpSrc* src = self(base);
  if (locationOf(src).empty()) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("No address to read"), (nullptr));
    return FALSE;
  }
  try {
    std::unique_ptr<HttpStream> stream = TransportModule::Program().CreateStream();
    stream->SetUserAgent(ProgramUserAgent());
    std::lock_guard lock(src->state.mutex);
    src->state.stream = std::move(stream);
    src->state.claimed = false;
    src->state.size.reset();
    src->state.seekable = true;
  } catch (const std::exception& e) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("Cannot stream over HTTP"), ("%s", e.what()));
    return FALSE;
  }
  src->state.position = -1;
  src->state.resumes = 0;
  src->state.resumedAt = 0;
  return TRUE;
}

gboolean stop(GstBaseSrc* base) {
  TunewispHttpSrc* src = self(base);
  std::unique_ptr<HttpStream> stream;
  std::unique_ptr<SongWriter> keeper;  // a song left before its last byte is not kept
  {
    std::lock_guard lock(src->state.mutex);
    stream = std::move(src->state.stream);
    keeper = std::move(src->state.keeper);
    src->state.cache.reset();
  }
  src->state.position = -1;
  return TRUE;
}

// Ends a wait for the server at once: a flush, or the song being left.
gboolean unlock(GstBaseSrc* base) {
  TunewispHttpSrc* src = self(base);
  std::lock_guard lock(src->state.mutex);
  if (src->state.stream) src->state.stream->Abort();
  return TRUE;
}

gboolean unlockStop(GstBaseSrc* base) {
  self(base)->state.position = -1;  // the response was broken off; the next read opens one
  return TRUE;
}

gboolean isSeekable(GstBaseSrc* base) {
  TunewispHttpSrc* src = self(base);
  std::lock_guard lock(src->state.mutex);
  // Unknown before the first response: taken as seekable, and a Range answered with the
  // whole body fails the read then.
  return src->state.seekable ? TRUE : FALSE;
}

gboolean getSize(GstBaseSrc* base, guint64* size) {
  TunewispHttpSrc* src = self(base);
  std::lock_guard lock(src->state.mutex);
  if (!src->state.size) return FALSE;
  *size = static_cast<guint64>(*src->state.size);
  return TRUE;
}

void postError(TunewispHttpSrc* src, const HttpStreamError& error, const std::string& url) {
  const QString where = redacted(url);
  const long status = error.Status();
  if (status == 404 || status == 410) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_FOUND, ("%s", error.what()),
                      ("%s (%ld), URL: %s", error.what(), status, where.toUtf8().constData()));
  } else if (status == 401 || status == 403) {
    GST_ELEMENT_ERROR(src, RESOURCE, NOT_AUTHORIZED, ("%s", error.what()),
                      ("%s (%ld), URL: %s", error.what(), status, where.toUtf8().constData()));
  } else if (status != 0) {
    GST_ELEMENT_ERROR(src, RESOURCE, OPEN_READ, ("%s", error.what()),
                      ("%s (%ld), URL: %s", error.what(), status, where.toUtf8().constData()));
  } else {
    GST_ELEMENT_ERROR(src, RESOURCE, READ, ("Could not read from the server"),
                      ("%s, URL: %s", error.what(), where.toUtf8().constData()));
  }
}

// A read of the open response at `offset`; a body cut there is asked for again from it.
std::size_t ReadResuming(State& state, HttpStream& stream, const std::string& url, guint64 offset, char* into,
                         std::size_t max) {
  const auto at = static_cast<gint64>(offset);
  if (at - state.resumedAt >= kSteadyBytes) state.resumes = 0;
  for (;;) {
    try {
      return stream.Read(into, max);
    } catch (const HttpStreamCut& cut) {
      if (!stream.Seekable() || state.resumes >= kResumesInARow) throw;
      ++state.resumes;
      state.resumedAt = at;
      qCWarning(lcPlayer).noquote() << "the song's stream was cut at byte" << at << "(" << cut.what()
                                    << "); asking for the rest:" << redacted(url);
      state.position = -1;
      stream.Open(url, at);
      state.position = at;
    }
  }
}

GstFlowReturn fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  TunewispHttpSrc* src = self(base);
  State& state = src->state;
  HttpStream* stream = nullptr;
  SongWriter* keeper = nullptr;
  SongCache* cache = nullptr;
  {
    std::lock_guard lock(state.mutex);
    stream = state.stream.get();  // stays until stop, which never runs beside fill
    keeper = state.keeper.get();
    cache = state.cache.get();
  }
  if (stream == nullptr) return GST_FLOW_FLUSHING;
  const std::string url = locationOf(src);
  if (!state.claimed) {
    StreamKeeping::Claim claim = StreamKeeping::ClaimFor(url);
    std::lock_guard lock(state.mutex);
    state.claimed = true;
    state.keeper = std::move(claim.writer);
    state.cache = std::move(claim.cache);
    keeper = state.keeper.get();
    cache = state.cache.get();
  }
  try {
    if (state.position != static_cast<gint64>(offset)) {
      state.position = -1;
      stream->Open(url, static_cast<std::int64_t>(offset));
      state.position = static_cast<gint64>(offset);
      bool newSize = false;
      {
        std::lock_guard lock(state.mutex);
        newSize = !state.size && stream->Size();
        state.size = stream->Size();
        state.seekable = stream->Seekable();
      }
      if (keeper != nullptr) keeper->Begin(stream->Size());
      if (newSize) {
        // The length is known from the first answer on: the duration can be worked out.
        GST_OBJECT_LOCK(src);
        base->segment.duration = static_cast<gint64>(*stream->Size());
        GST_OBJECT_UNLOCK(src);
        gst_element_post_message(GST_ELEMENT(src), gst_message_new_duration_changed(GST_OBJECT(src)));
      }
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
    std::size_t read = 0;
    try {
      read = ReadResuming(state, *stream, url, offset, reinterpret_cast<char*>(map.data),
                          std::min<std::size_t>(length, map.size));
      // The very bytes the player reads are the ones kept: one download, not two.
      if (keeper != nullptr) keeper->Write(static_cast<std::int64_t>(offset), reinterpret_cast<const char*>(map.data), read);
    } catch (...) {
      gst_buffer_unmap(buffer, &map);
      throw;
    }
    gst_buffer_unmap(buffer, &map);
    if (read == 0) return GST_FLOW_EOS;
    gst_buffer_set_size(buffer, static_cast<gssize>(read));
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + read;
    state.position = static_cast<gint64>(offset + read);
    return GST_FLOW_OK;
  } catch (const RequestAborted&) {
    state.position = -1;
    return GST_FLOW_FLUSHING;
  } catch (const HttpStreamError& error) {
    state.position = -1;
    // No answer at all, not an answer that refused: the source may go on from its cache.
    if (error.Status() == 0 && cache != nullptr) cache->NoteUnreachable();
    postError(src, error, url);
    return GST_FLOW_ERROR;
  } catch (const std::exception& error) {
    state.position = -1;
    postError(src, HttpStreamError(error.what(), 0), url);
    return GST_FLOW_ERROR;
  }
}

// Push mode only, as a network source: in pull mode the type finder and the demuxers read
// at offsets of their own (a file's end for its tags) without seeking, each read a request.
gboolean query(GstBaseSrc* base, GstQuery* query) {
  if (GST_QUERY_TYPE(query) != GST_QUERY_SCHEDULING)
    return GST_BASE_SRC_CLASS(tunewisp_http_src_parent_class)->query(base, query);
  gst_query_set_scheduling(query,
                           static_cast<GstSchedulingFlags>(GST_SCHEDULING_FLAG_SEEKABLE |
                                                           GST_SCHEDULING_FLAG_BANDWIDTH_LIMITED),
                           1, -1, 0);
  gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
  return TRUE;
}

void tunewisp_http_src_class_init(TunewispHttpSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = finalize;
  g_object_class_install_property(
      object, kPropLocation,
      g_param_spec_string("location", "Location", "The http or https address to read", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  static GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(element, "Tunewisp HTTP source", "Source/Network",
                                        "Reads a song over http or https through the program's own transport",
                                        "Tunewisp developers");

  GstBaseSrcClass* src = GST_BASE_SRC_CLASS(klass);
  src->start = start;
  src->stop = stop;
  src->unlock = unlock;
  src->unlock_stop = unlockStop;
  src->is_seekable = isSeekable;
  src->get_size = getSize;
  src->fill = fill;
  src->query = query;
}

void tunewisp_http_src_init(TunewispHttpSrc* src) {
  new (&src->state) State();
  gst_base_src_set_format(GST_BASE_SRC(src), GST_FORMAT_BYTES);
  gst_base_src_set_blocksize(GST_BASE_SRC(src), kBlockBytes);
}

GstURIType uriType(GType) { return GST_URI_SRC; }

const gchar* const* uriProtocols(GType) {
  static const gchar* const protocols[] = {"http", "https", nullptr};
  return protocols;
}

gchar* uriOf(GstURIHandler* handler) { return g_strdup(locationOf(self(handler)).c_str()); }

gboolean setUri(GstURIHandler* handler, const gchar* uri, GError** error) {
  return setLocation(self(handler), uri, error) ? TRUE : FALSE;
}

void uriHandlerInit(gpointer iface, gpointer) {
  auto* handler = static_cast<GstURIHandlerInterface*>(iface);
  handler->get_type = uriType;
  handler->get_protocols = uriProtocols;
  handler->get_uri = uriOf;
  handler->set_uri = setUri;
}

}  // namespace

bool HttpSource::Register() {
  static const bool registered =
      gst_element_register(nullptr, kFactoryName, GST_RANK_PRIMARY + 100, tunewisp_http_src_get_type()) == TRUE;
  return registered;
}
