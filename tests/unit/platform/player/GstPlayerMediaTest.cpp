// What a song may bring into play, warnings, the open bound, local files, position and
// duration.
#include "GstPlayerPlugins.h"
#include "PlayerFixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QUrl>

#include <gst/gst.h>
#include <dlfcn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>

namespace {

// Reports whether anything opened or read a file since the watch began.
class OpenWatch {
 public:
  explicit OpenWatch(const QString& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool Watching() const { return fd_ >= 0 && watch_ >= 0; }
  bool Opened() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    while (read(fd_, buffer.data(), buffer.size()) > 0) opened_ = true;
    return opened_;
  }

 private:
  int fd_;
  int watch_ = -1;
  bool opened_ = false;
};

// --- The elements a song may use

struct Factory {
  const char* name;
  const char* klass;
  bool mayPlug;
};

TEST(GstPlayerPluginsTest, OnlyAudioDecodingAndTheSongsOwnSourcesMayBePlugged) {
  const Factory cases[] = {
      {"mpg123audiodec", "Codec/Decoder/Audio", true},
      {"opusdec", "Codec/Decoder/Audio/Converter", true},
      {"sirendec", "Codec/Decoder/Audio ", true},
      {"gmedec", "Codec/Audio/Decoder", true},
      {"mpegaudioparse", "Codec/Parser/Audio", true},
      {"ac3parse", "Codec/Parser/Converter/Audio", true},
      {"oggdemux", "Codec/Demuxer", true},
      {"id3demux", "Codec/Demuxer/Metadata", true},
      {"wavparse", "Codec/Demuxer/Audio", true},
      {"pulsesink", "Sink/Audio", true},
      {"audioconvert", "Filter/Converter/Audio", true},
      {"tunewisphttpsrc", "Source/Network", true},
      {"tunewispfilesrc", "Source/File", true},
      // Playlists, network and device sources, pictures, subtitles, video.
      {"hlsdemux", "Codec/Demuxer/Adaptive", false},
      {"dashdemux2", "Codec/Demuxer/Adaptive", false},
      {"mssdemux", "Codec/Demuxer/Adaptive", false},
      {"sdpdemux", "Codec/Demuxer/Network/RTP", false},
      {"rtpsrc", "Generic/Bin/Src", false},
      {"curlhttpsrc", "Source/Network", false},
      {"souphttpsrc", "Source/Network", false},
      {"giosrc", "Source/File", false},
      {"fdsrc", "Source/File", false},
      {"filesrc", "Source/File", false},  // opens by name, and a name may be a FIFO
      {"v4l2src", "Source/Video", false},
      {"pulsesrc", "Source/Audio", false},
      {"dfbvideosink", "Sink/Video", false},
      {"kmssink", "Sink/Video", false},
      {"pngdec", "Codec/Decoder/Image", false},
      {"pngparse", "Codec/Parser/Video/Image", false},
      {"subparse", "Codec/Parser/Subtitle", false},
      {"theoradec", "Codec/Decoder/Video", false},
      {"h264parse", "Codec/Parser/Converter/Video", false},
      {"lamemp3enc", "Codec/Encoder/Audio", false},
      {"oggmux", "Codec/Muxer", false},
      {"rtpmpadepay", "Codec/Depayloader/Network/RTP", false},
      {"goom", "Visualization", false},
      {"volume", "Filter/Effect/Audio", false},
  };
  for (const Factory& c : cases) EXPECT_EQ(GstPlayerPlugins::MayPlug(c.name, c.klass), c.mayPlug) << c.name;

  EXPECT_TRUE(GstPlayerPlugins::IsSongSource("tunewisphttpsrc", false));
  EXPECT_TRUE(GstPlayerPlugins::IsSongSource("tunewispfilesrc", true));
  EXPECT_FALSE(GstPlayerPlugins::IsSongSource("tunewispfilesrc", false));  // an address never reads a file
  EXPECT_FALSE(GstPlayerPlugins::IsSongSource("filesrc", true));
  EXPECT_FALSE(GstPlayerPlugins::IsSongSource("tunewisphttpsrc", true));
  EXPECT_FALSE(GstPlayerPlugins::IsSongSource("souphttpsrc", false));
  EXPECT_FALSE(GstPlayerPlugins::IsSongSource("giosrc", true));
}

// --- Playlists given as songs

// A local file that a playlist names as its segment, watched for being opened.
class PlaylistTest : public GstPlayerTest {
 protected:
  void SetUp() override {
    GstPlayerTest::SetUp();
    ASSERT_TRUE(dir.isValid());
    segment = dir.filePath("segment.mp3");
    QFile::remove(segment);
    ASSERT_TRUE(QFile::copy(TUNEWISP_PLAYER_CATALOGUE "/media/s01.mp3", segment));
    segmentUri = QUrl::fromLocalFile(segment).toString();
    QObject::connect(player.get(), &MediaPlayer::OnWarning, &receiver,
                     [this](QObject*, int, int, const QString& text) { warnings.push_back(text); });
  }

