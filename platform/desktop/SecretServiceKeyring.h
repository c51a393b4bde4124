#pragma once

#include "Keyring.h"

// The freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC) through QtKeychain,
// whose jobs run on the GUI thread's event loop. Secrets are filed under the program's name
// as the service and the given name as the key.
class SecretServiceKeyring : public Keyring {
  Q_OBJECT
 public:
  using Keyring::Keyring;

  void Read(const QString& name, Answer done) override;
  void Write(const QString& name, const QString& secret, Answer done) override;
  bool Reachable() const override;

  // A keyring that never answers (a prompt nobody sees) is given up on after this long.
  static constexpr int kPatienceMs = 20'000;
};
