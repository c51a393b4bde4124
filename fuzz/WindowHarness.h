#pragma once

// The player window built from its real stored layout, with a player that plays nothing
// and a transport that answers from memory, on Qt's offscreen platform. The cover target
// drives the window's own song change with arbitrary bytes as the cover picture.

#include "Application.h"
#include "ComponentRegistry.h"
#include "Dialogs.h"
#include "FakePlayer.h"
#include "FakeTransport.h"
#include "untMusic.h"

#include <QApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <memory>
#include <string>

namespace FuzzWindow {

inline constexpr const char* kSongUrl = "http://m/song.mp3";
inline constexpr const char* kPictureUrl = "http://p/cover.png";

struct Harness {
  std::unique_ptr<QApplication> app;
  std::shared_ptr<FakeTransport::Script> http;
  std::unique_ptr<Tfrmusic, FormDeleter> form;
};

inline Harness& Instance() {
  static Harness harness;
  return harness;
}

// One whole song change: the window orders it, its source finds the song on its own thread,
// and the window draws and plays it once the answer is back.
inline void Change() {
  Harness& h = Instance();
  h.form->NextMusic(nullptr);
  const QDeadlineTimer deadline(10'000);
  while (h.form->ChangeUnderway() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  }
  if (h.form->ChangeUnderway()) std::abort();
}

inline std::string Reply(const std::string& picture) {
  return std::string(R"({"code":1,"data":{"name":"晨曦","url":")") + kSongUrl +
         R"(","picurl":")" + picture + R"(","artistsname":"测试乐队"}})";
}

// Makes the application and the window once per process. The window's first lookup finds
// no answer and fails, as with an unreachable service.
inline void Start(int* argc, char*** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  Harness& h = Instance();
  h.app = std::make_unique<QApplication>(*argc, *argv);
  ComponentRegistry::RegisterStandardComponents();
  ComponentRegistry::Register("MediaPlayer", [](QObject* owner) { return new FakePlayer(owner); });
  // A dialog would wait for a person; none may open while fuzzing.
  Dialogs::SetPresenter([](const Dialogs::Request&) -> int { std::abort(); });
  h.http = FakeTransport::Install();
  h.form = Application::CreateForm<Tfrmusic>();
  while (h.form->ChangeUnderway()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  // One whole song change first, so that what Qt sets up once per process (fonts, image
  // plugins) is in place before the first input.
  h.http->Respond(Song::LookupAddress(), QByteArray::fromStdString(Reply(kPictureUrl)));
  Change();
  h.http->answers.clear();
  h.http->ClearLog();
  // The window is torn down before the application at exit, as in the program.
  std::atexit([] {
    Harness& h = Instance();
    h.form.reset();
    FakeTransport::Uninstall();
    h.app.reset();
  });
}

}  // namespace FuzzWindow