  QString PlaylistAddress(const QString& type = QStringLiteral("audio/mpeg")) const {
    return service->Url("/media/_hls_song.mp3?segment=" + QUrl::toPercentEncoding(segmentUri) +
                        "&type=" + QUrl::toPercentEncoding(type));
  }

  // Opens the song and expects one media error for it, with the segment never opened.
  void ExpectRefused(const std::function<void()>& open, const QString& address) {
    OpenWatch watch(segment);
    ASSERT_TRUE(watch.Watching());
    open();
    player->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kOpenTimeoutMs)) << "state " << player->playState();
    QTest::qWait(kQuietMs);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), address);
    EXPECT_EQ(player->playState(), MediaPlayer::Ready);
    EXPECT_FALSE(EverReported(MediaPlayer::Playing));
    EXPECT_FALSE(watch.Opened()) << "the playlist's segment was opened";
    // GStreamer warns of the missing decoder first; the failure says it all.
    EXPECT_TRUE(warnings.empty()) << warnings.front().toStdString();
  }

  QTemporaryDir dir;
  QString segment;
  QString segmentUri;
  std::vector<QString> warnings;
};

TEST_F(PlaylistTest, AnAddressThatServesAPlaylistIsAMediaErrorAndItsSegmentIsNeverOpened) {
  for (const QString& type : {QStringLiteral("audio/mpeg"), QStringLiteral("application/vnd.apple.mpegurl")}) {
    SCOPED_TRACE(type.toStdString());
    errors.clear();
    states.clear();
    warnings.clear();
    const QString address = PlaylistAddress(type);
    ExpectRefused([&] { player->setURL(address.toStdString()); }, address);
    EXPECT_FALSE(service->RequestsFor("/media/_hls_song.mp3").isEmpty()) << "the playlist was not fetched";
  }
}

TEST_F(PlaylistTest, ALocalFileThatHoldsAPlaylistIsAMediaErrorAndItsSegmentIsNeverOpened) {
  const QString path = dir.filePath("playlist.mp3");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(service->Get("/media/_hls_song.mp3?segment=" + QUrl::toPercentEncoding(segmentUri)));
  file.close();
  ExpectRefused([&] { player->setLocalFile(path.toStdString()); }, QUrl::fromLocalFile(path).toString());
}

TEST_F(PlaylistTest, ASourceThatADemuxerMakesInsideTheSongIsRefused) {
  // Should the HLS demuxer be plugged after all, the source it makes for the segment is
  // still kept from opening it.
  GstPluginFeature* demuxer = gst_registry_lookup_feature(gst_registry_get(), "hlsdemux");
  if (demuxer == nullptr) GTEST_SKIP() << "no HLS demuxer installed (gstreamer1.0-plugins-bad)";
  EXPECT_EQ(gst_plugin_feature_get_rank(demuxer), GST_RANK_NONE) << "the player left the HLS demuxer pluggable";
  gst_plugin_feature_set_rank(demuxer, GST_RANK_PRIMARY + 1);
  const QString address = PlaylistAddress();
  ExpectRefused([&] { player->setURL(address.toStdString()); }, address);
  gst_plugin_feature_set_rank(demuxer, GST_RANK_NONE);
  gst_object_unref(demuxer);
}

// --- The HTTP library

