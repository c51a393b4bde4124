/*
 * Builds the music library the tests share and offers helpers for checking and making test files.
 * The first TestLibrary::Get() runs a Python script into a temporary folder, then turns the
 * library.json it wrote into LibrarySong records. Tests look these up by listed path or by real
 * file. A failed script, an unreadable manifest or an empty song list throws, so no test runs on a
 * partial library.
 */
#include "TestLibrary.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

std::unique_ptr<TestLibrary> Make() {
  // Lives until the process ends, and takes the library with it.
  static QTemporaryDir dir;
  auto library = std::make_unique<TestLibrary>();
  library->root = dir.path() + "/library";
  QProcess make;
  make.setProcessChannelMode(QProcess::ForwardedChannels);
  make.start("/usr/bin/python3", {TUNEWISP_MAKE_LIBRARY, "--out", library->root});
  // A script that cannot start, or still runs after 120 seconds, makes waitForFinished return
  // false; a crash or a nonzero exit code is caught by the other two checks.
  if (!make.waitForFinished(120000) || make.exitStatus() != QProcess::NormalExit ||
      make.exitCode() != 0)
    throw std::runtime_error("make_library.py failed");

  QFile manifest(library->root + "/library.json");
  if (!manifest.open(QIODevice::ReadOnly)) throw std::runtime_error("no library.json");
  const QJsonArray songs = QJsonDocument::fromJson(manifest.readAll())["songs"].toArray();
  for (const auto& value : songs) {
    const QJsonObject o = value.toObject();
    LibrarySong song;
    song.path = library->root + '/' + o["path"].toString();
    song.canonical = QFileInfo(song.path).canonicalFilePath();
    // A key absent from the manifest reads as an empty string, or 0 for the year and frequency, so
    // untagged songs need no special case.
    song.title = o["title"].toString().toStdString();
    song.artist = o["artist"].toString().toStdString();
    song.album = o["album"].toString().toStdString();
    song.genre = o["genre"].toString().toStdString();
    song.year = o["year"].toInt();
    if (o["colour"].isArray()) {
      const QJsonArray c = o["colour"].toArray();
      song.colour = QColor(c[0].toInt(), c[1].toInt(), c[2].toInt());
    }
    song.frequency = o["frequency"].toInt();
    library->songs.push_back(song);
  }
  if (library->songs.empty()) throw std::runtime_error("library.json lists no songs");
  return library;
}

}  // namespace

const TestLibrary& TestLibrary::Get() {
  // Should Make() throw, the static stays uninitialised and the next call tries again.
  static const std::unique_ptr<TestLibrary> library = Make();
  return *library;
}

const LibrarySong& TestLibrary::Song(const QString& relative) const {
  // Compares the path as listed, without resolving links, so a song listed through a link is found
  // under the link's name.
  for (const auto& song : songs)
    if (song.path == root + '/' + relative) return song;
  throw std::out_of_range(relative.toStdString());
}

const LibrarySong* TestLibrary::ByFile(const QString& path) const {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  for (const auto& song : songs)
    if (!canonical.isEmpty() && song.canonical == canonical) return &song;
  return nullptr;
}

std::optional<QColor> CentreColour(const QByteArray& bytes) {
  const QImage image = QImage::fromData(bytes);
  if (image.isNull()) return std::nullopt;
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool Near(const QColor& a, const QColor& b, int tolerance) {
  // With a tolerance of 24, channel values 200 and 224 are near, 200 and 225 are not.
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

QByteArray SolidPng(int width, int height, const QColor& colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

bool WriteFile(const QByteArray& path, const QByteArray& bytes) {
  // QFile would lose bytes that are not UTF-8: the descriptor is opened by the exact name.
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(path.constData(), "wb"), &std::fclose);
  // When the open fails, out is null: fwrite is skipped and fclose is not called.
  return out && std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out.get()) ==
                    static_cast<size_t>(bytes.size());
}

bool CopySong(const LibrarySong& song, const QString& folder, const QString& name) {
  // QFile::copy never overwrites, so a name already taken in the folder gives false.
  return QDir().mkpath(folder) && QFile::copy(song.canonical, folder + '/' + name);
}
