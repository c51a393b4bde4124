// Every character the program writes on screen has a glyph in a font its package installs:
// one that none has shows as an empty box.
#include "untMusic.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRawFont>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// The font files of `packages`, Debian packages the program's package depends on or
// recommends.
std::vector<QRawFont> FontsOf(const QString& packages, QStringList* missing) {
  std::vector<QRawFont> fonts;
  for (const QString& package : packages.split(u',', Qt::SkipEmptyParts)) {
    QProcess query;
    query.start(QStringLiteral("dpkg-query"), {QStringLiteral("-L"), package});
    if (!query.waitForFinished(30'000) || query.exitCode() != 0) {
      missing->append(package);
      continue;
    }
    for (const QString& path : QString::fromUtf8(query.readAllStandardOutput()).split(u'\n')) {
      if (!path.endsWith(QLatin1String(".ttf")) && !path.endsWith(QLatin1String(".otf")) &&
          !path.endsWith(QLatin1String(".ttc")))
        continue;
      QRawFont font(path, 12);
      if (font.isValid()) fonts.push_back(font);
    }
  }
  return fonts;
}

// A catalogue's messages: each source text and its translation (empty where it has none).
QList<QPair<QString, QString>> Catalogue(const char* name) {
  QList<QPair<QString, QString>> messages;
  QFile file(QStringLiteral(TUNEWISP_TRANSLATIONS_DIR "/") + QLatin1String(name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
  QXmlStreamReader xml(&file);
  while (!xml.atEnd()) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.name() == u"source") messages.append({xml.readElementText(), {}});
    if (xml.name() == u"translation" && !messages.isEmpty()) messages.last().second = xml.readElementText();
  }
  EXPECT_FALSE(xml.hasError()) << name << ": " << xml.errorString().toStdString();
  EXPECT_GT(messages.size(), 10) << name;
  return messages;
}

// What a desktop in the language of `shown` sees: its translations, and the texts of the
// other catalogue that are written in that language already.
QStringList Shown(const char* shown, const char* other) {
  QStringList texts;
  QStringList translated;
  for (const auto& [source, translation] : Catalogue(shown)) {
    texts << (translation.isEmpty() ? source : translation);
    translated << source;
  }
  for (const auto& [source, translation] : Catalogue(other))
    if (!translated.contains(source)) texts << source;
  // What the window adds to a song's line itself.
  texts << QString::fromUtf8(Song::kPauseMark) + QStringLiteral(" name~artist");
  texts << QString::fromUtf8(Song::kOfflineMark) + QStringLiteral(" name~artist");
  return texts;
}

// An English desktop may have the package without what it recommends (the Chinese font);
// a Chinese one has both.
TEST(FontCoverage, EveryTextAndMarkTheProgramShowsHasAGlyphInTheFontsItsPackageInstalls) {
  const struct {
    const char* desktop;
    QStringList texts;
    QString packages;
  } cases[] = {
      {"English", Shown("tunewisp_en.ts", "tunewisp_zh_CN.ts"), QStringLiteral(TUNEWISP_PACKAGE_FONTS_DEPENDS)},
      {"Chinese", Shown("tunewisp_zh_CN.ts", "tunewisp_en.ts"),
       QStringLiteral(TUNEWISP_PACKAGE_FONTS_DEPENDS "," TUNEWISP_PACKAGE_FONTS_RECOMMENDS)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop);
    QStringList missing;
    const std::vector<QRawFont> fonts = FontsOf(c.packages, &missing);
    ASSERT_TRUE(missing.isEmpty()) << "not installed here: " << missing.join(u' ').toStdString();
    ASSERT_FALSE(fonts.empty());
    std::map<char32_t, QString> uncovered;  // each character without a glyph, and one text of it
    for (const QString& text : c.texts) {
      for (const char32_t ch : text.toUcs4()) {
        if (QChar::category(ch) == QChar::Other_Control || uncovered.count(ch)) continue;
        if (std::none_of(fonts.begin(), fonts.end(), [ch](const QRawFont& font) { return font.supportsCharacter(ch); }))
          uncovered[ch] = text;
      }
    }
    for (const auto& [ch, text] : uncovered)
      ADD_FAILURE() << "U+" << QString::number(ch, 16).toUpper().toStdString() << " has no glyph, in \""
                    << text.toStdString() << "\"";
  }
}

}  // namespace
