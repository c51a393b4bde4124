// The player's audio filter, measured: a steady tone through the filter into a sink that
// sums its samples, without a clock (as fast as the machine goes).

#include "AudioFilter.h"
#include "GstPlayer.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

// Two tones of one pitch, the loud one 12 dB above the quiet one.
constexpr double kQuiet = 0.1;
// About 0.398: 12 dB is a factor of 10^0.6, or 3.98.
const double kLoud = kQuiet * std::pow(10.0, 12.0 / 20.0);
// Exactly undoes the difference between the tones, so a loud track with this tag should sound as
// loud as the quiet one.
const std::string kLoudTrackGain = "replaygain-track-gain=-12.0";

double Db(double amplitude) { return 20.0 * std::log10(amplitude); }

// Filled by addUp on GStreamer's streaming thread and read by the test only after the pipeline has
// stopped, so it needs no lock.
struct Heard {
  double sumSquares = 0.0;
  double peak = 0.0;
  long samples = 0;
  // The squares are already powers, so the factor is 10 and not 20. With no samples it returns
  // -200, far below the levels tested, instead of dividing by zero.
  double LevelDb() const { return samples == 0 ? -200.0 : 10.0 * std::log10(sumSquares / samples); }
};

GstPadProbeReturn addUp(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* heard = static_cast<Heard*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_PAD_PROBE_OK;
  // Reading the bytes as floats relies on the F32LE mono format that SummingSink forces in front
  // of the sink.
  const auto* samples = reinterpret_cast<const float*>(map.data);
  for (gsize i = 0; i < map.size / sizeof(float); ++i) {
    heard->sumSquares += double(samples[i]) * samples[i];
    heard->peak = std::max(heard->peak, double(std::abs(samples[i])));
    ++heard->samples;
  }
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

// Lets unique_ptr drop a GStreamer reference on each way out of a function.
struct Unref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};

// TRUE gives the bin outer pads for its unlinked ends, so it can be linked like a single element.
// A description that does not parse is recorded as a test failure with GStreamer's own message.
GstElement* parseBin(const std::string& description) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (error != nullptr) {
    ADD_FAILURE() << description << ": " << error->message;
    g_error_free(error);
  }
  return bin;
}

// The end of a filter's output in these tests: the samples as floating-point numbers, into a
// sink whose pad Play() sums up.
GstElement* SummingSink() {
  // fakesink does not wait for the clock by default, so the tone runs at full speed. Play() looks
  // the sink up by this name.
  return parseBin("audioconvert ! capsfilter caps=audio/x-raw,format=F32LE,channels=1 ! fakesink name=sink");
}

// A 2 s tone of `amplitude`, with these tags in its stream (none when empty), through the
// filter and its output; what came out.
Heard Play(AudioFilter& filter, double amplitude, const std::string& tags = {}) {
  // 20 buffers of 4410 samples are 88200 samples, or 2 s at 44100 Hz.
  std::string source = "audiotestsrc wave=sine freq=440 samplesperbuffer=4410 num-buffers=20 volume=" +
                       std::to_string(amplitude) + " ! capsfilter caps=audio/x-raw,format=S16LE,rate=44100,channels=1";
  if (!tags.empty()) source += " ! taginject tags=\"" + tags + "\"";
  // As playbin does before its audio filter: the filter takes the samples converted.
  source += " ! audioconvert";
  // A new pipeline starts with a floating reference; sinking it gives the unique_ptr a reference
  // of its own to drop.
  std::unique_ptr<GstElement, Unref> pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
  GstElement* head = parseBin(source);
  Heard heard;
  // Returns an empty Heard, whose level of -200 dB makes the caller's comparison fail instead of
  // crashing here.
  if (head == nullptr || filter.Output() == nullptr) return heard;
  gst_bin_add_many(GST_BIN(pipeline.get()), head, filter.Element(), filter.Output(), nullptr);
  // The pipeline now holds the filter and its output; their own references stay.
  EXPECT_TRUE(gst_element_link_many(head, filter.Element(), filter.Output(), nullptr));
  std::unique_ptr<GstElement, Unref> sink(gst_bin_get_by_name(GST_BIN(filter.Output()), "sink"));
  std::unique_ptr<GstPad, Unref> pad(gst_element_get_static_pad(sink.get(), "sink"));
  // The probe writes to the local `heard`, so it must be removed before this function returns.
  const gulong probe = gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &addUp, &heard, nullptr);

  gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  std::unique_ptr<GstBus, Unref> bus(gst_element_get_bus(pipeline.get()));
  // Waits for the end of the tone or an error, at most 20 s, so a pipeline that hangs fails the
  // test instead of blocking the run.
  GstMessage* message = gst_bus_timed_pop_filtered(bus.get(), 20 * GST_SECOND,
                                                   static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_NE(message, nullptr) << "the tone did not end";
  if (message != nullptr) {
    EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
    gst_message_unref(message);
  }
  // Going to NULL stops the streaming thread. Only after that are the sums final and the elements
  // ready to leave the pipeline.
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  gst_pad_remove_probe(pad.get(), probe);
  // Takes the filter and its output out before the pipeline goes, so that the same filter can be
  // played again in a new one. Several tests depend on this to compare two tones.
  gst_bin_remove_many(GST_BIN(pipeline.get()), filter.Element(), filter.Output(), nullptr);
  return heard;
}

