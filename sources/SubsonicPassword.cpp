#include "SubsonicPassword.h"

#include "Settings.h"
#include "SubsonicLog.h"

QString SubsonicPassword(const Settings& settings) {
  if (settings.passwordExposed())
    qCWarning(lcSubsonic).noquote() << "The settings file" << settings.path()
                                    << "holds a password and others may read it; make it private with"
                                    << "chmod 600" << settings.path();
  if (qEnvironmentVariableIsSet("TUNEWISP_PASSWORD")) return qEnvironmentVariable("TUNEWISP_PASSWORD");
  return settings.value(QStringLiteral("password")).toString();
}
