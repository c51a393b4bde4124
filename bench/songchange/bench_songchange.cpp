// The window's song change against a bare playbin given the same media address.
//
//   bench_songchange [ROUNDS [FOLDER]]
//
// With a FOLDER the window plays from that music folder, and each change is timed once the
// next song is held ready (found, its cover decoded); the bare playbin opens the same file.
//
//   bench_songchange ROUNDS --subsonic subsonic+http://USER@HOST:PORT/
//
// With --subsonic the window plays from that Subsonic server (the password in
// TUNEWISP_PASSWORD), each change timed once the next song is held ready, as for a folder;
// the bare playbin opens the same stream address from the same server.
//
// The window is the real one: its stored layout, the GStreamer player, the libcurl
// transport, and the song service at the address built into the program (on loopback).
// Each round times `NextMusic` from its start until the player reports Playing and until
// the first audio buffer reaches the audio sink; then a bare playbin is given the address
// the window just opened and timed the same way. Both start from a paused song of their
// own, so both tear one down first. Rounds alternate so that both see the same machine.
//
// The first buffer is seen by a GStreamer tracer hook installed in this process only: every
// new audio sink gets a probe on its sink pad. Neither pipeline is changed by it.
//
// Prints the medians and the ratios, and one "FIGURE|..." line per figure for bench/run.py.
// TUNEWISP_BENCH_VERBOSE prints each round's times, TUNEWISP_BENCH_TRACE where they went.
//
//     bench_songchange --history LIBRARY [ROUNDS]
//
// With --history the window plays the music folder LIBRARY, and each round times a change
// back into the history (PreviousMusic, the song before, its file opened anew) against a
// change to a new song of the folder (NextMusic), both timed as above; a Next between them
// walks forward to the end of the history again, untimed.

#include "Application.h"
#include "ComponentRegistry.h"
#include "Dialogs.h"
#include "FolderSource.h"
#include "SourceFactory.h"
#include "MediaPlayer.h"
#include "untMusic.h"

#include <gst/gst.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 2;
constexpr int kDefaultRounds = 15;
constexpr int kRoundLimitMs = 10'000;

double MsSince(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// With TUNEWISP_BENCH_TRACE set, each round prints where its change spent its time: the
// moments each pipeline and each audio sink begin and end a state change, each caps and
// accept-caps query at an audio sink (pulsesink answers one with a round trip to the sound
// server before it plays) and the first buffer. With GST_DEBUG_DUMP_DOT_DIR set as well, the
// first few pipelines are written there as graphs at their first buffer, for the elements
// each one runs through.
std::mutex gTraceMutex;
std::vector<std::pair<Clock::time_point, std::string>> gTrace;
bool gTracing = false;

void Note(std::string what) {
  if (!gTracing) return;
  const auto now = Clock::now();
  std::lock_guard lock(gTraceMutex);
  gTrace.emplace_back(now, std::move(what));
}

bool Traced(GstElement* element) {
  return GST_OBJECT_PARENT(element) == nullptr || GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK);
}

void OnStatePre(GObject*, GstClockTime, GstElement* element, GstStateChange change) {
  if (!Traced(element)) return;
  Note(std::string(GST_OBJECT_NAME(element)) + " " +
       gst_element_state_get_name(GST_STATE_TRANSITION_CURRENT(change)) + "->" +
       gst_element_state_get_name(GST_STATE_TRANSITION_NEXT(change)) + " begins");
}
void OnStatePost(GObject*, GstClockTime, GstElement* element, GstStateChange change, GstStateChangeReturn result) {
  if (!Traced(element)) return;
  Note(std::string(GST_OBJECT_NAME(element)) + " " +
       gst_element_state_get_name(GST_STATE_TRANSITION_CURRENT(change)) + "->" +
       gst_element_state_get_name(GST_STATE_TRANSITION_NEXT(change)) + " ends " +
       gst_element_state_change_return_get_name(result));
}

bool AtAudioSink(GstPad* pad) {
  GstObject* parent = GST_OBJECT_PARENT(pad);
  return parent != nullptr && GST_IS_ELEMENT(parent) && !GST_IS_BIN(parent) &&
         GST_OBJECT_FLAG_IS_SET(parent, GST_ELEMENT_FLAG_SINK) && GST_PAD_IS_SINK(pad);
}

