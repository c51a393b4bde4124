// The songs' own HTTP source against a loopback server: whole bodies with and without a
// length, a seek answered by a Range request, and the failures a song can meet.
#include "HttpSource.h"
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

namespace {

struct Unref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
using Pipeline = std::unique_ptr<GstElement, Unref>;
using Bus = std::unique_ptr<GstBus, Unref>;
struct MessageUnref {
  void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using Message = std::unique_ptr<GstMessage, MessageUnref>;

// A body long enough for several reads, each byte telling where it is.
std::string songBytes() {
  std::string bytes(300'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

// The element reading `url` into a fake sink that keeps what it renders.
class Reading {
 public:
  explicit Reading(const std::string& url) {
    GError* error = nullptr;
    pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(gst_parse_launch(
        (std::string(HttpSource::kFactoryName) + " name=src ! fakesink name=sink sync=false signal-handoffs=true").c_str(),
        &error))));
    EXPECT_EQ(error, nullptr);
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "src");
    g_object_set(src, "location", url.c_str(), nullptr);
    gst_object_unref(src);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_.get()), "sink");
    g_signal_connect(sink, "handoff", G_CALLBACK(&Reading::OnHandoff), this);
    gst_object_unref(sink);
    bus_.reset(gst_element_get_bus(pipeline_.get()));
  }
  ~Reading() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

  GstElement* Element() const { return pipeline_.get(); }
  // The first EOS or error, within the bound.
  Message Finish(std::chrono::seconds bound = std::chrono::seconds(30)) {
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
    return Message(gst_bus_timed_pop_filtered(
        bus_.get(), static_cast<GstClockTime>(std::chrono::nanoseconds(bound).count()),
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
  }
  std::string Received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  void Forget() {
    std::lock_guard lock(mutex_);
    received_.clear();
  }

 private:
  static void OnHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer self) {
    auto* reading = static_cast<Reading*>(self);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    std::lock_guard lock(reading->mutex_);
    reading->received_.append(reinterpret_cast<const char*>(map.data), map.size);
    gst_buffer_unmap(buffer, &map);
  }

  Pipeline pipeline_;
  Bus bus_;
  std::mutex mutex_;
  std::string received_;
};

// GStreamer started and the element registered, once.
bool registered() {
  gst_init(nullptr, nullptr);
  return HttpSource::Register();
}