// Whether the process has a file of this name mapped (a library, a gio module).
bool loaded(const char* library) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  if (!maps.open(QIODevice::ReadOnly)) return false;
  return maps.readAll().contains(QByteArray("/") + library);
}

TEST_F(GstPlayerTest, SongsStreamThroughTheProgramsOwnTransportAndNoSecondHttpStack) {
  // libsoup 3 under GStreamer 1.22 crashed when songs were changed quickly; libsoup 2 with
  // glib-networking was a second HTTP and TLS stack beside libcurl's.
  player->setURL(Url("/media/s01.mp3"));
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  EXPECT_TRUE(loaded("libcurl-gnutls.so.4") || loaded("libcurl.so.4")) << "the song did not come through libcurl";
  for (const char* library : {"libsoup-3.0.so.0", "libsoup-2.4.so.1", "libgiognutls.so", "libgioopenssl.so"})
    EXPECT_FALSE(loaded(library)) << library << " was loaded";
}

// --- What is not a song loads nothing

TEST_F(GstPlayerTest, PicturesAndTextGivenAsSongsAreMediaErrorsAndLoadNoPictureOrTextPlugin) {
  for (const QString& path : {QStringLiteral("/cover/s01.png"), QStringLiteral("/cover/s02.jpg"),
                             QStringLiteral("/media/_notaudio.txt")}) {
    errors.clear();
    player->setURL(Url(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kOpenTimeoutMs)) << path.toStdString();
  }
  // DirectFB's and KMS's video sinks, picture decoders and parsers, subtitles, playlists.
  for (const char* name : {"directfb", "kms", "ximagesink", "xvimagesink", "videoparsersbad", "png", "jpeg",
                           "pango", "subparse", "dash", "smoothstreaming", "adaptivedemux2"}) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), name);
    if (plugin == nullptr) continue;  // not installed
    EXPECT_FALSE(gst_plugin_is_loaded(plugin)) << name << " was loaded";
    gst_object_unref(plugin);
  }
}

TEST_F(GstPlayerTest, ASongLoadsNoPluginThatItDoesNotPlayThrough) {
  player->setURL(Url("/media/s01.mp3"));
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs));
  // The debugging plugin has an audio sink of no rank (fakeaudiosink) beside a source that
  // leaves the registry (testsrcbin); nothing of it ever plays a song.
  GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), "debugutilsbad");
  if (plugin == nullptr) GTEST_SKIP() << "gstreamer1.0-plugins-bad is not installed";
  EXPECT_FALSE(gst_plugin_is_loaded(plugin));
  gst_object_unref(plugin);
}

// --- Warnings

TEST_F(GstPlayerTest, TheSongEndsWhileTheWindowHandlesAWarning) {
  // An Ogg file with two video tracks beside its audio: each track that finds no decoder is
  // a warning, and the audio plays on.
  QTemporaryDir dir;
  const QString path = MakeMedia(
      dir, "tracks.ogg",
      "oggmux name=mux audiotestsrc num-buffers=20 ! audioconvert ! vorbisenc ! mux. "
      "videotestsrc num-buffers=10 ! video/x-raw,width=32,height=24,framerate=10/1 ! theoraenc ! mux. "
      "videotestsrc num-buffers=10 pattern=ball ! video/x-raw,width=32,height=24,framerate=10/1 ! theoraenc ! "
      "mux. mux.");
  ASSERT_FALSE(path.isEmpty()) << "gst-launch-1.0 could not make the test file";

  // What a modal dialog does: an event loop of its own, here until the song has ended.
  int warnings = 0;
  bool endedWhileOpen = false;
  QObject::connect(player.get(), &MediaPlayer::OnWarning, &receiver, [&](QObject*, int, int, const QString&) {
    if (++warnings > 1) return;
    QEventLoop dialog;
    QTimer::singleShot(kSongTimeoutMs, &dialog, &QEventLoop::quit);
    QObject::connect(player.get(), &MediaPlayer::OnPlayStateChange, &dialog, [&](QObject*, int state) {
      if (state != MediaPlayer::Stopped) return;
      endedWhileOpen = true;
      dialog.quit();
    });
    dialog.exec();
  });
  player->setLocalFile(path.toStdString());
  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, 2 * kSongTimeoutMs)) << "state " << player->playState();
  ASSERT_GE(warnings, 1) << "the file raised no warning";
  EXPECT_TRUE(endedWhileOpen) << "the song's end waited for the dialog";
  EXPECT_TRUE(errors.empty());
}