void OnQueryPre(GObject*, GstClockTime, GstPad* pad, GstQuery* query) {
  if (!AtAudioSink(pad) || (GST_QUERY_TYPE(query) != GST_QUERY_CAPS && GST_QUERY_TYPE(query) != GST_QUERY_ACCEPT_CAPS))
    return;
  Note(std::string(GST_QUERY_TYPE_NAME(query)) + " query at " + GST_OBJECT_NAME(GST_OBJECT_PARENT(pad)));
}
void OnQueryPost(GObject*, GstClockTime, GstPad* pad, GstQuery* query, gboolean) {
  if (!AtAudioSink(pad) || (GST_QUERY_TYPE(query) != GST_QUERY_CAPS && GST_QUERY_TYPE(query) != GST_QUERY_ACCEPT_CAPS))
    return;
  Note(std::string(GST_QUERY_TYPE_NAME(query)) + " query answered");
}

void PrintTrace(Clock::time_point start) {
  std::lock_guard lock(gTraceMutex);
  for (const auto& [at, what] : gTrace) std::fprintf(stderr, "    %7.2f %s\n", MsSince(start, at), what.c_str());
  gTrace.clear();
}

// --- the first buffer at an audio sink -------------------------------------------------

// The moment the first buffer reached an audio sink of the pipeline being timed after
// Arm(), in steady-clock ticks. Only one pipeline is timed at a time: the bare playbin or
// every other one (the window's). A paused pipeline may still hand its sink one buffer
// just after the other one starts, so buffers are told apart by their pipeline.
std::atomic<bool> gArmed{false};
std::atomic<Clock::rep> gFirstBuffer{0};
std::atomic<GstObject*> gBarePipeline{nullptr};
std::atomic<bool> gTimingBare{false};

bool OfBarePipeline(GstPad* pad) {
  GstObject* object = gst_object_get_parent(GST_OBJECT(pad));
  bool bare = false;
  while (object != nullptr) {
    if (object == gBarePipeline.load()) bare = true;
    GstObject* parent = gst_object_get_parent(object);
    gst_object_unref(object);
    object = parent;
  }
  return bare;
}

GstPadProbeReturn OnSinkData(GstPad* pad, GstPadProbeInfo*, gpointer) {
  if (!gArmed.load() || OfBarePipeline(pad) != gTimingBare.load()) return GST_PAD_PROBE_OK;
  bool armed = true;
  if (gArmed.compare_exchange_strong(armed, false)) {
    gFirstBuffer.store(Clock::now().time_since_epoch().count());
    Note("first buffer");
    static std::atomic<int> dumps{0};
    if (gTracing && dumps < 8) {  // the warm-up and the first timed rounds of each
      GstObject* top = gst_object_get_parent(GST_OBJECT(pad));
      while (GstObject* up = top ? gst_object_get_parent(top) : nullptr) {
        gst_object_unref(top);
        top = up;
      }
      const std::string name = "dump" + std::to_string(dumps++);
      if (top) {
        GST_DEBUG_BIN_TO_DOT_FILE(GST_BIN(top), GST_DEBUG_GRAPH_SHOW_MEDIA_TYPE, name.c_str());
        gst_object_unref(top);
      }
    }
  }
  return GST_PAD_PROBE_OK;
}

void OnElementNew(GObject*, GstClockTime, GstElement* element) {
  if (!GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK)) return;
  GstElementFactory* factory = gst_element_get_factory(element);
  if (factory == nullptr) return;
  const gchar* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  if (klass == nullptr || g_strrstr(klass, "Audio") == nullptr) return;
  // autoaudiosink is a bin flagged as a sink; the real sink inside it is hooked on its own.
  if (GST_IS_BIN(element)) return;
  if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      &OnSinkData, nullptr, nullptr);
    gst_object_unref(pad);
  }
}

struct BenchTracer {
  GstTracer parent;
};
struct BenchTracerClass {
  GstTracerClass parent_class;
};

G_DEFINE_TYPE(BenchTracer, bench_tracer, GST_TYPE_TRACER)

void bench_tracer_class_init(BenchTracerClass*) {}
void bench_tracer_init(BenchTracer* self) {
  gst_tracing_register_hook(GST_TRACER(self), "element-new", G_CALLBACK(&OnElementNew));
  if (gTracing) {
    gst_tracing_register_hook(GST_TRACER(self), "element-change-state-pre", G_CALLBACK(&OnStatePre));
    gst_tracing_register_hook(GST_TRACER(self), "element-change-state-post", G_CALLBACK(&OnStatePost));
    gst_tracing_register_hook(GST_TRACER(self), "pad-query-pre", G_CALLBACK(&OnQueryPre));
    gst_tracing_register_hook(GST_TRACER(self), "pad-query-post", G_CALLBACK(&OnQueryPost));
  }
}

struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};

void ArmSinkWatch(bool bare) {
  gTimingBare.store(bare);
  gFirstBuffer.store(0);
  gArmed.store(true);
}
bool SinkReached() { return gFirstBuffer.load() != 0; }
Clock::time_point SinkTime() { return Clock::time_point(Clock::duration(gFirstBuffer.load())); }

// Runs the event loop (GLib's default context underneath, so bus watches run too) until
// `done` holds; false when it did not within the limit.
bool RunUntil(const std::function<bool()>& done, int limitMs = kRoundLimitMs) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer elapsed;
  bool ok = false;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) {
      ok = true;
      loop.quit();
    } else if (elapsed.elapsed() > limitMs) {
      loop.quit();
    }
  });
  elapsed.start();
  check.start(1);
  if (done()) return true;
  loop.exec();
  return ok;
}

// --- the bare playbin ---------------------------------------------------------------------

// A playbin with only audio enabled (as the window's player has), driven straight: NULL,
// address, PLAYING. No buffering handling, no state bookkeeping.
class BarePlaybin {
 public:
  BarePlaybin() {
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (playbin == nullptr) throw std::runtime_error("no playbin");
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(playbin)));
    gBarePipeline.store(GST_OBJECT(pipeline_.get()));
    guint flags = 0;
    g_object_get(pipeline_.get(), "flags", &flags, nullptr);
    constexpr guint kVideo = 1u << 0, kAudio = 1u << 1, kText = 1u << 2, kVis = 1u << 3,
                    kSoftVolume = 1u << 4;
    flags = (flags & ~(kVideo | kText | kVis)) | kAudio | kSoftVolume;
    g_object_set(pipeline_.get(), "flags", flags, nullptr);
    std::unique_ptr<GstBus, ObjectUnref> bus(gst_element_get_bus(pipeline_.get()));
    watch_ = gst_bus_add_watch(bus.get(), &BarePlaybin::OnMessage, this);
  }
  ~BarePlaybin() {
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    std::unique_ptr<GstBus, ObjectUnref> bus(gst_element_get_bus(pipeline_.get()));
    gst_bus_remove_watch(bus.get());
    gBarePipeline.store(nullptr);
  }
  BarePlaybin(const BarePlaybin&) = delete;
  BarePlaybin& operator=(const BarePlaybin&) = delete;

  void Play(const std::string& url) {
    playing_ = false;
    failed_ = false;
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    g_object_set(pipeline_.get(), "uri", url.c_str(), nullptr);
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
  }
  void Pause() { gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED); }
  bool Playing() const { return playing_; }
  bool Failed() const { return failed_; }
  Clock::time_point PlayingAt() const { return playingAt_; }

 private:
  static gboolean OnMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<BarePlaybin*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) self->failed_ = true;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STATE_CHANGED &&
        GST_MESSAGE_SRC(message) == GST_OBJECT(self->pipeline_.get())) {
      GstState oldState, newState, pending;
      gst_message_parse_state_changed(message, &oldState, &newState, &pending);
      if (newState == GST_STATE_PLAYING && !self->playing_) {
        self->playing_ = true;
        self->playingAt_ = Clock::now();
      }
    }
    return TRUE;
  }

  std::unique_ptr<GstElement, ObjectUnref> pipeline_;
  guint watch_ = 0;
  bool playing_ = false;
  bool failed_ = false;
  Clock::time_point playingAt_;
};

// --- figures ---------------------------------------------------------------------------------

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Samples {
  std::vector<double> toPlaying, toSink, call;
};

void PrintFigure(const std::string& what, const std::vector<double>& ours,
                 const std::vector<double>& bare, const char* goal) {
  const double a = Median(ours), b = Median(bare);
  std::printf("%-44s %9.1f ms %9.1f ms %7.2f\n", what.c_str(), a, b, a / b);
  std::printf("FIGURE|%s|%.1f ms|%.1f ms|%.2f|%s\n", what.c_str(), a, b, a / b, goal);
}

