#pragma once

#include "GstPlayer.h"
#include "SongService.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

constexpr int kOpenTimeoutMs = 10000;
// The catalogue's songs last one second; playing one to its end takes a little longer.
constexpr int kSongTimeoutMs = 10000;
// How long a settled state is watched for anything that should not follow.
constexpr int kQuietMs = 600;

// A GstPlayer against the test song service, with every state change and media error it
// reports.
class GstPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<SongService>();
    MakePlayer(GstPlayer::kOpenBound);
  }

  // Replaces the player by one with the given open bound.
  void MakePlayer(std::chrono::milliseconds openBound) {
    player = std::make_unique<GstPlayer>(nullptr, openBound);
    states.clear();
    errors.clear();
    QObject::connect(player.get(), &MediaPlayer::OnPlayStateChange, &receiver,
                     [this](QObject*, int state) { states.push_back(state); });
    QObject::connect(player.get(), &MediaPlayer::OnMediaError, &receiver,
                     [this](QObject*, const QString& item) { errors.push_back(item); });
  }

  std::string Url(const QString& path) const { return service->Url(path).toStdString(); }

  bool WaitForState(int state, int timeoutMs) {
    return QTest::qWaitFor([&] { return player->playState() == state; }, timeoutMs);
  }

  // Requests of the address that read it from its first byte (Ogg playback also asks for its
  // end with a Range request).
  int StartsOf(const QString& path) const {
    int starts = 0;
    for (const auto& request : service->RequestsFor(path)) {
      QString range;
      for (const auto& header : request.toObject().value("headers").toArray())
        if (header.toArray().at(0).toString().compare("Range", Qt::CaseInsensitive) == 0)
          range = header.toArray().at(1).toString();
      if (range.isEmpty() || range.startsWith("bytes=0-")) ++starts;
    }
    return starts;
  }

  bool EverReported(int state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  // Writes a media file with gst-launch-1.0 ("... ! filesink location=" is appended); the
  // file's path, or an empty string when it could not be made.
  static QString MakeMedia(const QTemporaryDir& dir, const QString& name, const QString& pipeline) {
    const QString path = dir.filePath(name);
    QProcess launch;
    launch.setProcessChannelMode(QProcess::ForwardedChannels);
    launch.start(QStringLiteral("gst-launch-1.0"),
                 QProcess::splitCommand(QStringLiteral("-q ") + pipeline + " ! filesink location=" + path));
    if (!launch.waitForFinished(60000) || launch.exitStatus() != QProcess::NormalExit || launch.exitCode() != 0)
      return {};
    return path;
  }

  std::unique_ptr<SongService> service;
  std::unique_ptr<GstPlayer> player;
  QObject receiver;
  std::vector<int> states;
  std::vector<QString> errors;
};
