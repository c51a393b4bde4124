#pragma once

// A window built from its real stored layout, with a fake player. Its songs come either from
// the web lookup over a fake transport (Serve...: the built-in service's rules end to end) or
// from a fake source (UseFakeSource: the window's own part of a song change).
//
// Song changes are asynchronous: Create() and Change() wait, bounded, until the change under
// way has its song.

#include "Application.h"
#include "ComponentRegistry.h"
#include "Dialogs.h"
#include "FakePlayer.h"
#include "FakeSource.h"
#include "FakeTransport.h"
#include "untMusic.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

inline std::string Reply(const std::string& name, const std::string& artist,
                         const std::string& url, const std::string& pic) {
  return R"({"code":1,"data":{"name":")" + name + R"(","url":")" + url + R"(","picurl":")" +
         pic + R"(","artistsname":")" + artist + R"("}})";
}

// The bytes of an image in the given format ("PNG", "JPEG", "BMP", "GIF").
inline QByteArray Encode(const QImage& image, const char* format = "PNG") {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return bytes;
}

inline QImage Solid(QColor colour, int w = 120, int h = 120) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ComponentRegistry::RegisterStandardComponents();
    ComponentRegistry::Register("MediaPlayer", [](QObject* owner) { return new FakePlayer(owner); });
    http = FakeTransport::Install();
    Dialogs::SetPresenter([this](const Dialogs::Request& r) {
      dialogs.push_back(r);
      return 1;
    });
  }
  void TearDown() override {
    if (source) source->Release();
    form.reset();
    Tfrmusic::SetSourceMaker(nullptr);
    FakeTransport::Uninstall();
    Dialogs::SetPresenter(nullptr);
  }

  // Windows made from now on take their songs from `source` instead of the web lookup.
  void UseFakeSource() {
    source = std::make_shared<FakeSource::Script>();
    Tfrmusic::SetSourceMaker([script = source] { return std::make_unique<FakeSource>(script); });
  }

  // The service answers the next lookups with `reply`.
  void Serve(const std::string& reply) { http->Respond(Song::LookupAddress(), QByteArray::fromStdString(reply)); }
  void ServeSong(const std::string& id, const std::string& name = "Name", const std::string& artist = "Artist") {
    Serve(Reply(name, artist, "http://m/" + id + ".mp3", "http://p/" + id + ".png"));
  }
  void ServePicture(const std::string& address, const QByteArray& bytes) {
    http->Respond(address + Song::kPictureSuffix, bytes);
  }

  // Makes the window and waits for its first song change to end.
  void Create() {
    CreateOnly();
    Settle();
  }
  void CreateOnly() { form = Application::CreateForm<Tfrmusic>(); }
  // Waits until no song change is under way.
  void Settle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return form && !form->ChangeUnderway(); }, 10000))
        << "the song change did not end";
  }
  // One song change, to its end.
  void Change() {
    form->NextMusic(nullptr);
    Settle();
  }
  FakePlayer* Player() const { return static_cast<FakePlayer*>(form->wmp1); }

  // The URLs that reached the transport, in order.
  std::vector<std::string> Requested() const {
    std::vector<std::string> urls;
    for (const auto& r : http->requests) urls.push_back(r.url);
    return urls;
  }

  std::shared_ptr<FakeTransport::Script> http;
  std::shared_ptr<FakeSource::Script> source;
  std::vector<Dialogs::Request> dialogs;
  std::unique_ptr<Tfrmusic, FormDeleter> form;
};
