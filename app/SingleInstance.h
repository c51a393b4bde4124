#pragma once

#include "UniqueFd.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <list>
#include <memory>
#include <optional>

#include <sys/stat.h>

// One running program per user, display and settings folder. The first start listens on a
// local socket in the user's runtime directory; a later start hands its command line over
// and ends, and the running program raises its window and takes the song source the later
// start named. A socket left behind by a program that ended abnormally is taken over. The
// socket is the user's alone, and a connection from another user is refused. A connection
// that sends nothing is closed after a moment, only a few are kept waiting at a time, and
// when no connection can be taken (out of descriptors) the socket is left alone for a while.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The socket's path for a runtime directory, a display (X11's or Wayland's) and the
  // settings file: the same for the same three, different when any differs.
  static QString ServerName(const QString& runtimeDir, const QString& display,
                            const QString& settingsPath);
  // ServerName() for this process's environment.
  static QString DefaultServerName();

  // The value of --source (as "--source VALUE" or "--source=VALUE") in a command line.
  static std::optional<QString> SourceOf(const QStringList& arguments);

  explicit SingleInstance(QString serverName = DefaultServerName(), QObject* parent = nullptr);
  // Removes the socket, unless another program's is there by then.
  ~SingleInstance() override;

  // Hands `arguments` to the running program, if there is one that answers, and returns
  // false: this process has nothing more to do. Otherwise starts listening for later starts
  // and returns true. Without a socket (logged) the program runs on its own.
  bool Claim(const QStringList& arguments);

  // Sends `arguments` to the running program and waits for its answer. True when it took
  // them. Blocking: for the start that is about to end, or any thread of a test.
  static bool HandOver(const QString& serverName, const QStringList& arguments, int timeoutMs = 3000);

  QString ServerName() const { return serverName_; }
  bool IsListening() const;

 signals:
  // A later start happened: the window should come to the front.
  void RaiseRequested();
  // A later start named a song source (raised before RaiseRequested).
  void SourceRequested(const QString& source);

 private:
  class Peer;
  // Binds and listens; 0, or the errno of the step that failed.
  int Listen();
  void Accept();
  // Keeps `peer` among the waiting connections, closing the oldest beyond the bound.
  void Keep(Peer* peer);
  void Forget(Peer* peer);
  // Stops taking connections for a while after accept() failed for want of resources.
  void PauseAccepting(int error);

  QString serverName_;
  UniqueFd listener_;
  std::unique_ptr<QSocketNotifier> notifier_;  // goes before the descriptor
  struct stat bound_ {};  // the socket's file, as bound
  std::list<Peer*> waiting_;  // oldest first; each deletes itself when done
  bool pauseLogged_ = false;
};
