// Files in a music folder that would stall or swell the finder: FIFOs where a song or a
// cover was, tags that declare hundreds of megabytes, covers larger than the window draws.
#include "CoverImage.h"
#include "FolderSource.h"
#include "SqliteStore.h"
#include "TagReader.h"
#include "TrackIntake.h"

#include "TestLibrary.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const LibrarySong& SongWithoutCover() { return TestLibrary::Get().Song("Loose/Bare/plain.oga"); }

// Tells whether anyone opens the FIFO for reading while it lives. Opening a FIFO's write
// end without waiting succeeds only while a reader has it open, and then also releases a
// reader that waits in open(): a finder that opened it is seen, and is not left hanging.
class FifoWatch {
 public:
  explicit FifoWatch(const QString& path) : path_(QFile::encodeName(path)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const int fd = open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
          opened_.store(true);
          close(fd);  // the reader sees the end of the file
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~FifoWatch() {
    stop_.store(true);
    thread_.join();
  }
  bool Opened() const { return opened_.load(); }

 private:
  QByteArray path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> opened_{false};
  std::thread thread_;
};

bool MakeFifo(const QString& path) { return mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }

// The source's next song, or nothing once the source opened the watched FIFO. A finder
// that opened it read and write (as TagLib does) is its own writer and waits forever: it
// is left to itself, with the source, so that the test can end.
std::optional<NextTrack> NextUnlessItOpens(const std::shared_ptr<FolderSource>& source,
                                           const FifoWatch& watch) {
  auto promise = std::make_shared<std::promise<NextTrack>>();
  std::future<NextTrack> next = promise->get_future();
  std::thread([source, promise] { promise->set_value(source->Next()); }).detach();
  while (next.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    if (watch.Opened()) return std::nullopt;
  return next.get();
}

}  // namespace

TEST(FifoTest, AFifoNamedLikeACoverIsPassedOverForTheNextCoverFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(CopySong(SongWithoutCover(), dir.path(), "song.oga"));
  ASSERT_TRUE(MakeFifo(dir.path() + "/cover.jpg"));
  ASSERT_TRUE(WriteFile(QFile::encodeName(dir.path()) + "/front.png", SolidPng(16, 16, Qt::blue)));
  const auto source = std::make_shared<FolderSource>(dir.path());

  FifoWatch watch(dir.path() + "/cover.jpg");
  const std::optional<NextTrack> found = NextUnlessItOpens(source, watch);
  ASSERT_TRUE(found.has_value()) << "the finder opened the FIFO";
  EXPECT_FALSE(watch.Opened()) << "the finder opened the FIFO";
  const NextTrack& next = *found;
  ASSERT_TRUE(next.found) << next.reason.toStdString();
  EXPECT_EQ(QString::fromStdString(next.track.media), dir.path() + "/song.oga");
  ASSERT_EQ(next.track.cover, Track::Cover::Picture);
  EXPECT_EQ(CentreColour(next.track.coverBytes), QColor(Qt::blue));
}

TEST(FifoTest, ASongSwappedForAFifoAfterTheScanIsSkipped) {
  QTemporaryDir dir;
  const auto& songs = TestLibrary::Get().songs;
  ASSERT_TRUE(CopySong(songs[0], dir.path(), "a.mp3"));
  ASSERT_TRUE(CopySong(songs[1], dir.path(), "b.flac"));
  const auto source = std::make_shared<FolderSource>(dir.path());
  const NextTrack first = source->Next();
  ASSERT_TRUE(first.found);
  const QString kept = QString::fromStdString(first.track.media);
  const QString swapped = dir.path() + (kept.endsWith("a.mp3") ? "/b.flac" : "/a.mp3");
  ASSERT_TRUE(QFile::remove(swapped));
  ASSERT_TRUE(MakeFifo(swapped));

  FifoWatch watch(swapped);
  const std::optional<NextTrack> found = NextUnlessItOpens(source, watch);
  ASSERT_TRUE(found.has_value()) << "the finder opened the FIFO";
  EXPECT_FALSE(watch.Opened()) << "the finder opened the FIFO";
  const NextTrack& next = *found;
  // The FIFO is passed over, and the new round has only the song that is left.
  ASSERT_TRUE(next.found);
  EXPECT_EQ(QString::fromStdString(next.track.media), kept);
}

namespace {

// The high-water mark of this process's resident memory, in bytes, after it was set back
// to what is resident now; nothing when the kernel cannot set it back.
class PeakMemory {
 public:
  PeakMemory() {
    QFile clear("/proc/self/clear_refs");
    available_ = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    if (available_) clear.close();
    start_ = Read("VmRSS:");
  }
  bool Available() const { return available_ && start_ > 0; }
  // How far the peak rose above where it started.
  qint64 Rise() const { return Read("VmHWM:") - start_; }