// --- The log

struct LogLine {
  QtMsgType type;
  QString category;
  QString text;
};
std::vector<LogLine>* capturedLog = nullptr;

TEST_F(GstPlayerTest, AFailureIsLoggedWithGStreamersReasonAndNoCredentials) {
  std::vector<LogLine> lines;
  capturedLog = &lines;
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context,
                                                             const QString& text) {
    capturedLog->push_back({type, QString::fromUtf8(context.category), text});
  });
  const std::string address = Url("/media/missing.mp3?u=alice&p=secret1&t=token2&s=salt3");
  player->setURL(address);
  const bool failed = QTest::qWaitFor([&] { return !errors.empty(); }, kOpenTimeoutMs);
  qInstallMessageHandler(previous);
  capturedLog = nullptr;
  ASSERT_TRUE(failed);

  const auto failure = std::find_if(lines.begin(), lines.end(), [](const LogLine& line) {
    return line.category == "tunewisp.player" && line.type == QtWarningMsg && line.text.contains("cannot play");
  });
  ASSERT_NE(failure, lines.end()) << "no failure was logged";
  EXPECT_TRUE(failure->text.contains("Not Found")) << failure->text.toStdString();  // GStreamer's message
  EXPECT_TRUE(failure->text.contains("404")) << failure->text.toStdString();        // and its debug text
  EXPECT_TRUE(failure->text.contains("/media/missing.mp3")) << failure->text.toStdString();
  EXPECT_FALSE(failure->text.contains('\n'));
  for (const LogLine& line : lines)
    for (const char* secret : {"secret1", "token2", "salt3"})
      EXPECT_FALSE(line.text.contains(secret)) << line.text.toStdString();
}

// --- Buffering between the preroll and PLAYING

// Holds the streaming thread that has just prerolled the song (the pipeline is PAUSED and
// about to go on to PLAYING by itself) until the player has handled buffering news posted
// right then: a dip to 0 % and back to 100 %.
class BufferingAfterPreroll {
 public:
  BufferingAfterPreroll() {
    GstPlayer::InitGStreamer();
    signal_ = g_signal_lookup("deep-element-added", GST_TYPE_BIN);
    hook_ = g_signal_add_emission_hook(signal_, 0, &BufferingAfterPreroll::OnAdded, this, nullptr);
  }
  ~BufferingAfterPreroll() {
    g_signal_remove_emission_hook(signal_, hook_);
    const std::lock_guard lock(mutex_);
    if (bus_ != nullptr) {
      gst_bus_set_sync_handler(bus_, nullptr, nullptr, nullptr);
      gst_object_unref(bus_);
    }
  }
  BufferingAfterPreroll(const BufferingAfterPreroll&) = delete;
  BufferingAfterPreroll& operator=(const BufferingAfterPreroll&) = delete;

  bool Held() const { return held_; }

 private:
  // The first element added anywhere under a pipeline tells which pipeline is the player's
  // (a bin not yet in one, such as the player's audio filter being built, has no bus).
  static gboolean OnAdded(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* self = static_cast<BufferingAfterPreroll*>(data);
    GstObject* top = GST_OBJECT(gst_object_ref(g_value_get_object(&values[0])));
    while (GstObject* parent = gst_object_get_parent(top)) {
      gst_object_unref(top);
      top = parent;
    }
    const std::lock_guard lock(self->mutex_);
    if (self->bus_ == nullptr && GST_IS_PIPELINE(top)) {
      self->bus_ = gst_element_get_bus(GST_ELEMENT(top));
      self->pipeline_ = top;
      gst_bus_set_sync_handler(self->bus_, &BufferingAfterPreroll::OnMessage, self, nullptr);
    }
    gst_object_unref(top);
    return TRUE;
  }

