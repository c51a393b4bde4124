#pragma once

#include "SourceSpec.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class Keyring;

// Where a Subsonic server's password is kept, or its API key for a server named without a
// user (the key is kept and looked for as a password is, under the server alone; the settings
// file's key for it is "api-key"). TUNEWISP_PASSWORD (TUNEWISP_API_KEY for a key) wins for the
// server the run started with; else the desktop's keyring, under the server and user. A
// password found in the settings file is moved into the keyring and taken out of the file;
// where no keyring answers it stays there, readable by its owner only. Every answer comes on
// the GUI thread.
class PasswordStore : public QObject {
  Q_OBJECT
 public:
  PasswordStore(Keyring& keyring, QString settingsPath, QObject* parent = nullptr);

  // Reads TUNEWISP_PASSWORD (TUNEWISP_API_KEY when `startedWith` names no user) and takes both
  // out of the environment, so that nothing the program
  // starts inherits it, and overwrites it where the program's start left it (what
  // /proc/PID/environ shows). It is for `startedWith`, the source this run started with, only: a
  // server named later never gets it. Call once, before any thread starts and before anything
  // sets or unsets a variable.
  static void TakeEnvironmentPassword(const SourceSpec& startedWith);

  // The name a server's password is kept under: "USER@http(s)://HOST[:PORT][/PATH]"; an API
  // key's: "API key for http(s)://HOST[:PORT][/PATH]".
  static QString KeyOf(const SourceSpec& spec);

  // The password for a Subsonic server and user; empty when none is kept. When the keyring
  // that holds it is locked or does not answer, no password but `failure`: one line for the
  // title that says so (translated, no secret).
  using Found = std::function<void(const QString& password, const QString& failure)>;
  void Find(const SourceSpec& spec, Found found);

  // Keeps the password for a Subsonic server and user, in the keyring or else in the settings file;
  // `saved` says which.
  using Saved = std::function<void(bool inKeyring)>;
  void Save(const SourceSpec& spec, const QString& password, Saved saved);

  // Moves a password left in the settings file into the keyring, filed under the settings'
  // own Subsonic source.
  void MoveFromFile() { MoveFromFile(nullptr, [](const std::optional<QString>&) {}); }

  // False once the keyring could not be reached: passwords then stay in the settings file.
  bool KeyringAvailable() const;

 signals:
  void KeyringUnavailable();

 private:
  // `done` gets the file's password when it is still in the file (no keyring took it) and
  // belongs to `wanted`.
  void MoveFromFile(const SourceSpec* wanted, std::function<void(const std::optional<QString>&)> done);
  void LookUp(const SourceSpec& spec, const Found& found);
  void NoKeyring();

  Keyring& keyring_;
  QString settingsPath_;
  bool keyringAvailable_ = true;
};
