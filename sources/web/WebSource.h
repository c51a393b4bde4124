#pragma once

#include "SongSource.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class TWinHttp;

// A random-song web service. Each Next() asks the endpoint for one random song of its
// hot-songs chart, cuts name, artist, media address and cover address out of the JSON reply
// by fixed markers, and downloads the cover in the window's size. Runs on the finder's
// worker thread with an HTTP client of its own.
//
// A failed lookup hands the previous song back (with its picture kept), or, while no lookup
// has succeeded yet, reports that there is nothing to play and why.
class WebSource : public SongSource {
 public:
  // The endpoint's address; the lookup appends "?" and the fixed query.
  explicit WebSource(std::string endpoint);
  ~WebSource() override;

  // A lookup whose song the listener banned is made again, a few times; when every answer
  // is banned the change has failed as a failed lookup does.
  NextTrack Next() override;
  // The song at its kept media address, with its cover downloaded anew.
  NextTrack Again(const Track& track) override;
  std::string Identity() const override;
  void UseStore(ListenerStore* store) override { store_ = store; }
  void Cancel() override;

  // The endpoint with its fixed query.
  std::string LookupAddress() const { return lookup_; }
  static std::string LookupAddressOf(const std::string& endpoint);

  // Services of this kind may refuse clients that do not look like a browser, so every
  // request after the first successful lookup names one.
  static constexpr const char* kUserAgent =
      "Mozilla/5.0 (Windows NT 10.0; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/86.0.4240.198 Safari/537.36";
  // Asks the picture server for the window's size.
  static constexpr const char* kPictureSuffix = "?param=120y120";

 private:
  // Nothing new was found: the previous song again, or the reason when there is none.
  NextTrack Failed(const QString& why);
  // The one-line reason for the title when the lookup request itself failed.
  QString Unreachable(const std::string& transportError) const;
  TWinHttp* Client();
  // One lookup; `banned` is set, and nothing is downloaded, when its song is banned.
  NextTrack Lookup(bool* banned);
  QByteArray Cover(TWinHttp& http, const std::string& picture);

  std::string endpoint_;
  std::string lookup_;
  QString hostPort_;
  std::mutex clientMutex_;  // guards client_ against Cancel() from another thread
  std::unique_ptr<TWinHttp> client_;
  std::atomic<bool> cancelled_{false};
  ListenerStore* store_ = nullptr;
  bool found_ = false;  // a lookup has succeeded
  Track last_;
};
