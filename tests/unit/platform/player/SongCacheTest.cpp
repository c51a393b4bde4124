// The offline cache's files: a song kept only once its ranges cover the length the server
// gave, the order songs go in when room is needed, the disk's free space, what a cut-off
// run leaves; and the HTTP source keeping the very bytes it reads.
#include "HttpSource.h"
#include "LoopbackServer.h"
#include "SongCache.h"
#include "SongWriter.h"
#include "StreamKeeping.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <QTemporaryDir>

#include <fstream>
#include <sstream>
#include <iterator>

namespace {

std::string Bytes(std::size_t size, int seed = 1) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed * 31 + i / 97) & 0xff);
  return bytes;
}

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t FilesIn(const std::filesystem::path& folder) {
  std::error_code error;
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder, error), {}));
}

class SongCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    SongCache::SetLimitBytes(1 << 20);
  }
  void TearDown() override { SongCache::SetLimitBytes(SongCache::kDefaultLimitMb << 20); }
  std::shared_ptr<SongCache> Make(std::int64_t freeBytes = std::int64_t{100} << 30) {
    SongCache::Options options;
    options.folder = std::filesystem::path(dir_.path().toStdString()) / "server";
    options.freeBytes = [freeBytes](const std::filesystem::path&) { return std::optional<std::int64_t>(freeBytes); };
    return std::make_shared<SongCache>(options);
  }
  // Keeps a song written in one piece; whether it was kept.
  static bool Keep(SongCache& cache, const std::string& id, const std::string& bytes) {
    std::unique_ptr<SongWriter> writer = cache.Writer(id);
    if (!writer) return false;
    writer->Begin(static_cast<std::int64_t>(bytes.size()));
    writer->Write(0, bytes.data(), bytes.size());
    return writer->Kept();
  }
  QTemporaryDir dir_;
};

// Each response a song's reading went through: its offset and length, and the length the
// server gave for the whole song with it.
struct Piece {
  std::int64_t offset;
  std::int64_t size;
  std::optional<std::int64_t> total;
};
struct WriterCase {
  const char* name;
  std::vector<Piece> pieces;
  bool kept;
};

class SongWriterTest : public SongCacheTest, public ::testing::WithParamInterface<WriterCase> {};

