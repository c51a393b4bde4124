/* A GStreamer tracer that notes when the first buffer reaches an audio sink.
 *
 *     GST_TRACERS=firstbuffer GST_PLUGIN_PATH=<folder of this module>
 *     FIRSTBUFFER_T0_NS=<CLOCK_MONOTONIC of the process start, ns> FIRSTBUFFER_OUT=<file>
 *
 * At the first buffer pushed into the sink pad of an element whose class names it an audio
 * sink, it writes the milliseconds since FIRSTBUFFER_T0_NS to FIRSTBUFFER_OUT, followed by
 * those to the first pipeline's start (its change from READY to PAUSED). The same
 * probe serves any program that plays through GStreamer, so the program and its baseline
 * are timed alike.
 *
 * With FIRSTBUFFER_EACH=<file> as well, it appends a line to that file with the milliseconds
 * since FIRSTBUFFER_T0_NS at the first buffer of every new stream (a new stream-start event
 * on the pad that feeds an audio sink), and those at the latest pipeline start before it, so
 * a song change in a running process is timed too. */

#include <gst/gst.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

typedef struct {
  GstTracer parent;
} FirstBufferTracer;
typedef struct {
  GstTracerClass parent_class;
} FirstBufferTracerClass;

G_DEFINE_TYPE(FirstBufferTracer, first_buffer_tracer, GST_TYPE_TRACER)

static gint noted = 0;
static gint64 started_ns = -1;
static gboolean each = FALSE; /* FIRSTBUFFER_EACH is set */
static GQuark seen = 0;       /* a pad's last stream-start seen */
static std::atomic<gint64> last_start_ns{-1}; /* the latest pipeline start (READY to PAUSED) */

static gint64 Now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (gint64)now.tv_sec * 1000000000 + now.tv_nsec;
}

static gboolean IsAudioSink(GstPad* pad) {
  GstPad* peer = gst_pad_get_peer(pad);
  if (peer == NULL) return FALSE;
  GstObject* parent = gst_pad_get_parent(peer);
  gst_object_unref(peer);
  if (parent == NULL) return FALSE;
  gboolean audio_sink = FALSE;
  if (GST_IS_ELEMENT(parent)) {
    GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(parent));
    const gchar* klass =
        factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : NULL;
    audio_sink = klass != NULL && strstr(klass, "Sink") != NULL && strstr(klass, "Audio") != NULL &&
                 !GST_IS_BIN(parent);
  }
  gst_object_unref(parent);
  return audio_sink;
}

static void Note(void) {
  if (!g_atomic_int_compare_and_exchange(&noted, 0, 1)) return;
  const gint64 now = Now();
  const char* t0 = getenv("FIRSTBUFFER_T0_NS");
  const char* out = getenv("FIRSTBUFFER_OUT");
  if (t0 == NULL || out == NULL) return;
  const double start = strtod(t0, NULL);
  const gint64 started = started_ns;
  FILE* f = fopen(out, "w");
  if (f == NULL) return;
  fprintf(f, "%.2f %.2f\n", ((double)now - start) / 1e6,
          started < 0 ? -1.0 : ((double)started - start) / 1e6);
  fclose(f);
}

/* The pad's current stream-start, by its sequence number (0: none). */
static guint32 StreamStartOf(GstPad* pad) {
  GstEvent* start = gst_pad_get_sticky_event(pad, GST_EVENT_STREAM_START, 0);
  if (start == NULL) return 0;
  const guint32 seqnum = gst_event_get_seqnum(start);
  gst_event_unref(start);
  return seqnum;
}

static void NoteEach(GstPad* pad) {
  /* The pushing pad holds the new stream-start already; the sink's pad gets it only later,
   * inside the push. */
  const guint32 seqnum = StreamStartOf(pad);
  if (seqnum == 0 || GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(pad), seen)) == seqnum) return;
  g_object_set_qdata(G_OBJECT(pad), seen, GUINT_TO_POINTER(seqnum));
  if (!IsAudioSink(pad)) return;
  const char* t0 = getenv("FIRSTBUFFER_T0_NS");
  const char* out = getenv("FIRSTBUFFER_EACH");
  if (t0 == NULL) return;
  FILE* f = fopen(out, "a");
  if (f == NULL) return;
  const double start = strtod(t0, NULL);
  const gint64 started = last_start_ns.load();
  fprintf(f, "%.2f %.2f\n", ((double)Now() - start) / 1e6,
          started < 0 ? -1.0 : ((double)started - start) / 1e6);
  fclose(f);
}

static void OnPush(GObject* self, GstClockTime ts, GstPad* pad, gpointer what) {
  (void)self;
  (void)ts;
  (void)what;
  if (g_atomic_int_get(&noted) == 0 && IsAudioSink(pad)) Note();
  if (each) NoteEach(pad);
}

static void OnChangeState(GObject* self, GstClockTime ts, GstElement* element,
                          GstStateChange transition) {
  (void)self;
  (void)ts;
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED && GST_IS_PIPELINE(element)) {
    const gint64 now = Now();
    if (started_ns < 0) started_ns = now;
    last_start_ns.store(now);
  }
}

static void first_buffer_tracer_class_init(FirstBufferTracerClass* klass) { (void)klass; }

static void first_buffer_tracer_init(FirstBufferTracer* self) {
  each = getenv("FIRSTBUFFER_EACH") != NULL;
  seen = g_quark_from_static_string("firstbuffer-stream");
  gst_tracing_register_hook(GST_TRACER(self), "pad-push-pre", G_CALLBACK(OnPush));
  gst_tracing_register_hook(GST_TRACER(self), "pad-push-list-pre", G_CALLBACK(OnPush));
  gst_tracing_register_hook(GST_TRACER(self), "element-change-state-pre",
                            G_CALLBACK(OnChangeState));
}

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_tracer_register(plugin, "firstbuffer", first_buffer_tracer_get_type());
}

#define PACKAGE "tunewisp-bench"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, firstbuffer,
                  "Notes the first buffer at an audio sink", plugin_init, "0.1", "MIT",
                  PACKAGE, "https://example.invalid/tunewisp")
