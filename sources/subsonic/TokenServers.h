#pragma once

#include <QString>
#include <QStringList>

// Which Subsonic servers (and users) once took a salted token, remembered across runs, so
// that such a server never receives the password itself later, whatever it then claims.
// Kept in $XDG_STATE_HOME/tunewisp/token-servers (~/.local/state when unset), one source
// identity a line, private to the user and rewritten atomically; also kept in memory for the
// rest of the run, in case the file cannot be read or written. Thread-safe; does disk work, so
// used on a source's worker thread.
class TokenServers {
 public:
  static QString DefaultPath();

  // An empty path remembers nothing (the source keeps what it learnt for its own life).
  explicit TokenServers(QString path);

  bool Knows(const QString& server) const;
  void Remember(const QString& server);

  // Servers kept in the file at most; the oldest go first.
  static constexpr qsizetype MaxServers = 500;

 private:
  // The servers in the file; false when it exists but cannot be read as ours (it is then
  // left alone).
  bool Read(QStringList* servers) const;

  QString path_;
};
