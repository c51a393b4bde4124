/*
 * Masks credentials by running two case-insensitive patterns in turn over a copy of the text; the
 * std::string overload converts through QString and back.
 */
#include "Redact.h"

#include <QRegularExpression>

QString Redacted(const QString& text) {
  static const QRegularExpression secretParameter(
      QStringLiteral(R"(([?&;](?:p|t|s|u|password|token|salt|apiKey)=)[^&#\s"'<>]*)"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression userInfoPassword(QStringLiteral(R"((\b[a-z][a-z0-9+.-]*://[^/\s:@]*):[^/\s@]*@)"),
                                                   QRegularExpression::CaseInsensitiveOption);
  QString result = text;
  // The first group keeps delimiter and name, so `?u=bob&t=9f` becomes `?u=***&t=***`.
  result.replace(secretParameter, QStringLiteral("\\1***"));
  result.replace(userInfoPassword, QStringLiteral("\\1:***@"));
  return result;
}

std::string Redacted(const std::string& text) {
  return Redacted(QString::fromStdString(text)).toStdString();
}
