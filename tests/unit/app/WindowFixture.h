#pragma once

// A window built from its real stored layout, with a fake player and a fake transport.

#include "Application.h"
#include "ComponentRegistry.h"
#include "Dialogs.h"
#include "FakePlayer.h"
#include "FakeTransport.h"
#include "untMusic.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QPainter>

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
    http = FakeTransport::install();
    Dialogs::SetPresenter([this](const Dialogs::Request& r) {
      dialogs.push_back(r);
      return 1;
    });
  }
  void TearDown() override {
    form.reset();
    FakeTransport::uninstall();
    Dialogs::SetPresenter(nullptr);
  }

  // The service answers the next lookups with `reply`.
  void Serve(const std::string& reply) { http->respond(Song::LookupAddress(), QByteArray::fromStdString(reply)); }
  void ServeSong(const std::string& id, const std::string& name = "Name", const std::string& artist = "Artist") {
    Serve(Reply(name, artist, "http://m/" + id + ".mp3", "http://p/" + id + ".png"));
  }
  void ServePicture(const std::string& address, const QByteArray& bytes) {
    http->respond(address + Song::kPictureSuffix, bytes);
  }
  void Create() { form = Application::CreateForm<Tfrmusic>(); }
  FakePlayer* player() const { return static_cast<FakePlayer*>(form->wmp1); }

  // The URLs that reached the transport, in order.
  std::vector<std::string> Requested() const {
    std::vector<std::string> urls;
    for (const auto& r : http->requests) urls.push_back(r.url);
    return urls;
  }

  std::shared_ptr<FakeTransport::Script> http;
  std::vector<Dialogs::Request> dialogs;
  std::unique_ptr<Tfrmusic, FormDeleter> form;
};
