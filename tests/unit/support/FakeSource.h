#pragma once

// A scriptable SongSource for tests of what uses the seam (the window, the finder).
//
//   auto script = std::make_shared<FakeSource::Script>();
//   script->Answer(Song("1"));           // every Next() finds this song from now on
//   script->Queue(NothingFound("why"));  // ...after this one-off answer
//   script->Hold();                      // Next() blocks until Release() or Cancel()
//   auto source = std::make_unique<FakeSource>(script);
//
// The script is shared with the source, which lives on the finder's thread; everything in
// it is guarded by its mutex.

#include "SongSource.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeSource final : public SongSource {
 public:
  struct Script {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<NextTrack> queue;  // one-off answers, first
    NextTrack answer;             // then this, every time
    bool holding = false;
    int asked = 0;        // Next() calls begun
    int cancels = 0;      // Cancel() calls
    int cutShort = 0;     // Next() calls that a Cancel() ended while they were held
    bool destroyed = false;
    // "Started NAME", "Finished NAME PLAYED_MS DURATION_MS end|left", in order.
    std::vector<std::string> events;
    std::vector<QThread*> threads;  // the thread of every Next()
    std::string identity;           // what Identity() gives
    QString description;            // what Describe() gives
    bool cheap = false;             // what CheapToAskAgain() gives
    bool ahead = false;             // what MayAskAhead() gives
    std::vector<std::string> again;  // the id of every song asked for again, in order
    // Whether songs are handed out as a converting server's are: with the quality last given
    // (UseStreamQuality) in Track::quality, and its bitrate in the address ("?kbps=128").
    bool converts = false;
    std::vector<SongFilter> filters;  // every SetFilter(), in order
    bool findsClose = false;          // what FindsCloseSongs() gives
    std::deque<NextTrack> close;      // what CloseTo() gives, one each; then nothing
    std::vector<std::string> seeds;   // the seed's id of every CloseTo(), in order
    std::vector<bool> learning;      // every SetLearning(), in order

    void Answer(NextTrack next) {
      std::lock_guard lock(mutex);
      answer = std::move(next);
    }
    void Queue(NextTrack next) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(next));
    }
    void Hold() {
      std::lock_guard lock(mutex);
      holding = true;
    }
    void Release() {
      {
        std::lock_guard lock(mutex);
        holding = false;
      }
      changed.notify_all();
    }
    int Asked() const {
      std::lock_guard lock(mutex);
      return asked;
    }
    std::vector<std::string> Events() const {
      std::lock_guard lock(mutex);
      return events;
    }
    std::vector<std::string> AskedAgain() const {
      std::lock_guard lock(mutex);
      return again;
    }
  };

  explicit FakeSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~FakeSource() override {
    std::lock_guard lock(script_->mutex);
    script_->destroyed = true;
  }

  NextTrack Next() override {
    std::unique_lock lock(script_->mutex);
    ++script_->asked;
    script_->threads.push_back(QThread::currentThread());
    // Bounded, so that a test that forgets to release cannot hang.
    script_->changed.wait_for(lock, std::chrono::seconds(20),
                              [&] { return !script_->holding || cancelled_; });
    if (cancelled_) {
      if (script_->holding) ++script_->cutShort;
      return {};
    }
    NextTrack next = script_->answer;
    if (!script_->queue.empty()) {
      next = std::move(script_->queue.front());
      script_->queue.pop_front();
    }
    return Converted(std::move(next));
  }
  NextTrack Again(const Track& track) override {
    std::lock_guard lock(script_->mutex);
    script_->again.push_back(track.id);
    return Converted(AsItWas(track));
  }
  void UseStreamQuality(const StreamQuality& quality) override {
    std::lock_guard lock(script_->mutex);
    quality_ = quality;
  }
  bool FindsCloseSongs() const override {
    std::lock_guard lock(script_->mutex);
    return script_->findsClose;
  }
  NextTrack CloseTo(const Track& seed) override {
    std::lock_guard lock(script_->mutex);
    script_->seeds.push_back(seed.id);
    if (script_->close.empty()) return {};
    NextTrack next = std::move(script_->close.front());
    script_->close.pop_front();
    return Converted(std::move(next));
  }
  void Started(const Track& track) override {
    std::lock_guard lock(script_->mutex);
    script_->events.push_back("Started " + track.name);
  }
  void Finished(const Track& track, qint64 playedMs, qint64 durationMs, bool reachedEnd) override {
    std::lock_guard lock(script_->mutex);
    script_->events.push_back("Finished " + track.name + " " + std::to_string(playedMs) + " " +
                              std::to_string(durationMs) + (reachedEnd ? " end" : " left"));
  }
  std::string Identity() const override {
    std::lock_guard lock(script_->mutex);
    return script_->identity;
  }
  QString Describe() const override {
    std::lock_guard lock(script_->mutex);
    return script_->description;
  }
  bool CheapToAskAgain() const override {
    std::lock_guard lock(script_->mutex);
    return script_->cheap;
  }
  void SetFilter(const SongFilter& filter) override {
    std::lock_guard lock(script_->mutex);
    script_->filters.push_back(filter);
  }
  bool MayAskAhead() const override {
    std::lock_guard lock(script_->mutex);
    return script_->ahead;
  }
  void SetLearning(bool on) override {
    std::lock_guard lock(script_->mutex);
    script_->learning.push_back(on);
  }
  void Cancel() override {
    {
      std::lock_guard lock(script_->mutex);
      cancelled_ = true;
      ++script_->cancels;
    }
    script_->changed.notify_all();
  }

  // A song found: "http://m/ID.mp3", cover bytes as given (none: the placeholder).
  static NextTrack Song(const std::string& id, const std::string& name = "Name",
                        const std::string& artist = "Artist", QByteArray cover = {}) {
    NextTrack next;
    next.found = true;
    next.track.name = name;
    next.track.artist = artist;
    next.track.media = "http://m/" + id + ".mp3";
    next.track.publicUrl = next.track.media;
    next.track.id = id;
    next.track.cover = cover.isEmpty() ? Track::Cover::Placeholder : Track::Cover::Picture;
    next.track.coverBytes = std::move(cover);
    return next;
  }
  static NextTrack NothingFound(const QString& reason) {
    NextTrack next;
    next.reason = reason;
    return next;
  }

  // The address without what Converted() added.
  static std::string Unconverted(const std::string& media) { return media.substr(0, media.find('?')); }

 private:
  // Called with the script's mutex held.
  NextTrack Converted(NextTrack next) const {
    if (!script_->converts || !next.found) return next;
    next.track.quality = quality_;
    next.track.media = Unconverted(next.track.media);
    if (quality_.maxKbps > 0) next.track.media += "?kbps=" + std::to_string(quality_.maxKbps);
    return next;
  }

  std::shared_ptr<Script> script_;
  bool cancelled_ = false;  // guarded by the script's mutex
  StreamQuality quality_;   // guarded by the script's mutex
};
