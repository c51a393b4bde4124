#pragma once

#include "MediaPlayer.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <utility>
#include <vector>

// A MediaPlayer that plays nothing: it records every call in order ("URL http://...",
// "stop", "play", "pause", "volume 100", "controlData"), holds whatever state the test
// sets, and raises the player's events on demand. setURL() leaves the state alone; the
// test decides what the player reports.
class FakePlayer : public MediaPlayer {
 public:
  using MediaPlayer::MediaPlayer;

  std::vector<std::string> calls;
  int state = Undefined;
  QByteArray storedControlData;
  qint64 positionMs = -1;
  qint64 durationMs = -1;
  // The song given to follow the current one (setNext), empty when none; whether it is taken.
  std::string nextMedia;
  SongGain nextGain;
  bool acceptsNext = true;
  int nextGiven = 0;  // setNext() calls that were taken

  void setURL(const std::string& url) override {
    calls.push_back("URL " + url);
    url_ = url;
    nextMedia.clear();
  }
  std::string URL() const override { return url_; }
  void setLocalFile(const std::string& path) override {
    calls.push_back("FILE " + path);
    url_ = "file://" + path;
    nextMedia.clear();
  }
  qint64 position() const override { return positionMs; }
  qint64 duration() const override { return durationMs; }
  // Whether the song's stream can be moved; seek() records "seek MS" and moves positionMs.
  bool seekable = false;
  bool canSeek() const override { return seekable; }
  bool seek(qint64 ms) override {
    if (!seekable) return false;
    calls.push_back("seek " + std::to_string(ms));
    positionMs = ms;
    return true;
  }
  void stop() override {
    calls.push_back("stop");
    nextMedia.clear();
  }
  bool setNext(const std::string& media, bool local, const SongGain& gain) override {
    nextMedia.clear();
    if (!acceptsNext) return false;
    ++nextGiven;
    nextGain = gain;
    nextMedia = local ? "file://" + media : media;
    return true;
  }
  void clearNext() override { nextMedia.clear(); }
  // Whether fadeToNext() takes the song given, as a player with a crossfade set does.
  bool fades = false;
  bool fadeToNext() override {
    if (!fades || nextMedia.empty()) return false;
    calls.push_back("fade");
    url_ = std::exchange(nextMedia, {});
    return true;
  }
  // The song given to setNext() is heard now, as the player reports it at a gapless end.
  void StartNext(qint64 endedDurationMs = -1) {
    url_ = nextMedia;
    nextMedia.clear();
    emit OnNextStarted(this, endedDurationMs);
  }
  void play() override { calls.push_back("play"); }
  void pause() override { calls.push_back("pause"); }
  void setVolume(int volume) override {
    calls.push_back("volume " + std::to_string(volume));
    volume_ = volume;
  }
  int volume() const override { return volume_; }
  int playState() const override { return state; }
  QByteArray controlData() const override { return storedControlData; }
  void setControlData(const QByteArray& data) override {
    calls.push_back("controlData");
    storedControlData = data;
  }

  // Sets the state and raises OnPlayStateChange, as the player does.
  void SetPlayState(int newState) {
    state = newState;
    emit OnPlayStateChange(this, newState);
  }
  void RaiseMediaError() { emit OnMediaError(this, QString::fromStdString(url_)); }
  void RaiseWarning(const QString& description) { emit OnWarning(this, 0, 0, description); }
  // Sets the duration and raises OnDurationChange, as the player does once GStreamer reports it.
  void RaiseDurationChange(qint64 ms) {
    durationMs = ms;
    emit OnDurationChange(this);
  }

 private:
  std::string url_;
  int volume_ = 50;
};
