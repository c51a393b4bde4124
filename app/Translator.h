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

  // Loads the translation for `locale`; false (logged) when it cannot be read.
  bool LoadFor(const QLocale& locale);
};
