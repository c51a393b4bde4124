#include "Translator.h"

#include "DesktopLog.h"

#include <QLoggingCategory>
#include <QStringList>

QString Translator::FileFor(const QLocale& locale) {
  // uiLanguages() lists LANGUAGE's entries first, then the locale of messages; "C" and
  // "POSIX" name no language and are passed over.
  for (const QString& language : locale.uiLanguages()) {
    if (language == QLatin1String("C") || language == QLatin1String("POSIX")) continue;
    if (language.startsWith(QLatin1String("zh"))) return QStringLiteral(":/i18n/tunewisp_zh_CN.qm");
    return QStringLiteral(":/i18n/tunewisp_en.qm");
  }
  return QStringLiteral(":/i18n/tunewisp_en.qm");
}

bool Translator::LoadFor(const QLocale& locale) {
  const QString file = FileFor(locale);
  if (!load(file)) {
    qCWarning(lcDesktop) << "cannot load the translation" << file;
    return false;
  }
  return true;
}