  static GstBusSyncReply OnMessage(GstBus* bus, GstMessage* message, gpointer data) {
    auto* self = static_cast<BufferingAfterPreroll*>(data);
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_STATE_CHANGED || GST_MESSAGE_SRC(message) != self->pipeline_ ||
        self->held_)
      return GST_BUS_PASS;
    GstState oldState, newState, pending;
    gst_message_parse_state_changed(message, &oldState, &newState, &pending);
    if (oldState != GST_STATE_READY || newState != GST_STATE_PAUSED || pending != GST_STATE_PLAYING)
      return GST_BUS_PASS;
    self->held_ = true;
    gst_bus_post(bus, gst_message_new_buffering(self->pipeline_, 0));
    gst_bus_post(bus, gst_message_new_buffering(self->pipeline_, 100));
    // The GUI thread takes the queued messages one by one; give it the last one's handling.
    for (int i = 0; i < 300 && gst_bus_have_pending(bus); ++i) g_usleep(10'000);
    g_usleep(100'000);
    return GST_BUS_PASS;
  }

  guint signal_ = 0;
  gulong hook_ = 0;
  std::mutex mutex_;
  GstBus* bus_ = nullptr;
  GstObject* pipeline_ = nullptr;  // compared with, never followed
  std::atomic<bool> held_ = false;
};

TEST_F(GstPlayerTest, BufferingNewsRightAfterThePrerollStillEndsInPlaying) {
  // Requests made in that moment were taken by the pipeline and never carried out: it stayed
  // PAUSED with PLAYING pending, the song fetched and silent.
  // The moment comes only when the pipeline goes from READY towards PLAYING in one step; when
  // the stream's own buffering news comes first (a busy machine), the player asks for PAUSED
  // first and there is no such moment: the song is opened again, a few times at most.
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
    BufferingAfterPreroll buffering;
    player->setURL(Url("/media/s01.mp3"));
    ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs)) << "state " << player->playState();
    caught = buffering.Held();
    if (!caught) player->stop();
  }
  ASSERT_TRUE(caught) << "the preroll was never caught";
  EXPECT_TRUE(EverReported(MediaPlayer::Buffering));
  EXPECT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs)) << "state " << player->playState();
  EXPECT_TRUE(errors.empty());
}

// --- The open bound

TEST_F(GstPlayerTest, ASongThatIsNotPlayingWithinTheOpenBoundIsAMediaError) {
  MakePlayer(std::chrono::seconds(2));
  const std::string address = Url("/media/_trickle_s01.mp3");
  player->setURL(address);
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, 15000)) << "state " << player->playState();
  EXPECT_GE(clock.elapsed(), 1500);
  QTest::qWait(kQuietMs);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front().toStdString(), address);
  EXPECT_EQ(player->playState(), MediaPlayer::Ready);
  EXPECT_FALSE(EverReported(MediaPlayer::Playing));
}

// --- Local files, position and duration

class LocalFileTest : public GstPlayerTest, public ::testing::WithParamInterface<const char*> {
 protected:
  static void SetUpTestSuite() {
    files = std::make_unique<QTemporaryDir>();
    // Three seconds, longer than the open bound the tests give the player.
    MakeMedia(*files, "three.mp3", "audiotestsrc num-buffers=30 samplesperbuffer=4410 ! audio/x-raw,rate=44100 ! "
                                   "audioconvert ! lamemp3enc");
    MakeMedia(*files, "three.ogg", "audiotestsrc num-buffers=30 samplesperbuffer=4410 ! audio/x-raw,rate=44100 ! "
                                   "audioconvert ! vorbisenc ! oggmux");
  }
  static void TearDownTestSuite() { files.reset(); }

  static QString File(const char* name) { return files->filePath(QString::fromUtf8(name)); }

  static inline std::unique_ptr<QTemporaryDir> files;
};

