/*
 * Picks out the scheme of the user's text and leaves the rest to the parser of the kind that
 * claims it; text without a scheme counts as a path.
 */
#include "SourceSpec.h"

#include "SourceKinds.h"

#include <QCoreApplication>
#include <QRegularExpression>

std::optional<SourceSpec> ParseSource(const QString& given, QString* error) {
  const QString text = given.trimmed();
  if (text.isEmpty()) {
    if (error != nullptr) *error = QCoreApplication::translate("SourceSpec", "the source is empty");
    return std::nullopt;
  }
  // The scheme must start the text and hold no slash, so "/music/a:b" has none.
  static const QRegularExpression schemePattern(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
  const QRegularExpressionMatch scheme = schemePattern.match(text);
  const QString name = scheme.hasMatch() ? scheme.captured(1).toLower() : QString();
  if (const SourceKind* kind = SourceKindOfScheme(name)) return kind->parse(given, text, name, error);
  if (error != nullptr)
    *error = QCoreApplication::translate("SourceSpec", "unknown kind of source \"%1\": use http(s)://…, "
                                         "subsonic+http(s)://USER@HOST, or a folder")
                 .arg(scheme.captured(1));
  return std::nullopt;
}
