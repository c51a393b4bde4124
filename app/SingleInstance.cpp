#include "SingleInstance.h"

#include "DesktopLog.h"

#include "Settings.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <utility>

namespace {

// A command line is one line of JSON (an array of strings); the answer is "ok".
constexpr char kAnswer[] = "ok\n";
// A later start sends a command line, not a file: anything longer is not one of ours.
constexpr qint64 kLongestMessage = 64 * 1024;
}  // namespace

QString SingleInstance::ServerName(const QString& runtimeDir, const QString& display,
                                   const QString& settingsPath) {
  const QByteArray key = display.toUtf8() + '\n' + settingsPath.toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(16);
  return runtimeDir + QStringLiteral("/tunewisp-") + QString::fromLatin1(hash) + QStringLiteral(".sock");
}

QString SingleInstance::DefaultServerName() {
  QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("DISPLAY");
  // The runtime directory is the user's own (Qt makes one in /tmp when the variable is unset).
  return ServerName(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation), display,
                    Settings::DefaultPath());
}

std::optional<QString> SingleInstance::SourceOf(const QStringList& arguments) {
  const QString option = QStringLiteral("--source");
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == option && i + 1 < arguments.size()) return arguments[i + 1];
    if (argument.startsWith(option + QLatin1Char('='))) return argument.mid(option.size() + 1);
  }
  return std::nullopt;
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isListening() const { return server_ != nullptr && server_->isListening(); }

bool SingleInstance::HandOver(const QString& serverName, const QStringList& arguments, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
  message += '\n';
  socket.write(message);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  QByteArray answer;
  while (!answer.endsWith('\n') && socket.waitForReadyRead(timeoutMs)) answer += socket.readAll();
  if (answer != kAnswer) {
    qCWarning(lcDesktop) << "the running program did not answer on" << serverName;
    return false;
  }
  return true;
}

bool SingleInstance::Claim(const QStringList& arguments) {
  if (HandOver(serverName_, arguments)) return false;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::Accept);
  if (server_->listen(serverName_)) return true;
  if (server_->serverError() == QAbstractSocket::AddressInUseError) {
    // Another start got there in between, or a program that ended abnormally left its socket.
    if (HandOver(serverName_, arguments)) return false;
    QLocalServer::removeServer(serverName_);
    if (server_->listen(serverName_)) return true;
  }
  qCWarning(lcDesktop) << "cannot listen for later starts on" << serverName_ << ":" << server_->errorString();
  return true;
}

void SingleInstance::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { Read(socket); });
    if (socket->bytesAvailable() > 0) Read(socket);
  }
}

void SingleInstance::Read(QLocalSocket* socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kLongestMessage) socket->abort();
    return;
  }
  const QByteArray line = socket->readLine(kLongestMessage);
  const QJsonDocument document = QJsonDocument::fromJson(line);
  if (!document.isArray()) {
    qCWarning(lcDesktop) << "a later start sent something else than its command line";
    socket->abort();
    return;
  }
  QStringList arguments;
  for (const QJsonValue& value : document.array()) arguments << value.toString();
  socket->write(kAnswer);
  socket->disconnectFromServer();
  // After the answer: what follows may take a while.
  if (const auto source = SourceOf(arguments)) emit SourceRequested(*source);
  emit RaiseRequested();
}