// The window's change started by `change`, timed from its start to Playing and to the first
// buffer at the sink, the song paused again at the end; false when it did not start.
bool TimeChange(MediaPlayer& player, const std::function<void()>& change, bool verbose, Samples* samples) {
  bool playing = false;
  Clock::time_point playingAt;
  auto start = Clock::now();
  const auto connection = QObject::connect(&player, &MediaPlayer::OnPlayStateChange, [&](QObject*, int state) {
    if (verbose) std::fprintf(stderr, "  state %d at %.2f ms\n", state, MsSince(start, Clock::now()));
    if (state == MediaPlayer::Playing && !playing) {
      playing = true;
      playingAt = Clock::now();
    }
  });
  ArmSinkWatch(false);
  start = Clock::now();
  change();
  const auto returned = Clock::now();
  const bool ok = RunUntil([&] { return playing && SinkReached(); });
  QObject::disconnect(connection);
  if (!ok) return false;
  player.pause();
  if (samples != nullptr) {
    samples->toPlaying.push_back(MsSince(start, playingAt));
    samples->toSink.push_back(MsSince(start, SinkTime()));
    samples->call.push_back(MsSince(start, returned));
  }
  return true;
}

// A change back into the history against a change to a new song of the folder, round after
// round (see the top of this file).
int HistoryAgainstFolder(Tfrmusic& form, MediaPlayer& player, int rounds, bool verbose) {
  Samples history, folder;
  for (int round = 0; round < kWarmUp + rounds; ++round) {
    const bool timed = round >= kWarmUp;
    if (!TimeChange(player, [&] { form.NextMusic(nullptr); }, verbose, timed ? &folder : nullptr) ||
        !TimeChange(player, [&] { form.PreviousMusic(nullptr); }, verbose, timed ? &history : nullptr) ||
        !TimeChange(player, [&] { form.NextMusic(nullptr); }, verbose, nullptr)) {
      std::fprintf(stderr, "bench_songchange: a song of the folder did not start: %s\n", player.URL().c_str());
      return 1;
    }
  }
  std::printf("song change in a music folder, median of %d rounds %9s %12s %7s\n", rounds, "previous",
              "next", "ratio");
  PrintFigure("Song change from history (Previous) vs within the folder (Next): start to Playing",
              history.toPlaying, folder.toPlaying, "≤ 1.25");
  PrintFigure("Song change from history (Previous) vs within the folder (Next): start to first buffer at sink",
              history.toSink, folder.toSink, "≤ 1.25");
  std::printf("NOTE|Music folder: PreviousMusic returned after %.1f ms median and NextMusic after %.1f ms "
              "(the song stopped and the source asked on its worker); the rest of each change is the "
              "source's answer, the file opened and the player's start\n",
              Median(history.call), Median(folder.call));
  player.stop();
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  // --history FOLDER [ROUNDS]: a change back into the history against one within the folder;
  // ROUNDS [FOLDER]: the window's change (from the web service, or the folder's song held
  // ready) against a bare playbin.
  QString folder;
  bool history = false;
  int first = 1;
  if (argc > 2 && std::string(argv[1]) == "--history") {
    folder = QString::fromLocal8Bit(argv[2]);
    history = true;
    first = 3;
  }
  const int rounds = argc > first ? std::max(1, std::atoi(argv[first])) : kDefaultRounds;
  QString server;
  if (!history && argc > first + 2 && std::string(argv[first + 1]) == "--subsonic")
    server = QString::fromLocal8Bit(argv[first + 2]);
  else if (!history && argc > first + 1)
    folder = QString::fromLocal8Bit(argv[first + 1]);
  if (!folder.isEmpty()) Tfrmusic::SetSourceMaker([folder] { return std::make_unique<FolderSource>(folder); });
  if (!server.isEmpty()) {
    const std::optional<SourceSpec> spec = ParseSource(server);
    if (!spec || spec->kind != SourceSpec::Kind::Subsonic) {
      std::fprintf(stderr, "bench_songchange: not a Subsonic server: %s\n", qPrintable(server));
      return 2;
    }
    // The server is on loopback: its plain http may carry the encoded password.
    const QString password = qEnvironmentVariable("TUNEWISP_PASSWORD");
    Tfrmusic::SetSourceMaker([spec = *spec, password] { return CreateSource(spec, password, true); });
  }
  // A folder's and a server's next song is held ready before each change.
  const bool heldReady = !folder.isEmpty() || !server.isEmpty();
  const std::string kind = !folder.isEmpty()   ? "Song change (folder, next song ready)"
                           : !server.isEmpty() ? "Song change (Subsonic, next song ready)"
                                               : "Song change";
  // With TUNEWISP_BENCH_VERBOSE set, every state the player reports is shown with its time.
  const bool verbose = !qEnvironmentVariableIsEmpty("TUNEWISP_BENCH_VERBOSE");
  gTracing = !qEnvironmentVariableIsEmpty("TUNEWISP_BENCH_TRACE");

  gst_init(nullptr, nullptr);
  // Lives for the whole process: the tracing hooks keep a reference to it.
  g_object_new(bench_tracer_get_type(), nullptr);

  Dialogs::SetPresenter([](const Dialogs::Request& r) {
    std::fprintf(stderr, "dialog: %s\n", r.text.c_str());
    return 1;
  });
  ComponentRegistry::RegisterStandardComponents();

  try {
    // Creating the window runs its first song change.
    ArmSinkWatch(false);
    auto form = Application::CreateForm<Tfrmusic>();
    form->Show();
    MediaPlayer* player = form->wmp1;
    if (!RunUntil([&] { return player->playState() == MediaPlayer::Playing && SinkReached(); }))
      throw std::runtime_error("the window's first song did not start (is the song service up at " +
                               Song::LookupAddress() + "?)");
    player->pause();
    if (history) return HistoryAgainstFolder(*form, *player, rounds, verbose);
    BarePlaybin bare;

    Samples ours, theirs;
    for (int round = 0; round < kWarmUp + rounds; ++round) {
      if (heldReady && !RunUntil([&] { return form->Cycle()->NextReady(); }))
        throw std::runtime_error("the next song was never ready");
      // The window.
      bool playing = false;
      Clock::time_point playingAt;
      auto start = Clock::now();
      const auto connection = QObject::connect(
          player, &MediaPlayer::OnPlayStateChange, [&](QObject*, int state) {
            if (verbose)
              std::fprintf(stderr, "  state %d at %.2f ms\n", state, MsSince(start, Clock::now()));
            if (state == MediaPlayer::Playing && !playing) {
              playing = true;
              playingAt = Clock::now();
            }
          });
      ArmSinkWatch(false);
      start = Clock::now();
      form->NextMusic(nullptr);
      const auto returned = Clock::now();
      const bool ok = RunUntil([&] { return playing && SinkReached(); });
      QObject::disconnect(connection);
      if (!ok) throw std::runtime_error("the window's song did not start: " + player->URL());
      const auto sinkAt = SinkTime();
      player->pause();
      const std::string url = player->URL();

      if (gTracing) {
        std::fprintf(stderr, "round %d, the window from its start:\n", round);
        PrintTrace(start);
      }
      // The bare playbin on the same address.
      ArmSinkWatch(true);
      const auto bareStart = Clock::now();
      bare.Play(url);
      if (!RunUntil([&] { return (bare.Playing() && SinkReached()) || bare.Failed(); }) ||
          bare.Failed())
        throw std::runtime_error("the bare playbin did not play " + url);
      const auto bareSinkAt = SinkTime();
      bare.Pause();

      if (gTracing) {
        std::fprintf(stderr, "round %d, the bare playbin from its start:\n", round);
        PrintTrace(bareStart);
      }
      if (verbose)
        std::fprintf(stderr, "round %d: returned %.2f, sink %.2f, playing %.2f; bare sink %.2f, playing %.2f ms\n",
                     round, MsSince(start, returned), MsSince(start, sinkAt),
                     MsSince(start, playingAt), MsSince(bareStart, bareSinkAt),
                     MsSince(bareStart, bare.PlayingAt()));
      if (round < kWarmUp) continue;
      ours.toPlaying.push_back(MsSince(start, playingAt));
      ours.toSink.push_back(MsSince(start, sinkAt));
      ours.call.push_back(MsSince(start, returned));
      theirs.toPlaying.push_back(MsSince(bareStart, bare.PlayingAt()));
      theirs.toSink.push_back(MsSince(bareStart, bareSinkAt));
    }

    std::printf("song change, median of %d rounds           %12s %12s %7s\n", rounds, "window",
                "playbin", "ratio");
    // A server's change has no goal of its own: it is shown beside its baseline.
    const char* goal = !folder.isEmpty() ? "≤ 1.1" : !server.isEmpty() ? "—" : "≤ 1.25";
    PrintFigure(kind + ": start to Playing", ours.toPlaying, theirs.toPlaying, goal);
    PrintFigure(kind + ": start to first buffer at sink", ours.toSink, theirs.toSink, goal);
    std::printf("of which NextMusic's own call (stop, lookup, cover, open): %.1f ms\n",
                Median(ours.call));
    std::printf("NOTE|%s: NextMusic's own call (stop, lookup, cover, open): %.1f ms median\n", kind.c_str(),
                Median(ours.call));
    player->stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_songchange: %s\n", error.what());
    return 1;
  }
  return 0;
}
