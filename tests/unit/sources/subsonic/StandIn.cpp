/*
 * Runs a Python server as a child process for a test and reads back the requests it logged, and
 * also collects the program's log messages. The constructor blocks until the server prints its
 * port, and every URL is built from that port. The Requests() overloads build on one another:
 * fetch the whole log over HTTP, filter it by method, then poll the filtered list. LogCapture
 * keeps its list and the handler it replaced in globals, so only one may live at a time.
 */
#include "StandIn.h"

#include "utWinHttp.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

StandIn::StandIn(const QStringList& arguments, const QString& script) {
  process_.setProgram(QStringLiteral("/usr/bin/python3"));
  process_.setArguments(QStringList{script} + arguments);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start();
  // A process that does not start leaves port_ at 0, so Running() is false.
  if (!process_.waitForStarted(10'000)) return;
  // The first line is the port; a server that prepares a library first takes seconds.
  QDeadlineTimer deadline(std::chrono::seconds(90));
  while (!process_.canReadLine() && !deadline.hasExpired() && process_.state() == QProcess::Running)
    process_.waitForReadyRead(200);
  // Empty or non-numeric output gives 0 too, which covers a timeout and a server that exits early.
  port_ = process_.readLine().trimmed().toInt();
}

StandIn::~StandIn() { Stop(); }

void StandIn::Stop() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(10'000);
  }
}

QUrl StandIn::Base(const QString& path) const {
  // The path goes in last, so a percent escape in it is not taken for a place marker.
  return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
}

QJsonArray StandIn::Requests() const {
  TWinHttp http(nullptr);
  const std::string body = http.GetString(Base(QStringLiteral("/_control/log")).toString().toStdString());
  // A body that is not a JSON array gives an empty list, not an error.
  return QJsonDocument::fromJson(QByteArray::fromStdString(body)).array();
}

QJsonArray StandIn::Requests(const QString& method) const {
  QJsonArray result;
  for (const QJsonValue& request : Requests())
    if (request[QStringLiteral("method")].toString() == method) result.append(request);
  return result;
}

QJsonArray StandIn::Requests(const QString& method, qsizetype count, int ms) const {
  QDeadlineTimer deadline(ms);
  // Looks once before the deadline counts, so even with ms at 0 the log is read.
  QJsonArray found = Requests(method);
  while (found.size() < count && !deadline.hasExpired()) {
    QThread::msleep(50);
    found = Requests(method);
  }
  return found;
}

namespace {
QMutex logMutex;
QStringList logMessages;
QtMessageHandler previousHandler = nullptr;

void captureMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  {
    QMutexLocker lock(&logMutex);
    logMessages.append(QString::fromLatin1(context.category ? context.category : "") + QStringLiteral(": ") + message);
  }
  // Called after the lock is released, so a slow handler does not hold up Messages() or other
  // threads' logging.
  if (previousHandler) previousHandler(type, context, message);
}
}  // namespace

LogCapture::LogCapture() {
  // Held through the install: a message from another thread waits in captureMessage until
  // previousHandler is set.
  QMutexLocker lock(&logMutex);
  logMessages.clear();
  previousHandler = qInstallMessageHandler(captureMessage);
}

LogCapture::~LogCapture() {
  // The old handler goes back before the list is cleared, so later messages are not collected.
  qInstallMessageHandler(previousHandler);
  QMutexLocker lock(&logMutex);
  logMessages.clear();
}

QStringList LogCapture::Messages() const {
  QMutexLocker lock(&logMutex);
  return logMessages;
}
