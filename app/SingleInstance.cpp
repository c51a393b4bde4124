#include "SingleInstance.h"

#include "DesktopLog.h"

#include "Settings.h"
#include "UniqueFd.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A command line is one line of JSON (an array of strings); the answer is "ok".
constexpr char kAnswer[] = "ok\n";
// A later start sends a command line, not a file: anything longer is not one of ours.
constexpr qsizetype kLongestMessage = 64 * 1024;
constexpr int kBacklog = 8;
// A later start sends its line as soon as it is connected: one that has not within this
// time is stuck or is not one of ours, and keeps a descriptor for nothing.
constexpr std::chrono::milliseconds kPatience{1500};
// Later starts come one at a time, from the user's hand: more waiting than this are not.
constexpr std::size_t kMostWaiting = 16;
// After accept() failed for want of descriptors or memory: the connection stays queued and
// the socket stays readable, so it is left alone for this long instead of retried at once.
constexpr std::chrono::milliseconds kAcceptPause{1000};

using Clock = std::chrono::steady_clock;

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The socket address for a path; false when the path does not fit.
bool AddressOf(const QString& name, sockaddr_un* address) {
  const QByteArray path = QFile::encodeName(name);
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  return true;
}

// Waits until `fd` is ready for `events` or the deadline has passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

// One later start's connection to the running program, until its command line has come.
class SingleInstance::Peer : public QObject {
 public:
  Peer(SingleInstance* owner, UniqueFd fd)
      : QObject(owner),
        owner_(owner),
        fd_(std::move(fd)),
        notifier_(std::make_unique<QSocketNotifier>(fd_.Get(), QSocketNotifier::Read)) {
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Read(); });
    patience_.setSingleShot(true);
    connect(&patience_, &QTimer::timeout, this, [this] {
      qCDebug(lcDesktop) << "closed a connection that sent no command line in time";
      Drop();
    });
    patience_.start(kPatience);
  }

  // Closes the connection (soon: the object may be in one of its own handlers).
  void Drop() {
    if (dropped_) return;
    dropped_ = true;
    notifier_->setEnabled(false);
    patience_.stop();
    owner_->Forget(this);
    deleteLater();
  }

  void Read() {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_.Get(), chunk, sizeof chunk, 0);
      if (got > 0) {
        received_.append(chunk, got);
        if (received_.contains('\n')) return Take();
        if (received_.size() > kLongestMessage) return Drop();
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      return Drop();  // closed before a whole line, or failed
    }
  }

 private:
  void Take() {
    const QByteArray line = received_.left(received_.indexOf('\n'));
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isArray()) {
      qCWarning(lcDesktop) << "a later start sent something else than its command line";
      return Drop();
    }
    QStringList arguments;
    for (const QJsonValue& value : document.array()) arguments << value.toString();
    // Three bytes into an empty socket buffer: the send does not block.
    if (::send(fd_.Get(), kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) < 0)
      qCWarning(lcDesktop) << "cannot answer a later start:" << ErrorText(errno);
    SingleInstance* owner = owner_;
    Drop();
    // After the answer: what follows may take a while.
    if (const auto source = SourceOf(arguments)) emit owner->SourceRequested(*source);
    emit owner->RaiseRequested();
  }

  SingleInstance* owner_;
  UniqueFd fd_;
  std::unique_ptr<QSocketNotifier> notifier_;  // goes before the descriptor
  QTimer patience_;
  QByteArray received_;
  bool dropped_ = false;
};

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

SingleInstance::~SingleInstance() {
  if (!listener_.Valid()) return;
  // The socket's file goes with the program, unless another program has put its own there.
  struct stat now {};
  const QByteArray path = QFile::encodeName(serverName_);
  if (::stat(path.constData(), &now) == 0 && now.st_dev == bound_.st_dev && now.st_ino == bound_.st_ino)
    ::unlink(path.constData());
}

bool SingleInstance::IsListening() const { return listener_.Valid(); }

bool SingleInstance::HandOver(const QString& serverName, const QStringList& arguments, int timeoutMs) {
  sockaddr_un address{};
  if (!AddressOf(serverName, &address)) return false;
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // A local connection is made at once, or refused; EAGAIN: the running program's queue of
  // connections is full for now.
  while (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN || !WaitFor(fd.Get(), POLLOUT, deadline)) return false;
  }
  QByteArray message = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
  message += '\n';
  for (qsizetype sent = 0; sent < message.size();) {
    const ssize_t n = ::send(fd.Get(), message.constData() + sent, static_cast<std::size_t>(message.size() - sent),
                             MSG_NOSIGNAL);
    if (n > 0) {
      sent += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd.Get(), POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  QByteArray answer;
  while (!answer.endsWith('\n') && answer.size() < 64) {
    char chunk[64];
    const ssize_t n = ::recv(fd.Get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      answer.append(chunk, n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd.Get(), POLLIN, deadline)) break;
    } else {
      break;  // closed, or failed
    }
  }
  if (answer != kAnswer) {
    qCWarning(lcDesktop) << "the running program did not answer on" << serverName;
    return false;
  }
  return true;
}

int SingleInstance::Listen() {
  sockaddr_un address{};
  if (!AddressOf(serverName_, &address)) return ENAMETOOLONG;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.Valid()) return errno;
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
  // The user's alone, like the runtime directory it is in.
  if (::chmod(address.sun_path, S_IRUSR | S_IWUSR) != 0 || ::stat(address.sun_path, &bound_) != 0 ||
      ::listen(fd.Get(), kBacklog) != 0) {
    const int error = errno;
    ::unlink(address.sun_path);
    return error;
  }
  notifier_ = std::make_unique<QSocketNotifier>(fd.Get(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SingleInstance::Accept);
  listener_ = std::move(fd);
  return 0;
}

bool SingleInstance::Claim(const QStringList& arguments) {
  if (HandOver(serverName_, arguments)) return false;
  int error = Listen();
  if (error == EADDRINUSE) {
    // Another start got there in between, or a program that ended abnormally left its socket.
    if (HandOver(serverName_, arguments)) return false;
    ::unlink(QFile::encodeName(serverName_).constData());
    error = Listen();
  }
  if (error != 0)
    qCWarning(lcDesktop) << "cannot listen for later starts on" << serverName_ << ":" << ErrorText(error);
  return true;
}

void SingleInstance::Accept() {
  for (;;) {
    UniqueFd fd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.Valid()) {
      const int error = errno;
      if (error == EINTR || error == ECONNABORTED) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) PauseAccepting(error);
      return;  // none left (EAGAIN), or paused
    }
    pauseLogged_ = false;
    // Only the user's own programs; the socket's permissions say so too.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      qCWarning(lcDesktop) << "refused a connection from another user on" << serverName_;
      continue;
    }
    auto* connection = new Peer(this, std::move(fd));
    Keep(connection);
    connection->Read();  // what came with the connection
  }
}

void SingleInstance::Keep(Peer* peer) {
  waiting_.push_back(peer);
  // Dropping takes the peer off the list.
  while (waiting_.size() > kMostWaiting) waiting_.front()->Drop();
}

void SingleInstance::Forget(Peer* peer) { waiting_.remove(peer); }

void SingleInstance::PauseAccepting(int error) {
  if (!pauseLogged_) {
    qCWarning(lcDesktop) << "cannot take a later start's connection for now:" << ErrorText(error);
    pauseLogged_ = true;
  }
  notifier_->setEnabled(false);
  QTimer::singleShot(kAcceptPause, this, [this] {
    if (notifier_) notifier_->setEnabled(true);
  });
}