// The level of a sine of this amplitude.
double SineDb(double amplitude) { return Db(amplitude / std::sqrt(2.0)); }

class AudioFilterTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, since no element can be made before GStreamer is
  // initialised.
  static void SetUpTestSuite() { GstPlayer::InitGStreamer(); }
};

// The defaults of 0 dB keep pre-amp and fallback out of the result unless a test asks for them.
AudioSettings With(AudioSettings::ReplayGain mode, double preamp = 0.0, double fallback = 0.0) {
  AudioSettings settings;
  settings.replayGain = mode;
  settings.preampDb = preamp;
  settings.fallbackDb = fallback;
  return settings;
}

}  // namespace

TEST_F(AudioFilterTest, TrackGainEvensTwoSongsTwelveDecibelsApartAndOffLeavesThem) {
  struct Case {
    AudioSettings::ReplayGain mode;
    double apartDb;
  } const cases[] = {{AudioSettings::ReplayGain::Track, 0.0},
                     {AudioSettings::ReplayGain::Album, 0.0},  // no album gain: the track's
                     {AudioSettings::ReplayGain::Off, 12.0}};
  for (const auto& c : cases) {
    AudioFilter filter(With(c.mode), 0, SummingSink());
    const double loud = Play(filter, kLoud, kLoudTrackGain).LevelDb();
    // Played after the tagged tone on the same filter, so it also shows that the gain of one
    // stream does not stay for an untagged one: 0.1 must come out at its own -23 dB.
    const double quiet = Play(filter, kQuiet).LevelDb();
    EXPECT_NEAR(loud - quiet, c.apartDb, 1.0) << static_cast<int>(c.mode);
    EXPECT_NEAR(quiet, SineDb(kQuiet), 0.5) << "an untagged song at the default fallback, 0 dB";
  }
}

TEST_F(AudioFilterTest, EachSettingMovesTheLevelByItsGain) {
  // The two gains differ by 6 dB, so the level tells which tag was used.
  const std::string bothGains = "replaygain-track-gain=-12.0,replaygain-album-gain=-6.0";
  struct Case {
    const char* what;
    AudioSettings settings;
    std::string tags;
    double gainDb;
  } const cases[] = {
      {"track mode takes the track gain", With(AudioSettings::ReplayGain::Track), bothGains, -12.0},
      {"album mode takes the album gain", With(AudioSettings::ReplayGain::Album), bothGains, -6.0},
      {"the pre-amp adds to a tagged song", With(AudioSettings::ReplayGain::Track, -3.0), bothGains, -15.0},
      {"an untagged song gets the fallback", With(AudioSettings::ReplayGain::Track, 0.0, -6.0), "", -6.0},
      {"and the pre-amp on top", With(AudioSettings::ReplayGain::Track, -3.0, -6.0), "", -9.0},
      {"a raised song is raised", With(AudioSettings::ReplayGain::Track, 0.0, 6.0), "", 6.0},
      {"off ignores tags and fallback", With(AudioSettings::ReplayGain::Off, -3.0, -6.0), bothGains, 0.0},
  };
  for (const auto& c : cases) {
    AudioFilter filter(c.settings, 0, SummingSink());
    // Gains add up in decibels: a track gain of -12 with a pre-amp of -3 gives -15, and a fallback
    // of -6 with the same pre-amp gives -9.
    EXPECT_NEAR(Play(filter, kQuiet, c.tags).LevelDb(), SineDb(kQuiet) + c.gainDb, 0.5) << c.what;
  }
}