 private:
  static qint64 Read(const QByteArray& field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ')[0].toLongLong() * 1024;
    return 0;
  }
  bool available_ = false;
  qint64 start_ = 0;
};

QByteArray BigEndian32(quint32 value) {
  QByteArray bytes(4, '\0');
  qToBigEndian(value, bytes.data());
  return bytes;
}

QByteArray SyncSafe(quint32 value) {
  QByteArray bytes(4, '\0');
  for (int i = 3; i >= 0; --i, value >>= 7) bytes[i] = static_cast<char>(value & 0x7f);
  return bytes;
}

// A song file as its first bytes and the size it declares: what lies between the two is a
// hole of the file system (zeros that take no room on disk).
struct SparseSong {
  QByteArray head;
  quint32 size = 0;
  QByteArray tail;  // written right after `size` bytes
  std::vector<std::pair<quint32, QByteArray>> inside;  // bytes at offsets inside the hole
};

constexpr quint32 kHugePicture = 200u * 1024 * 1024;
const char* const kTitle = "Huge Picture";

// An MP3: an ID3v2.4 tag holding a title and an APIC frame that declares `declared` bytes
// of picture and starts with `picture`, then the audio of a song of the library.
// The audio of a song of the library without its tags: the MP3's frames, or the FLAC's
// stream information block (as the only one, not the last) and its frames.
QByteArray Mp3Audio() {
  QByteArray audio;
  QFile song(TestLibrary::Get().Song("Loose/LOUD.MP3").canonical);
  if (song.open(QIODevice::ReadOnly)) audio = song.readAll();
  if (audio.startsWith("ID3")) {  // its own tag goes
    quint32 size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<quint8>(audio[i]) & 0x7f);
    audio = audio.mid(10 + size);
  }
  return audio;
}

// An ID3v2.4 text frame in UTF-8.
QByteArray Id3TextFrame(const char* id, const QByteArray& utf8) {
  return id + SyncSafe(utf8.size() + 1) + QByteArray(2, '\0') + '\x03' + utf8;
}

SparseSong Mp3WithPicture(const QByteArray& picture, quint32 declared) {
  const QByteArray audio = Mp3Audio();
  const QByteArray titleFrame = Id3TextFrame("TIT2", kTitle);
  const QByteArray apicHead("\x00image/png\x00\x03\x00", 13);
  const quint32 apicSize = apicHead.size() + declared;
  const quint32 tagSize = titleFrame.size() + 10 + apicSize;
  SparseSong file;
  file.head = "ID3" + QByteArray("\x04\x00\x00", 3) + SyncSafe(tagSize) + titleFrame + "APIC" +
              SyncSafe(apicSize) + QByteArray(2, '\0') + apicHead + picture;
  file.size = 10 + tagSize;
  file.tail = audio;
  return file;
}

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n");

SparseSong HugeId3v2() { return Mp3WithPicture(kPngSignature, kHugePicture); }

QByteArray Atom(const char* name, const QByteArray& body, quint32 declared = 0) {
  return BigEndian32(declared ? declared : 8 + body.size()) + name + body;
}

// An MP4: a title item and a "covr" item of kHugePicture bytes in moov/udta/meta/ilst.
SparseSong HugeCovr() {
  const QByteArray ftyp = Atom("ftyp", "M4A " + BigEndian32(0) + "M4A isom");
  const QByteArray name = Atom("\xa9nam", Atom("data", BigEndian32(1) + BigEndian32(0) + kTitle));
  const QByteArray pictureHead = BigEndian32(14) + BigEndian32(0) + kPngSignature;
  const quint32 data = 8 + kHugePicture;
  const quint32 covr = 8 + data;
  const quint32 ilst = 8 + name.size() + covr;
  const quint32 meta = 12 + ilst;
  const quint32 udta = 8 + meta;
  const quint32 moov = 8 + udta;
  SparseSong file;
  file.head = ftyp + BigEndian32(moov) + "moov" + BigEndian32(udta) + "udta" + BigEndian32(meta) +
              "meta" + BigEndian32(0) + BigEndian32(ilst) + "ilst" + name + BigEndian32(covr) +
              "covr" + BigEndian32(data) + "data" + pictureHead;
  file.size = ftyp.size() + moov;
  file.tail = Atom("mdat", {});
  return file;
}

QByteArray LittleEndian32(quint32 value) {
  QByteArray bytes(4, '\0');
  qToLittleEndian(value, bytes.data());
  return bytes;
}

// An Ogg page of a Vorbis stream. TagLib does not check the checksum: it is left zero.
QByteArray OggPage(quint8 type, quint32 sequence, const QByteArray& lacing) {
  return "OggS" + QByteArray(1, '\0') + QByteArray(1, static_cast<char>(type)) + QByteArray(8, '\0') +
         LittleEndian32(1) + LittleEndian32(sequence) + QByteArray(4, '\0') +
         QByteArray(1, static_cast<char>(lacing.size())) + lacing;
}

// An Ogg Vorbis: a comment packet holding a title and a METADATA_BLOCK_PICTURE field of
// kHugePicture bytes, over as many pages as that takes.
SparseSong HugeVorbisComment() {
  constexpr quint32 kPageBody = 255 * 255;
  const QByteArray identification = QByteArray("\x01vorbis") + LittleEndian32(0) + '\x01' +
                                    LittleEndian32(44100) + QByteArray(12, '\0') + "\xb8\x01";
  const QByteArray title = QByteArray("TITLE=") + kTitle;
  const QByteArray pictureKey = "METADATA_BLOCK_PICTURE=";
  const QByteArray start = QByteArray("\x03vorbis") + LittleEndian32(4) + "test" + LittleEndian32(2) +
                           LittleEndian32(title.size()) + title +
                           LittleEndian32(pictureKey.size() + kHugePicture) + pictureKey;
  const quint32 packet = start.size() + kHugePicture + 1;  // and the framing bit
  SparseSong file;
  file.head = OggPage(0x02, 0, QByteArray(1, static_cast<char>(identification.size()))) + identification;
  quint32 offset = file.head.size();
  quint32 sequence = 1;
  for (quint32 left = packet; left > 0; ++sequence) {
    // A page of lacing values of 255 goes on in the next one; the packet ends on a value
    // below 255, which must fit among the page's 255 values.
    const bool last = left <= kPageBody - 255;
    const quint32 body = last ? left : left > kPageBody ? kPageBody : kPageBody - 255;
    QByteArray lacing(body / 255, '\xff');
    if (last) lacing += static_cast<char>(body % 255);
    const QByteArray page = OggPage(offset == file.head.size() ? 0x00 : 0x01, sequence, lacing);
    file.inside.emplace_back(offset, offset == file.head.size() ? page + start : page);
    offset += page.size() + body;
    left -= body;
  }
  file.size = offset;
  const QByteArray setup = "\x05vorbis";
  file.tail = OggPage(0x04, sequence, QByteArray(1, static_cast<char>(setup.size()))) + setup;
  return file;
}

bool WriteSparse(const QString& path, const SparseSong& song) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(song.head) != song.head.size()) return false;
  for (const auto& [offset, bytes] : song.inside)
    if (!file.seek(offset) || file.write(bytes) != bytes.size()) return false;
  return file.seek(song.size) && file.write(song.tail) == song.tail.size();
}

