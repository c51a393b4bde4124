// The song lookup on arbitrary reply bytes: the text helpers on their own, then the web
// source's whole lookup with the bytes as the service's reply.

#include "FakeTransport.h"
#include "LookupText.h"
#include "Text.h"
#include "WebSource.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

constexpr const char* kEndpoint = "http://127.0.0.1:8517/random";
constexpr const char* kPictureAddress = "http://p/cover.png?param=120y120";

void Check(bool condition) {
  if (!condition) std::abort();
}

// ExtractBetween gives a piece of the text that stands right behind a start marker and
// right before an end marker, or nothing.
void CheckExtract(const std::string& text, const std::string& start, const std::string& end,
                  int offset) {
  const std::string piece = ExtractBetween(text, start, end, offset);
  if (piece.empty()) return;
  const int p1 = FindFrom(start, text, offset);
  Check(p1 >= 1);
  const std::size_t from = static_cast<std::size_t>(p1 - 1) + start.size();
  Check(text.compare(from, piece.size(), piece) == 0);
  Check(text.compare(from + piece.size(), end.size(), end) == 0);
}

struct Harness {
  std::unique_ptr<QCoreApplication> app;
  std::shared_ptr<FakeTransport::Script> http;
};

Harness& Instance() {
  static Harness harness;
  return harness;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Harness& h = Instance();
  h.app = std::make_unique<QCoreApplication>(*argc, *argv);
  h.http = FakeTransport::Install();
  h.http->Respond(kPictureAddress, QByteArray("picture"));
  std::atexit([] {
    FakeTransport::Uninstall();
    Instance().app.reset();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::string local = Text::Utf8ToLocal(bytes);
  Check(local == (Text::IsValidUtf8(bytes) ? bytes : std::string()));

  // FindFrom over every start position a caller can pass, and a few it should refuse.
  static const std::string markers[] = {"\"name\":\"", "\",\"", "artistsname\":\"", "\"}",
                                        "\"url\":\"", "\"picurl\":\"", ":1,"};
  for (const std::string& m : markers) {
    for (const int start : {-1, 0, 1, 2, static_cast<int>(size), static_cast<int>(size) + 2}) {
      const int at = FindFrom(m, bytes, start);
      Check(at == 0 || (at >= start && bytes.compare(static_cast<std::size_t>(at - 1), m.size(), m) == 0));
    }
  }
  // The input split at its first two NUL bytes into text, start marker and end marker.
  const std::size_t a = bytes.find('\0');
  const std::size_t b = a == std::string::npos ? a : bytes.find('\0', a + 1);
  if (b != std::string::npos) {
    CheckExtract(bytes.substr(b + 1), bytes.substr(0, a), bytes.substr(a + 1, b - a - 1), 1);
  }
  CheckExtract(bytes, "\"name\":\"", "\",\"", 1);
  CheckExtract(bytes, "artistsname\":\"", "\"}", 1);

  // Decoded escapes of valid text are valid text, and no escape decodes to a NUL.
  if (Text::IsValidUtf8(bytes)) {
    if (const auto decoded = DecodeJsonEscapes(bytes)) {
      Check(Text::IsValidUtf8(*decoded));
      Check(std::count(decoded->begin(), decoded->end(), '\0') == std::count(bytes.begin(), bytes.end(), '\0'));
    }
  }

  // A fresh source's lookup with the bytes as the reply. Whatever the reply names as the
  // cover has no answer and fails; the fixed picture address answers.
  Harness& h = Instance();
  WebSource source(kEndpoint);
  h.http->Respond(source.LookupAddress(), QByteArray(reinterpret_cast<const char*>(data),
                                                     static_cast<qsizetype>(size)));
  const NextTrack next = source.Next();
  // Only a well-formed reply is read, so a song found has well-formed text and an address;
  // nothing found comes with a reason.
  if (next.found) {
    Check(Text::IsValidUtf8(next.track.name));
    Check(Text::IsValidUtf8(next.track.artist));
    Check(!next.track.media.empty());
    Check(!next.track.local);
    Check(next.track.cover == Track::Cover::Picture);
  } else {
    Check(!next.reason.isEmpty());
  }
  return 0;
}
