/*
 * Runs a Python song service as a child process and talks HTTP to it over loopback. The
 * constructor asks for port 0 and names a port file, then polls that file until it holds a
 * positive number, so port_ is set before Url or Get can use it. RequestsFor filters the log that
 * Get fetches.
 */
#include "SongService.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>

#include <stdexcept>

SongService::SongService() {
  const QString portFile = dir_.filePath("port");
  process_.setProgram(QStringLiteral(TUNEWISP_PYTHON));
  process_.setArguments({QStringLiteral(TUNEWISP_SONG_SERVICE), "--catalogue",
                         QStringLiteral(TUNEWISP_PLAYER_CATALOGUE), "--port", "0", "--port-file",
                         portFile});
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start();
  if (!process_.waitForStarted(5000)) throw std::runtime_error("the song service did not start");

  QDeadlineTimer deadline(10000);
  while (!deadline.hasExpired() && process_.state() == QProcess::Running) {
    // Opened anew each round: a file that is missing, empty or not a number leaves port_ at 0 and
    // the wait goes on.
    QFile file(portFile);
    if (file.open(QIODevice::ReadOnly)) {
      port_ = file.readAll().trimmed().toInt();
      if (port_ > 0) return;
    }
    QThread::msleep(20);
  }
  throw std::runtime_error("the song service wrote no port");
}

SongService::~SongService() {
  process_.terminate();  // SIGTERM to this process id
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(2000);
  }
}

QString SongService::Url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QByteArray SongService::Get(const QString& path) const {
  // A blocking request with a plain socket, so that the caller's event loop is not run.
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port_));
  if (!socket.waitForConnected(3000)) return {};
  // Connection: close asks the service to hang up after its reply, and that hang-up is what ends
  // the loop below before the deadline.
  socket.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  QByteArray reply;
  QDeadlineTimer deadline(5000);
  while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
    socket.waitForReadyRead(100);
    reply += socket.readAll();
  }
  // Bytes that arrived together with the hang-up may still be buffered.
  reply += socket.readAll();
  const auto split = reply.indexOf("\r\n\r\n");
  return split < 0 ? QByteArray() : reply.mid(split + 4);
}

QJsonArray SongService::RequestsFor(const QString& path) const {
  QJsonArray matching;
  // A failed Get gives an empty body, which parses to an empty array.
  for (const auto& entry : QJsonDocument::fromJson(Get("/_control/log")).array())
    if (entry.toObject().value("path").toString() == path) matching.append(entry);
  return matching;
}
