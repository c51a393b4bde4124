/*
 * Picks the password, with the environment ahead of the settings file; the warning about the
 * file's permissions comes first and appears even when the environment wins.
 */
#include "SubsonicPassword.h"

#include "Settings.h"
#include "SourceLog.h"

QString SubsonicPassword(const Settings& settings) {
  if (settings.passwordExposed())
    qCWarning(lcSource).noquote() << "The settings file" << settings.path()
                                    << "holds a password and others may read it; make it private with"
                                    << "chmod 600" << settings.path();
  // A variable that is set but empty still counts, so the file's password is then not used.
  if (qEnvironmentVariableIsSet("TUNEWISP_PASSWORD")) return qEnvironmentVariable("TUNEWISP_PASSWORD");
  return settings.value(QStringLiteral("password")).toString();
}
