#include "Translator.h"

#include "DesktopLog.h"

#include <QCoreApplication>
#include <QLibraryInfo>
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

QString Translator::QtFileFor(const QLocale& locale) {
  // The program speaks simplified Chinese to every Chinese desktop: its buttons do too.
  if (FileFor(locale) != QLatin1String(":/i18n/tunewisp_zh_CN.qm")) return {};
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
}

bool Translator::LoadFor(const QLocale& locale) {
  const QString qtFile = QtFileFor(locale);
  if (!qtFile.isEmpty() && !qt_.load(qtFile))
    qCWarning(lcDesktop) << "cannot load Qt's translation" << qtFile << "(Qt's buttons stay English)";
  const QString file = FileFor(locale);
  if (!load(file)) {
    qCWarning(lcDesktop) << "cannot load the translation" << file;
    return false;
  }
  return true;
}

void Translator::Install() {
  if (!qt_.isEmpty()) QCoreApplication::installTranslator(&qt_);
  if (!isEmpty()) QCoreApplication::installTranslator(this);
}

void Translator::Remove() {
  QCoreApplication::removeTranslator(this);
  QCoreApplication::removeTranslator(&qt_);
}