TEST_P(LocalFileTest, PlaysToItsEndPastTheOpenBoundWithPositionAndDuration) {
  const QString path = File(GetParam());
  ASSERT_TRUE(QFile::exists(path)) << "gst-launch-1.0 could not make the test file";
  MakePlayer(std::chrono::milliseconds(1500));
  EXPECT_EQ(player->position(), -1);
  EXPECT_EQ(player->duration(), -1);

  std::vector<qint64> reported;  // duration() whenever a change is announced
  QObject::connect(player.get(), &MediaPlayer::OnDurationChange, &receiver,
                   [&] { reported.push_back(player->duration()); });
  player->setLocalFile(path.toStdString());
  EXPECT_EQ(player->URL(), QUrl::fromLocalFile(path).toString().toStdString());
  EXPECT_EQ(player->position(), -1);  // still opening
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs)) << "state " << player->playState();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.empty(); }, 2000)) << "no duration while playing";
  EXPECT_NEAR(static_cast<double>(reported.front()), 3000.0, 300.0);
  EXPECT_NEAR(static_cast<double>(player->duration()), 3000.0, 300.0);
  const qint64 first = player->position();
  QTest::qWait(500);
  const qint64 second = player->position();
  EXPECT_GE(first, 0);
  EXPECT_GT(second, first);
  EXPECT_LE(second, player->duration());

  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs)) << "state " << player->playState();
  EXPECT_TRUE(errors.empty()) << "failed after " << errors.size() << " error(s)";
  EXPECT_EQ(player->position(), -1);
}

TEST_P(LocalFileTest, SeekMovesTheSongPlayingOrPausedAndIsRefusedBeforeItPlays) {
  const QString path = File(GetParam());
  ASSERT_TRUE(QFile::exists(path)) << "gst-launch-1.0 could not make the test file";
  EXPECT_FALSE(player->canSeek());
  EXPECT_FALSE(player->seek(1000));
  player->setLocalFile(path.toStdString());
  ASSERT_TRUE(WaitForState(MediaPlayer::Playing, kOpenTimeoutMs)) << "state " << player->playState();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->canSeek(); }, 3000)) << "a local file never became seekable";

  ASSERT_TRUE(player->seek(2000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->position() >= 1900; }, 2000))
      << "position " << player->position() << " after a seek to 2000 ms";
  EXPECT_EQ(player->playState(), MediaPlayer::Playing);

  // Paused, the song moves and stays paused.
  player->pause();
  ASSERT_TRUE(WaitForState(MediaPlayer::Paused, kOpenTimeoutMs));
  ASSERT_TRUE(player->seek(500));
  QTest::qWait(300);
  EXPECT_EQ(player->playState(), MediaPlayer::Paused);
  EXPECT_NEAR(static_cast<double>(player->position()), 500.0, 150.0);
  player->play();
  // The rest of the song, from 0.5 s, then its end as ever.
  ASSERT_TRUE(WaitForState(MediaPlayer::Stopped, kSongTimeoutMs)) << "state " << player->playState();
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(player->canSeek());
}

INSTANTIATE_TEST_SUITE_P(Formats, LocalFileTest, ::testing::Values("three.mp3", "three.ogg"),
                         [](const auto& info) { return std::string(info.param).substr(6); });

TEST_F(GstPlayerTest, LocalFilesThatAreNotPlayableFilesAreMediaErrors) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("fifo.mp3");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    std::string reported;  // what OnMediaError names
  };
  const Case cases[] = {
      {"relative", "media/s01.mp3", "media/s01.mp3"},
      {"missing", dir.filePath("missing.mp3").toStdString(),
       QUrl::fromLocalFile(dir.filePath("missing.mp3")).toString().toStdString()},
      {"folder", dir.path().toStdString(), QUrl::fromLocalFile(dir.path()).toString().toStdString()},
      // filesrc would block in open() until a writer came.
      {"fifo", fifo.toStdString(), QUrl::fromLocalFile(fifo).toString().toStdString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    player->setLocalFile(c.path);
    EXPECT_TRUE(errors.empty()) << "raised from inside setLocalFile";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kOpenTimeoutMs));
    QTest::qWait(200);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().toStdString(), c.reported);
    EXPECT_EQ(player->playState(), MediaPlayer::Ready);
  }
  EXPECT_FALSE(EverReported(MediaPlayer::Stopped));

  // An empty path is no file at all, as an empty address: Ready, and no error.
  errors.clear();
  player->setLocalFile("");
  QTest::qWait(kQuietMs);
  EXPECT_EQ(player->playState(), MediaPlayer::Ready);
  EXPECT_TRUE(errors.empty());
}

}  // namespace
