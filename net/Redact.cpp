/*
 * Masks credentials in text by two regular expression passes, one over query parameters and one
 * over user-info passwords. The parameter names and the pattern built from them are shared by the
 * whole process behind a mutex. Adding names rebuilds the pattern, and each redaction takes the
 * current one under the lock.
 */
#include "Redact.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

struct SecretParameters {
  QMutex mutex;
  QStringList names{QStringLiteral("p"),     QStringLiteral("t"),        QStringLiteral("s"),
                    QStringLiteral("u"),     QStringLiteral("password"), QStringLiteral("token"),
                    QStringLiteral("salt"),  QStringLiteral("apiKey")};
  // Must stay below names, since members are initialised in declaration order and this reads the
  // list.
  QRegularExpression pattern = Pattern(names);

  static QRegularExpression Pattern(const QStringList& names) {
    QStringList escaped;
    for (const QString& name : names) escaped.append(QRegularExpression::escape(name));
    // The separator must stand right before the name, so "?u=ann&top=5" becomes "?u=***&top=5":
    // the p ending "top" does not count.
    return QRegularExpression(QStringLiteral(R"(([?&;](?:%1)=)[^&#\s"'<>]*)").arg(escaped.join(u'|')),
                              QRegularExpression::CaseInsensitiveOption);
  }
};

SecretParameters& Secrets() {
  static SecretParameters secrets;
  return secrets;
}

}  // namespace

void AddSecretParameters(const QStringList& names) {
  SecretParameters& secrets = Secrets();
  const QMutexLocker lock(&secrets.mutex);
  bool added = false;
  for (const QString& name : names) {
    if (name.isEmpty() || secrets.names.contains(name, Qt::CaseInsensitive)) continue;
    secrets.names.append(name);
    added = true;
  }
  if (added) secrets.pattern = SecretParameters::Pattern(secrets.names);
}

QString Redacted(const QString& text) {
  static const QRegularExpression userInfoPassword(QStringLiteral(R"((\b[a-z][a-z0-9+.-]*://[^/\s:@]*):[^/\s@]*@)"),
                                                   QRegularExpression::CaseInsensitiveOption);
  // Declared outside the block so that the replacing below runs after the mutex is released.
  QRegularExpression secretParameter;
  {
    SecretParameters& secrets = Secrets();
    const QMutexLocker lock(&secrets.mutex);
    secretParameter = secrets.pattern;  // shared, not copied
  }
  QString result = text;
  result.replace(secretParameter, QStringLiteral("\\1***"));
  result.replace(userInfoPassword, QStringLiteral("\\1:***@"));
  return result;
}

std::string Redacted(const std::string& text) {
  return Redacted(QString::fromStdString(text)).toStdString();
}