struct HugeCase {
  const char* label;
  const char* name;
  SparseSong (*make)();
};

void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.label; }

class HugePictureTest : public ::testing::TestWithParam<HugeCase> {};

}  // namespace

// Read whole, the picture raised the peak by more than its size at every play. The title
// ahead of it is still read; the picture, which could only be read in part, is not shown.
TEST_P(HugePictureTest, IsNotReadWholeAndTheTitleStillIs) {
  QTemporaryDir dir;
  const QString path = dir.path() + '/' + GetParam().name;
  ASSERT_TRUE(WriteSparse(path, GetParam().make()));

  PeakMemory peak;
  if (!peak.Available()) GTEST_SKIP() << "the kernel cannot reset the peak of resident memory";
  const SongTags tags = TagReader(FolderSource::kCoverLimit).Read(QFile::encodeName(path).toStdString());
  const qint64 rise = peak.Rise();

#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps freed blocks in its quarantine and pads every block: the bound is
  // wider, and still far below what reading the whole picture costs (hundreds of MiB).
  constexpr qint64 kBound = 160 * 1024 * 1024;
#else
  constexpr qint64 kBound = 64 * 1024 * 1024;
#endif
  EXPECT_LT(rise, kBound) << "peak rose by " << rise / (1024 * 1024) << " MiB";
  EXPECT_TRUE(tags.readable);
  EXPECT_EQ(tags.title, kTitle);
  EXPECT_TRUE(tags.cut);
  EXPECT_TRUE(tags.cover.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, HugePictureTest,
                         ::testing::Values(HugeCase{"Id3v2Apic", "huge.mp3", &HugeId3v2},
                                           HugeCase{"Mp4Covr", "huge.m4a", &HugeCovr},
                                           HugeCase{"VorbisComment", "huge.ogg", &HugeVorbisComment}),
                         [](const auto& info) { return std::string(info.param.label); });

namespace {

struct CoverCase {
  const char* label;
  int width;
  int height;
  bool embedded;  // else a cover file beside the song
  bool shown;
};

void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.label; }

class CoverSizeTest : public ::testing::TestWithParam<CoverCase> {};

}  // namespace