TEST_F(AudioFilterTest, SettingsAppliedToAMadeFilterAreHeard) {
  AudioFilter filter(With(AudioSettings::ReplayGain::Track), 0, SummingSink());
  // Fits tells whether the elements already in the filter can take these settings; Apply is called
  // only after it agrees.
  ASSERT_TRUE(filter.Fits(With(AudioSettings::ReplayGain::Album, -4.0, -2.0), 0));
  filter.Apply(With(AudioSettings::ReplayGain::Album, -4.0, -2.0));
  // The tone has no tags, so the fallback of -2 and the pre-amp of -4 add up to -6 dB.
  EXPECT_NEAR(Play(filter, kQuiet).LevelDb(), SineDb(kQuiet) - 6.0, 0.5);
  // Elements that must come or go need a new filter.
  EXPECT_FALSE(filter.Fits(With(AudioSettings::ReplayGain::Off), 0));
  // The filter was made for a balance of 0, so another balance does not fit it.
  EXPECT_FALSE(filter.Fits(With(AudioSettings::ReplayGain::Track), 30));
}

TEST_F(AudioFilterTest, TheServersGainServesAStreamWithoutTagsOfItsOwn) {
  // Each of these sets a single field, so every case shows what the filter does when only that
  // value is known.
  SongGain twelveDown;
  twelveDown.trackGain = -12.0;
  SongGain adviceOnly;
  adviceOnly.fallbackGain = -12.0;
  SongGain albumOnly;
  albumOnly.albumGain = -12.0;
  struct Case {
    const char* what;
    SongGain gain;
    std::string tags;
    double gainDb;
  } const cases[] = {
      {"the server's track gain", twelveDown, "", -12.0},
      {"the server's album gain alone", albumOnly, "", -12.0},
      {"the server's advice for a song it has not measured", adviceOnly, "", -12.0},
      {"the stream's own tags win", twelveDown, "replaygain-track-gain=-3.0", -3.0},
      {"nothing known: the fallback", SongGain{}, "", -6.0},
  };
  for (const auto& c : cases) {
    // The fallback of -6 dB differs from the -12 of the server's gains, so a gain that was ignored
    // shows in the level.
    AudioFilter filter(With(AudioSettings::ReplayGain::Track, 0.0, -6.0), 0, SummingSink());
    filter.SetSongGain(c.gain);
    EXPECT_NEAR(Play(filter, kLoud, c.tags).LevelDb(), SineDb(kLoud) + c.gainDb, 0.5) << c.what;
  }
}

TEST_F(AudioFilterTest, TheServersGainIsForItsOwnSongOnly) {
  AudioFilter filter(With(AudioSettings::ReplayGain::Track), 0, SummingSink());
  SongGain twelveDown;
  twelveDown.trackGain = -12.0;
  filter.SetSongGain(twelveDown);
  // 0.398 lowered by 12 dB is 0.1, the level of the quiet tone.
  EXPECT_NEAR(Play(filter, kLoud).LevelDb(), SineDb(kQuiet), 0.5);
  // An empty gain replaces the one before; nothing of it may be kept for the next tone.
  filter.SetSongGain({});
  EXPECT_NEAR(Play(filter, kLoud).LevelDb(), SineDb(kLoud), 0.5) << "the gain of the song before";
}

TEST_F(AudioFilterTest, AQueuedServerGainIsTheNextStreamsAndASongOpenedAnewDropsIt) {
  AudioFilter filter(With(AudioSettings::ReplayGain::Track), 0, SummingSink());
  SongGain twelveDown;
  twelveDown.trackGain = -12.0;
  // Queued while a song plays (a gapless hand-over): the stream that starts next, here the
  // next tone, takes it.
  filter.SetSongGain({});
  // Queueing changes nothing yet: the gain set above stays in force until a new stream starts.
  filter.QueueSongGain(twelveDown);
  EXPECT_NEAR(Play(filter, kLoud).LevelDb(), SineDb(kQuiet), 0.5) << "the next stream played at another gain";
  EXPECT_NEAR(Play(filter, kLoud).LevelDb(), SineDb(kQuiet), 0.5) << "taken once, the gain holds";
  // A song opened anew gives its own gain, and nothing queued before outlives it.
  filter.QueueSongGain(twelveDown);
  // SetSongGain also discards what is queued, so the next tone plays at its full level.
  filter.SetSongGain({});
  EXPECT_NEAR(Play(filter, kLoud).LevelDb(), SineDb(kLoud), 0.5) << "a queued gain outlived a new opening";
}

// A raise of 15 dB would already take the 0.4 tone to a peak of 2.2, above full scale at 1.0. The
// upper bound on the peak shows that it is limited; the lower bound on the level shows that this
// was not done by giving up the raise.
TEST_F(AudioFilterTest, TheLimiterKeepsARaisedSongFromClipping) {
  AudioFilter filter(With(AudioSettings::ReplayGain::Track, 0.0, 20.0), 0, SummingSink());
  const Heard heard = Play(filter, kLoud);  // 0.4 raised tenfold
  EXPECT_LT(heard.peak, 1.0);
  EXPECT_GT(heard.LevelDb(), SineDb(kLoud) + 6.0) << "still raised";
}

TEST_F(AudioFilterTest, TheVolumeAndMuteAreTheOutputs) {
  // Settings that do not fit one another lead to filters with different elements, so volume and
  // mute are tried on each kind.
  struct Case {
    AudioSettings::ReplayGain mode;
    int balance;
  } const cases[] = {{AudioSettings::ReplayGain::Track, 0},
                     {AudioSettings::ReplayGain::Off, 0},
                     {AudioSettings::ReplayGain::Off, 50}};
  for (const auto& c : cases) {
    AudioFilter filter(With(c.mode), c.balance, SummingSink());
    // Taken from the same filter as a baseline, so whatever the balance does to the level cancels
    // out in the difference.
    const double full = Play(filter, kQuiet).LevelDb();
    // A linear factor, not decibels: half the amplitude is about -6 dB.
    filter.SetVolume(0.5);
    EXPECT_NEAR(Play(filter, kQuiet).LevelDb() - full, Db(0.5), 0.2) << static_cast<int>(c.mode) << " " << c.balance;
    filter.SetMute(true);
    EXPECT_EQ(Play(filter, kQuiet).peak, 0.0);
  }
}

TEST_F(AudioFilterTest, AGainBeyondReplayGainsIsHeldAndAKnownPeakStaysBelowFullScale) {
  // A tone at -40 dBFS, so that no raise tested here reaches the limiter.
  constexpr double kFaint = 0.01;
  SongGain blasting;
  blasting.trackGain = 59.9;
  // Gains of 59.9 and 40 dB must both come out as 15. A known peak of 0.5 leaves only 6 dB up to
  // full scale, so the +12 dB tag is cut to that. Raised by 15 dB the faint tone reaches about
  // 0.056, so the limiter has no part in these results.
  struct Case {
    const char* what;
    AudioSettings settings;
    std::string tags;
    SongGain serverGain;
    double gainDb;
  } const cases[] = {
      {"a tag of +59.9 dB", With(AudioSettings::ReplayGain::Track), "replaygain-track-gain=59.9", {}, 15.0},
      {"a server's +59.9 dB", With(AudioSettings::ReplayGain::Track), "", blasting, 15.0},
      {"a tag of +12 dB with a peak at -6 dBFS",
       With(AudioSettings::ReplayGain::Track),
       "replaygain-track-gain=12.0,replaygain-track-peak=0.5",
       {},
       -20.0 * std::log10(0.5)},
      {"a pre-amp of +40 dB", With(AudioSettings::ReplayGain::Track, 40.0), "", {}, 15.0},
  };
  for (const auto& c : cases) {
    AudioFilter filter(c.settings, 0, SummingSink());
    // An empty gain stands for a server that knows nothing about the song, so those cases depend
    // on tags and settings alone.
    filter.SetSongGain(c.serverGain);
    EXPECT_NEAR(Play(filter, kFaint, c.tags).LevelDb(), SineDb(kFaint) + c.gainDb, 0.5) << c.what;
  }
}
