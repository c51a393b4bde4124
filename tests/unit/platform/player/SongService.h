#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The test song service (tools/songservice.py) over the player tests' catalogue, started on
// a free loopback port for the life of the object and stopped by its own process id.
class SongService {
 public:
  // Throws std::runtime_error when the service does not come up within a few seconds.
  SongService();
  ~SongService();
  SongService(const SongService&) = delete;
  SongService& operator=(const SongService&) = delete;

  // "http://127.0.0.1:PORT" + path.
  QString Url(const QString& path) const;
  // A GET of the service, e.g. "/_control/log"; the body, or empty on failure.
  QByteArray Get(const QString& path) const;
  // The logged requests whose path is `path`.
  QJsonArray RequestsFor(const QString& path) const;

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};