// A cover the window would refuse to decode is the placeholder from the start: were it
// handed on as a picture, the window would keep showing the song before's.
TEST_P(CoverSizeTest, ACoverLargerThanTheWindowDecodesIsThePlaceholder) {
  const CoverCase& c = GetParam();
  QTemporaryDir dir;
  const QByteArray picture = SolidPng(c.width, c.height, Qt::green);
  if (c.embedded) {
    ASSERT_TRUE(WriteSparse(dir.path() + "/song.mp3", Mp3WithPicture(picture, picture.size())));
  } else {
    ASSERT_TRUE(CopySong(SongWithoutCover(), dir.path(), "song.oga"));
    ASSERT_TRUE(WriteFile(QFile::encodeName(dir.path()) + "/cover.png", picture));
  }
  FolderSource source(dir.path());
  const NextTrack next = source.Next();
  ASSERT_TRUE(next.found);
  if (c.shown) {
    ASSERT_EQ(next.track.cover, Track::Cover::Picture);
    EXPECT_EQ(CentreColour(next.track.coverBytes), QColor(Qt::green));
  } else {
    EXPECT_EQ(next.track.cover, Track::Cover::Placeholder);
    EXPECT_TRUE(next.track.coverBytes.isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, CoverSizeTest,
    ::testing::Values(CoverCase{"FileAsWideAsDrawn", kLargestCoverSide, 8, false, true},
                      CoverCase{"FileOnePixelTooWide", kLargestCoverSide + 1, 8, false, false},
                      CoverCase{"FileOnePixelTooTall", 8, kLargestCoverSide + 1, false, false},
                      CoverCase{"EmbeddedAsTallAsDrawn", 8, kLargestCoverSide, true, true},
                      CoverCase{"EmbeddedOnePixelTooWide", kLargestCoverSide + 1, 8, true, false}),
    [](const auto& info) { return std::string(info.param.label); });

namespace {

QByteArray BigEndian24(quint32 value) { return BigEndian32(value).mid(1); }

// A FLAC of the library with only its stream information block, then its frames.
QByteArray FlacWithComment(const QByteArray& comment) {
  QFile song(TestLibrary::Get().Song("Albums/Green/green.flac").canonical);
  if (!song.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = song.readAll();
  QByteArray streamInfo;
  qsizetype at = 4;  // after "fLaC"
  for (bool last = false; !last && at + 4 <= bytes.size();) {
    const auto header = static_cast<quint8>(bytes[at]);
    last = header & 0x80;
    const qsizetype length = qFromBigEndian<quint32>(bytes.constData() + at) & 0xffffff;
    if ((header & 0x7f) == 0) streamInfo = bytes.mid(at, 4 + length);
    at += 4 + length;
  }
  streamInfo[0] = '\0';  // not the last block any more
  return "fLaC" + streamInfo + '\x84' + BigEndian24(comment.size()) + comment + bytes.mid(at);
}

// A song file of `format` ("mp3": ID3v2.4 frames, "flac": a Vorbis comment) with these tags.
QByteArray SongWithTags(const std::string& format, const QByteArray& title, const QByteArray& artist) {
  if (format == "mp3") {
    const QByteArray frames = Id3TextFrame("TIT2", title) + Id3TextFrame("TPE1", artist);
    return "ID3" + QByteArray("\x04\x00\x00", 3) + SyncSafe(frames.size()) + frames + Mp3Audio();
  }
  const QByteArray vendor = "test";
  const QByteArray fields[] = {"TITLE=" + title, "ARTIST=" + artist};
  QByteArray comment = LittleEndian32(vendor.size()) + vendor + LittleEndian32(2);
  for (const QByteArray& field : fields) comment += LittleEndian32(field.size()) + field;
  return FlacWithComment(comment);
}

qint64 FileSize(const QString& path) { return QFileInfo(path).size(); }

// Whether a title and an artist are the ones expected; told by their sizes, as a failure
// would print megabytes.
::testing::AssertionResult SameTexts(const std::pair<std::string, std::string>& got,
                                     const std::pair<std::string, std::string>& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "title of " << got.first.size() << " bytes (expected "
                                       << expected.first.size() << "), artist of " << got.second.size()
                                       << " bytes (expected " << expected.second.size() << ")";
}

class LongTagsTest : public ::testing::TestWithParam<std::string> {};

}  // namespace

// Titles and artists of megabytes: what the folder keeps, caches and spaces artists by is
// cut to what is shown from the start, so songs, the scan cache and each pick cost what
// songs with ordinary tags do. A cache row written uncut by an earlier version is read anew.
TEST_P(LongTagsTest, AreCutAsTheyAreReadSoThatNothingKeepsThemWhole) {
  constexpr int kSongs = 6;
  constexpr int kTagBytes = 3500 * 1000;
  QTemporaryDir dir;
  QTemporaryDir data;
  const QString database = data.filePath("tunewisp.db");
  const std::string root = QFile::encodeName(QDir::cleanPath(dir.path())).toStdString();
  std::map<std::string, std::pair<std::string, std::string>> tagsOf;  // file name -> title, artist
  for (int i = 0; i < kSongs; ++i) {
    // What tells the songs apart comes first: it is what is kept.
    const QByteArray title = "Title " + QByteArray::number(i) + ' ' + QString(kTagBytes / 2, u'ä').toUtf8();
    const QByteArray artist = "Artist " + QByteArray::number(i) + ' ' + QString(kTagBytes / 3, u'海').toUtf8();
    const std::string name = "song" + std::to_string(i) + '.' + GetParam();
    ASSERT_TRUE(WriteFile(QByteArray::fromStdString(root + '/' + name), SongWithTags(GetParam(), title, artist)));
    tagsOf[name] = {CutText(title.toStdString()), CutText(artist.toStdString())};
  }
  const auto expectBounded = [&](SqliteStore& store, const std::string& name) {
    const auto cached = store.Cache()->Find(root, name);
    ASSERT_TRUE(cached.has_value()) << name;
    EXPECT_TRUE(SameTexts({cached->title, cached->artist}, tagsOf[name])) << name;
  };
  // Large blocks mapped and unmapped at once, so that the peak of resident memory shows
  // every copy of a long text that is alive at the same time.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  {
    SqliteStore store(QFile::encodeName(database).toStdString());
    FolderSource source(dir.path());
    source.UseStore(&store);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // The first round reads every file's tags; the second has them all at hand.
      PeakMemory peak;
      std::set<std::string> artists;
      for (int i = 0; i < kSongs; ++i) {
        const NextTrack next = source.Next();
        ASSERT_TRUE(next.found) << next.reason.toStdString();
        const std::string name = next.track.id.substr(root.size() + 1);
        EXPECT_TRUE(SameTexts({next.track.name, next.track.artist}, tagsOf[name])) << name;
        artists.insert(next.track.artist);
      }
      EXPECT_EQ(artists.size(), std::size_t{kSongs});
      if (round == 1 && peak.Available()) {
        EXPECT_LT(peak.Rise(), kTagBytes) << "picks from songs already read copied long texts";
      }
    }
    EXPECT_EQ(source.TagReads(), std::size_t{kSongs});
    for (const auto& [name, tags] : tagsOf) expectBounded(store, name);
    // Whole, the texts took megabytes per song in the database.
    EXPECT_LT(FileSize(database) + FileSize(database + "-wal"), 2 * 1024 * 1024);
    // An earlier version's row: the file is unchanged, the artist whole.
    CachedSong whole = *store.Cache()->Find(root, "song0." + GetParam());
    whole.artist += std::string(kTagBytes, 'x');
    store.Cache()->Put(root, "song0." + GetParam(), whole);
  }
  SqliteStore store(QFile::encodeName(database).toStdString());
  FolderSource source(dir.path());
  source.UseStore(&store);
  for (int i = 0; i < kSongs; ++i) {
    const NextTrack next = source.Next();
    ASSERT_TRUE(next.found) << next.reason.toStdString();
    const std::string name = next.track.id.substr(root.size() + 1);
    EXPECT_TRUE(SameTexts({next.track.name, next.track.artist}, tagsOf[name])) << name;
  }
  EXPECT_EQ(source.TagReads(), 1u);
  expectBounded(store, "song0." + GetParam());
}

INSTANTIATE_TEST_SUITE_P(Formats, LongTagsTest, ::testing::Values("mp3", "flac"),
                         [](const auto& info) { return info.param; });
