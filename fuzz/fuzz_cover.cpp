// The cover step on arbitrary picture bytes: the window looks a song up, fetches its
// picture, decodes it in memory and draws it over its 120 x 120 surface.

#include "WindowHarness.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzWindow::Start(argc, argv);
  FuzzWindow::Harness& h = FuzzWindow::Instance();
  h.http->Respond(Song::LookupAddress(), QByteArray::fromStdString(FuzzWindow::Reply(FuzzWindow::kPictureUrl)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzWindow::Harness& h = FuzzWindow::Instance();
  h.http->Respond(std::string(FuzzWindow::kPictureUrl) + Song::kPictureSuffix,
                  QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  h.http->ClearLog();
  FuzzWindow::Change();
  return 0;
}