TEST_P(SongWriterTest, KeptOnlyWhenTheRangesCoverTheWholeLength) {
  const std::string body = Bytes(10'000);
  auto cache = Make();
  {
    std::unique_ptr<SongWriter> writer = cache->Writer("s1");
    ASSERT_NE(writer, nullptr);
    for (const Piece& piece : GetParam().pieces) {
      writer->Begin(piece.total);
      // Read in blocks, as the element reads.
      for (std::int64_t at = piece.offset; at < piece.offset + piece.size; at += 3000) {
        const std::int64_t size = std::min<std::int64_t>(3000, piece.offset + piece.size - at);
        writer->Write(at, body.data() + at, static_cast<std::size_t>(size));
      }
    }
    EXPECT_EQ(writer->Kept(), GetParam().kept);
  }
  const std::optional<std::filesystem::path> kept = cache->Kept("s1");
  ASSERT_EQ(kept.has_value(), GetParam().kept);
  if (kept) {
    EXPECT_EQ(Contents(*kept), body);
  }
  // Nothing half-written stays behind the writer.
  EXPECT_EQ(FilesIn(cache->Folder()), GetParam().kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, SongWriterTest,
    ::testing::Values(WriterCase{"WholeInOneGo", {{0, 10'000, 10'000}}, true},
                      // A demuxer that looks at the end first, then reads from the start.
                      WriterCase{"EndFirstThenFromTheStart", {{9'000, 1'000, 10'000}, {0, 10'000, 10'000}}, true},
                      WriterCase{"OverlappingRanges", {{0, 6'000, 10'000}, {4'000, 6'000, 10'000}}, true},
                      // The listener left after a seek: the part skipped over never came.
                      WriterCase{"ASeekSkippedAPart", {{0, 3'000, 10'000}, {7'000, 3'000, 10'000}}, false},
                      WriterCase{"LeftBeforeTheEnd", {{0, 9'999, 10'000}}, false},
                      WriterCase{"ChangedOnTheServer", {{0, 5'000, 10'000}, {5'000, 5'000, 10'001}}, false},
                      WriterCase{"NoLengthGiven", {{0, 10'000, std::nullopt}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SongCacheTest, RoomIsMadeInTheOrderGivenSongsNotNamedFirst) {
  auto cache = Make();
  SongCache::SetLimitBytes(4'000);
  for (const char* id : {"old", "loved", "recent", "stray"}) ASSERT_TRUE(Keep(*cache, id, Bytes(1'000)));
  // "stray" is known to no one: it goes before the songs the order names.
  cache->SetRemovalOrder({"old", "recent", "loved"});
  ASSERT_TRUE(Keep(*cache, "new1", Bytes(1'500)));
  auto ids = cache->KeptIds();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"loved", "new1", "recent"}));
  EXPECT_LE(cache->SizeBytes(), 4'000);
  // A song larger than the whole limit is not kept, and takes nothing out for it.
  EXPECT_FALSE(Keep(*cache, "huge", Bytes(4'001)));
  EXPECT_EQ(cache->KeptIds().size(), 3u);
  // A lower limit trims, in the order (the new song played after "recent").
  cache->SetRemovalOrder({"recent", "new1", "loved"});
  SongCache::SetLimitBytes(2'600);
  cache->Trim();
  ids = cache->KeptIds();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"loved", "new1"}));
  SongCache::SetLimitBytes(0);
  cache->Trim();
  EXPECT_TRUE(cache->KeptIds().empty());
}

TEST_F(SongCacheTest, ASongThatWouldLeaveLessThanTheDisksReserveIsNotKept) {
  const std::int64_t reserve = std::int64_t{1} << 30;
  EXPECT_TRUE(Keep(*Make(reserve + 1'000), "fits", Bytes(1'000)));
  EXPECT_FALSE(Keep(*Make(reserve + 999), "tight", Bytes(1'000)));
  EXPECT_FALSE(Keep(*Make(-1), "unknown", Bytes(10)));
}

TEST_F(SongCacheTest, HalfWrittenAndDamagedFilesAreNeverKeptAndLeftoversGo) {
  auto cache = Make();
  ASSERT_TRUE(Keep(*cache, "whole", Bytes(1'000)));
  // What a run killed mid-song leaves: its temporary file; and a kept file cut short.
  const std::filesystem::path whole = *cache->Kept("whole");
  std::ofstream(cache->Folder() / "7331.part") << "half a song";
  std::ofstream(cache->Folder() / "637574-1000.song") << "cut short";
  EXPECT_EQ(cache->KeptIds(), std::vector<std::string>{"whole"});
  EXPECT_FALSE(cache->Kept("cut"));
  // A song under way is not a leftover.
  std::unique_ptr<SongWriter> writing = cache->Writer("now");
  writing->Begin(100);
  writing->Write(0, "x", 1);
  EXPECT_EQ(cache->Writer("now"), nullptr);
  cache->RemoveLeftovers();
  EXPECT_FALSE(std::filesystem::exists(cache->Folder() / "7331.part"));
  EXPECT_TRUE(std::filesystem::exists(cache->Folder() / "6e6f77.part"));
  EXPECT_TRUE(std::filesystem::exists(whole));
}

TEST_F(SongCacheTest, LinksPlantedInTheCacheAreNeverFollowedAndASongHasOneWriter) {
  auto cache = Make();
  std::filesystem::create_directories(cache->Folder());
  const std::filesystem::path victim = std::filesystem::path(dir_.path().toStdString()) / "victim";
  std::ofstream(victim) << "the user's file";
  // A link where the song's temporary file goes ("s1" is 7331) is replaced, not written through.
  std::filesystem::create_symlink(victim, cache->Folder() / "7331.part");
  ASSERT_TRUE(Keep(*cache, "s1", Bytes(100)));
  EXPECT_EQ((std::stringstream() << std::ifstream(victim).rdbuf()).str(), "the user's file");
  // A link under a kept song's name, with the right length, is no kept song ("s2" is 7332).
  std::filesystem::create_symlink(*cache->Kept("s1"), cache->Folder() / "7332-100.song");
  EXPECT_FALSE(cache->Kept("s2"));
  // Two streams of one song: only the first keeps it; the second never writes over it.
  std::unique_ptr<SongWriter> first = cache->Writer("dup");
  std::unique_ptr<SongWriter> second = cache->Writer("dup");
  ASSERT_TRUE(first && second);
  const std::string bytes = Bytes(50);
  first->Begin(50);
  second->Begin(50);
  first->Write(0, bytes.data(), 25);
  second->Write(0, bytes.data(), 50);
  first->Write(25, bytes.data() + 25, 25);
  EXPECT_TRUE(first->Kept());
  EXPECT_FALSE(second->Kept());
  ASSERT_TRUE(cache->Kept("dup"));
  EXPECT_EQ((std::stringstream() << std::ifstream(*cache->Kept("dup")).rdbuf()).str(), bytes);
}

// Through the element: what the player reads is what is kept, once it read all of it.
bool Registered() {
  static const bool ok = [] {
    gst_init(nullptr, nullptr);
    return HttpSource::Register();
  }();
  return ok;
}


TEST_F(SongCacheTest, TheHttpSourceKeepsTheBytesItReadsOnceItReadThemAll) {
  ASSERT_TRUE(Registered());
  const std::string body = Bytes(200'000, 7);
  const LoopbackServer* self = nullptr;
  LoopbackServer server([&](const std::string&) {
    return LoopbackServer::Reply{LoopbackServer::RangedResponse(self->Requests().back(), body)};
  });
  self = &server;
  auto cache = Make();
  for (const bool seekPastAPart : {true, false}) {
    const std::string id = seekPastAPart ? "seeked" : "whole";
    const std::string url = server.Url("/rest/stream.view?id=" + id);
    StreamKeeping::Keep(url, cache, id);
    GstElement* pipeline = gst_parse_launch(
        (std::string(HttpSource::kFactoryName) + " location=" + url + " ! fakesink sync=false").c_str(), nullptr);
    ASSERT_NE(pipeline, nullptr);
    if (seekPastAPart) {
      gst_element_set_state(pipeline, GST_STATE_PAUSED);
      ASSERT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
      ASSERT_TRUE(gst_element_seek_simple(pipeline, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, 150'000));
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* end = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
    gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    const std::optional<std::filesystem::path> kept = cache->Kept(id);
    EXPECT_EQ(kept.has_value(), !seekPastAPart) << id;
    if (kept) {
      EXPECT_EQ(Contents(*kept), body);
    }
  }
  // One request for the whole song, two for the one sought in: the song was never fetched twice.
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(FilesIn(cache->Folder()), 1u);
}

}  // namespace
