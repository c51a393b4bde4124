/*
 * Picks the password for a Subsonic source by comparing accounts: the environment variable is
 * tried first, then the settings file, and each is given out only if its own account matches. Both
 * checks go through SameSubsonicAccount, which compares addresses in the form ServerKey builds.
 */
#include "SubsonicPassword.h"

#include "Redact.h"
#include "Settings.h"
#include "SourceLog.h"
#include "SourceSpec.h"

namespace {

// The server's address in one form, whatever way it was written.
QString ServerKey(const QUrl& address) {
  const QString scheme = address.scheme().toLower();
  QString path = address.path();
  while (path.endsWith(u'/')) path.chop(1);
  return scheme + QStringLiteral("://") + address.host().toLower() + u':' +
         QString::number(address.port(scheme == QLatin1String("https") ? 443 : 80)) + path;
}

}  // namespace

bool SameSubsonicAccount(const SourceSpec& a, const SourceSpec& b) {
  // Sources of another kind never match, even when identical; user names are compared with case.
  return a.kind == SourceSpec::Kind::Subsonic && b.kind == SourceSpec::Kind::Subsonic && a.user == b.user &&
         ServerKey(a.address) == ServerKey(b.address);
}

QString SubsonicPassword(const Settings& settings, const SourceSpec& source, const SourceSpec& startedWith) {
  if (settings.PasswordExposed())
    qCWarning(lcSource).noquote() << "The settings file" << settings.Path()
                                    << "holds a password and others may read it; make it private with"
                                    << "chmod 600" << settings.Path();
  if (qEnvironmentVariableIsSet("TUNEWISP_PASSWORD")) {
    // A match returns here even if the variable is set but empty; a mismatch only warns and goes
    // on to the file.
    if (SameSubsonicAccount(source, startedWith)) return qEnvironmentVariable("TUNEWISP_PASSWORD");
    qCWarning(lcSource).noquote() << "TUNEWISP_PASSWORD is for" << Redacted(startedWith.text)
                                    << "only; it is not sent to" << Redacted(source.text);
  }
  if (!settings.Contains(QStringLiteral("password"))) return {};
  const std::optional<SourceSpec> own = ParseSource(settings.Value(QStringLiteral("source")).toString());
  // If the file's source does not parse, its password matches no account.
  if (own && SameSubsonicAccount(source, *own)) return settings.Value(QStringLiteral("password")).toString();
  qCWarning(lcSource).noquote() << "The password in" << settings.Path() << "is for the file's own source only;"
                                  << "it is not sent to" << Redacted(source.text);
  return {};
}

bool PlainPasswordAllowed(const Settings& settings) {
  // Only the word true, in any letter case, counts; 1 or yes does not.
  return settings.Value(QStringLiteral("allow-plain-password")).toString().compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}