struct Case {
  const char* name;
  LoopbackServer::Reply reply;
  // An error of GStreamer's resource domain with this code, its message and debug text
  // holding these; or, with no error, the whole body read to its end.
  int errorCode;
  const char* message;
  const char* debug;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class HttpSourceTest : public ::testing::TestWithParam<Case> {};

TEST_P(HttpSourceTest, ReadsTheWholeBodyOrFailsWithTheReason) {
  const Case& c = GetParam();
  ASSERT_TRUE(registered());
  LoopbackServer server([&](const std::string&) { return c.reply; });
  const std::string url = server.Url("/song.mp3?u=alice&p=secret1&t=token2");
  // Chosen for an http address over every other source.
  {
    GstElement* made = gst_element_make_from_uri(GST_URI_SRC, url.c_str(), nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(made)), HttpSource::kFactoryName);
    gst_object_unref(gst_object_ref_sink(made));
  }
  Reading reading(url);
  const Message end = reading.Finish();
  ASSERT_NE(end, nullptr) << "neither the end nor an error came";
  if (c.errorCode == 0) {
    ASSERT_EQ(GST_MESSAGE_TYPE(end.get()), GST_MESSAGE_EOS);
    EXPECT_EQ(reading.Received(), songBytes());
    return;
  }
  ASSERT_EQ(GST_MESSAGE_TYPE(end.get()), GST_MESSAGE_ERROR);
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(end.get(), &error, &debug);
  const std::string message = error->message, details = debug != nullptr ? debug : "";
  EXPECT_TRUE(error->domain == GST_RESOURCE_ERROR && error->code == c.errorCode) << message;
  g_error_free(error);
  g_free(debug);
  EXPECT_NE(message.find(c.message), std::string::npos) << message;
  EXPECT_NE(details.find(c.debug), std::string::npos) << details;
  for (const char* secret : {"secret1", "token2"}) EXPECT_EQ(details.find(secret), std::string::npos) << details;
  EXPECT_TRUE(reading.Received().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpSourceTest,
    ::testing::Values(
        Case{"length", {LoopbackServer::Response(200, songBytes(), "Accept-Ranges: bytes\r\n")}, 0, "", ""},
        Case{"noLength", {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + songBytes(), false, true}, 0, "", ""},
        Case{"notFound", {LoopbackServer::Response(404, "gone")}, GST_RESOURCE_ERROR_NOT_FOUND, "Not Found",
             "404"},
        Case{"forbidden", {LoopbackServer::Response(403, "no")}, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "Forbidden",
             "403"},
        Case{"redirectToAFile",
             {LoopbackServer::Response(302, "", "Location: file:///etc/passwd\r\n")},
             GST_RESOURCE_ERROR_READ, "Could not read", "/song.mp3"},
        // Nothing at all after the request: given up within the stall bound.
        Case{"silent", {"", true}, GST_RESOURCE_ERROR_READ, "Could not read", "no data"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The Range a request asked for ("" for none).
std::string rangeOf(const std::string& request) {
  const auto at = request.find("\r\nRange: bytes=");
  if (at == std::string::npos) return {};
  const auto start = at + 15;
  return request.substr(start, request.find("\r\n", start) - start);
}

TEST(HttpSourceSeekTest, ASeekIsARangeRequestFromItsOffset) {
  ASSERT_TRUE(registered());
  const std::string body = songBytes();
  const LoopbackServer* self = nullptr;
  LoopbackServer server([&](const std::string&) {
    return LoopbackServer::Reply{LoopbackServer::RangedResponse(self->Requests().back(), body)};
  });
  self = &server;
  Reading reading(server.Url("/song.ogg"));
  ASSERT_EQ(gst_element_set_state(reading.Element(), GST_STATE_PAUSED), GST_STATE_CHANGE_ASYNC);
  ASSERT_EQ(gst_element_get_state(reading.Element(), nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  gint64 size = -1;
  EXPECT_TRUE(gst_element_query_duration(reading.Element(), GST_FORMAT_BYTES, &size));
  EXPECT_EQ(size, static_cast<gint64>(body.size()));

  constexpr gint64 kOffset = 123'457;
  ASSERT_TRUE(gst_element_seek_simple(reading.Element(), GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, kOffset));
  ASSERT_EQ(gst_element_get_state(reading.Element(), nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
  reading.Forget();
  const Message end = reading.Finish();
  ASSERT_NE(end, nullptr);
  ASSERT_EQ(GST_MESSAGE_TYPE(end.get()), GST_MESSAGE_EOS);
  EXPECT_EQ(reading.Received(), body.substr(kOffset));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(rangeOf(requests.front()), "");
  EXPECT_NE(requests.front().find("\r\nUser-Agent: Tunewisp/"), std::string::npos) << requests.front();
  EXPECT_EQ(rangeOf(requests.back()), std::to_string(kOffset) + "-");
}

}  // namespace

// How a server cuts its answers: after `cutAfter` bytes of the body it closes the
// connection, for the first `cuts` answers; with `resumable` false it refuses ranges.
struct Cut {
  const char* name;
  int cuts;
  std::size_t cutAfter;
  bool resumable;
  // The requests it gets, and whether the song is read whole (else an error ends it).
  std::size_t requests;
  bool whole;
};

void PrintTo(const Cut& c, std::ostream* out) { *out << c.name; }

class HttpSourceCutTest : public ::testing::TestWithParam<Cut> {};

TEST_P(HttpSourceCutTest, ACutBodyIsAskedForAgainFromWhereItStoppedAFewTimesInARow) {
  const Cut& c = GetParam();
  ASSERT_TRUE(registered());
  const std::string body = songBytes();
  const LoopbackServer* self = nullptr;
  int answered = 0;
  LoopbackServer server([&](const std::string&) {
    const std::string range = rangeOf(self->Requests().back());
    const std::size_t first = range.empty() ? 0 : std::stoul(range);
    std::string reply =
        first == 0 ? LoopbackServer::Response(200, body, c.resumable ? "Accept-Ranges: bytes\r\n" : "Accept-Ranges: none\r\n")
                   : LoopbackServer::Response(206, body.substr(first),
                                              "Content-Range: bytes " + std::to_string(first) + "-" +
                                                  std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                                                  "\r\n");
    if (answered++ < c.cuts) reply.resize(reply.size() - (body.size() - first) + c.cutAfter);
    return LoopbackServer::Reply{reply, false, true};
  });
  self = &server;
  Reading reading(server.Url("/song.mp3"));
  const Message end = reading.Finish();
  ASSERT_NE(end, nullptr) << "neither the end nor an error came";
  EXPECT_EQ(GST_MESSAGE_TYPE(end.get()), c.whole ? GST_MESSAGE_EOS : GST_MESSAGE_ERROR);
  const std::string received = reading.Received();
  // Whole, or what came is in its place.
  EXPECT_TRUE(c.whole ? received == body : body.compare(0, received.size(), received) == 0)
      << received.size() << " of " << body.size() << " bytes";
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), c.requests);
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_EQ(rangeOf(requests[i]), std::to_string(i * c.cutAfter) + "-");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HttpSourceCutTest,
    ::testing::Values(Cut{"once", 1, 100'000, true, 2, true},
                      // Three in a row are asked for again; the fourth cut ends the song.
                      Cut{"always", 1000, 1'000, true, 4, false},
                      Cut{"withoutRanges", 1, 100'000, false, 1, false}),
    [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });
