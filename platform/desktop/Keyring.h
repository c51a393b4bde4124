#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Where the desktop keeps secrets, by name. Every call answers later, on the GUI thread,
// through `done`; none blocks.
class Keyring : public QObject {
  Q_OBJECT
 public:
  enum class Outcome {
    Done,         // read or written
    NotFound,     // read: no secret by that name
    Unavailable,  // no keyring answers (no session bus, no Secret Service), or it failed
    Locked,       // the keyring is there but locked, or refused to open the secret
    NoAnswer,     // the keyring is there but gave no answer in time (a prompt nobody sees)
  };
  using Answer = std::function<void(Outcome outcome, const QString& secret)>;

  using QObject::QObject;

  virtual void Read(const QString& name, Answer done) = 0;
  virtual void Write(const QString& name, const QString& secret, Answer done) = 0;
  // False when it is plain that no keyring can answer (no session bus).
  virtual bool Reachable() const { return true; }
};
