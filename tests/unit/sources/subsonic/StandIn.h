#pragma once

#include <QJsonArray>
#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <ostream>

// Readable QStrings in GoogleTest's messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// tools/subsonic_standin.py (or another server script of tools/ that prints its port on its
// first line and logs at /_control/log) run for one test, on a free port of 127.0.0.1.
class StandIn {
 public:
  explicit StandIn(const QStringList& arguments = {},
                   const QString& script = QStringLiteral(TUNEWISP_TOOLS_DIR "/subsonic_standin.py"));
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool Running() const { return port_ > 0; }
  int Port() const { return port_; }
  QUrl Base(const QString& path = QStringLiteral("/")) const;
  // Every request the stand-in has answered or is answering, oldest first.
  QJsonArray Requests() const;
  // The requests of one method ("ping", "getRandomSongs", ...).
  QJsonArray Requests(const QString& method) const;
  // The requests of one method once there are `count` of them, or as they are after `ms`
  // (calls about songs go out on a thread of their own).
  QJsonArray Requests(const QString& method, qsizetype count, int ms = 10'000) const;
  void Stop();

 private:
  QProcess process_;
  int port_ = 0;
};

// Messages of every category while it lives, e.g. to check that none carries a secret.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  QStringList Messages() const;
  QString Text() const { return Messages().join(u'\n'); }
};
