#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

// The program's texts in the desktop's language. The window's own texts are written in
// Chinese and the song sources' in English; the compiled-in translations (":/i18n/")
// turn them all Chinese for a Chinese desktop and all English for any other.
class Translator : public QTranslator {
  Q_OBJECT

 public:
  using QTranslator::QTranslator;

  // The translation for the first language the user prefers (LANGUAGE, then LC_ALL,
  // LC_MESSAGES, LANG): ":/i18n/tunewisp_zh_CN.qm" for Chinese, ":/i18n/tunewisp_en.qm"
  // otherwise.
  static QString FileFor(const QLocale& locale);

  // Loads the translation for `locale`; false (logged) when it cannot be read. Qt's own
  // texts (OK, Cancel, the file dialog) follow in the same language where the system has
  // them (Debian's qt6-translations-l10n): see Install.
  bool LoadFor(const QLocale& locale);

  // Qt's translation file for the program's language ("qtbase_zh_CN" in Qt's translations
  // folder), or none where Qt's own English is the program's language too.
  static QString QtFileFor(const QLocale& locale);

  // Makes the program's texts and Qt's the application's.
  void Install();
  void Remove();

 private:
  QTranslator qt_;
};
