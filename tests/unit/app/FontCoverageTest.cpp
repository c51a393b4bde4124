// Every character the program writes on screen has a glyph in a font its package installs:
// one that none has shows as an empty box.
#include "untMusic.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QRawFont>
#include <QXmlStreamReader>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// The font files of the Debian packages the program's package depends on or recommends.
std::vector<QRawFont> PackageFonts(QStringList* missing) {
  std::vector<QRawFont> fonts;
  for (const QString& package : QStringLiteral(TUNEWISP_PACKAGE_FONTS).split(u',', Qt::SkipEmptyParts)) {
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

// Every source text and translation of the program's catalogues.
QStringList CatalogueTexts() {
  QStringList texts;
  const QDir dir(QStringLiteral(TUNEWISP_TRANSLATIONS_DIR));
  for (const QString& name : dir.entryList({QStringLiteral("*.ts")})) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
      if (xml.readNext() == QXmlStreamReader::StartElement && (xml.name() == u"source" || xml.name() == u"translation"))
        texts.append(xml.readElementText());
    }
    EXPECT_FALSE(xml.hasError()) << name.toStdString() << ": " << xml.errorString().toStdString();
  }
  return texts;
}

TEST(FontCoverage, EveryTextAndMarkTheProgramShowsHasAGlyphInTheFontsItsPackageInstalls) {
  QStringList missing;
  const std::vector<QRawFont> fonts = PackageFonts(&missing);
  ASSERT_TRUE(missing.isEmpty()) << "not installed here: " << missing.join(u' ').toStdString();
  ASSERT_FALSE(fonts.empty());

  QStringList texts = CatalogueTexts();
  ASSERT_GT(texts.size(), 20);
  // What the window adds to a song's line itself.
  texts << QString::fromUtf8(Song::kPauseMark) + QStringLiteral(" name~artist");

  std::map<char32_t, QString> uncovered;  // each character without a glyph, and one text of it
  for (const QString& text : texts) {
    for (const char32_t c : text.toUcs4()) {
      if (QChar::category(c) == QChar::Other_Control || uncovered.count(c)) continue;
      const bool covered = std::any_of(fonts.begin(), fonts.end(),
                                       [c](const QRawFont& font) { return font.supportsCharacter(c); });
      if (!covered) uncovered[c] = text;
    }
  }
  for (const auto& [c, text] : uncovered)
    ADD_FAILURE() << "U+" << QString::number(c, 16).toUpper().toStdString() << " has no glyph, in \""
                  << text.toStdString() << "\"";
}

}  // namespace
