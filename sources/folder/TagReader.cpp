#include "TagReader.h"

#include "RegularFile.h"
#include "TagStream.h"
#include "TrackIntake.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cctype>

namespace {

QByteArray Bytes(const TagLib::ByteVector& data) {
  return QByteArray(data.data(), static_cast<qsizetype>(data.size()));
}

// The first front cover of the pictures that fit the limit, else the first that fits.
template <typename List, typename IsFront, typename DataOf>
QByteArray Choose(const List& pictures, qsizetype limit, IsFront isFront, DataOf dataOf) {
  QByteArray other;
  for (const auto& picture : pictures) {
    const TagLib::ByteVector data = dataOf(picture);
    if (data.isEmpty() || static_cast<qsizetype>(data.size()) > limit) continue;
    if (isFront(picture)) return Bytes(data);
    if (other.isEmpty()) other = Bytes(data);
  }
  return other;
}

QByteArray FromId3v2(TagLib::ID3v2::Tag* tag, qsizetype limit) {
  if (!tag) return {};
  using TagLib::ID3v2::AttachedPictureFrame;
  return Choose(
      tag->frameList("APIC"), limit,
      [](TagLib::ID3v2::Frame* frame) {
        auto* apic = dynamic_cast<AttachedPictureFrame*>(frame);
        return apic && apic->type() == AttachedPictureFrame::FrontCover;
      },
      [](TagLib::ID3v2::Frame* frame) {
        auto* apic = dynamic_cast<AttachedPictureFrame*>(frame);
        return apic ? apic->picture() : TagLib::ByteVector();
      });
}

QByteArray FromFlacPictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures,
                            qsizetype limit) {
  return Choose(
      pictures, limit,
      [](TagLib::FLAC::Picture* p) { return p->type() == TagLib::FLAC::Picture::FrontCover; },
      [](TagLib::FLAC::Picture* p) { return p->data(); });
}

QByteArray FromXiph(TagLib::Ogg::XiphComment* comment, qsizetype limit) {
  return comment ? FromFlacPictures(comment->pictureList(), limit) : QByteArray();
}

QByteArray FromMp4(TagLib::MP4::Tag* tag, qsizetype limit) {
  if (!tag || !tag->contains("covr")) return {};
  // MP4 cover art carries no picture type: every one counts as a front cover.
  for (const auto& art : tag->item("covr").toCoverArtList()) {
    const auto data = art.data();
    if (!data.isEmpty() && static_cast<qsizetype>(data.size()) <= limit) return Bytes(data);
  }
  return {};
}

QByteArray EmbeddedCover(TagLib::File* file, qsizetype limit) {
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
    return mpeg->hasID3v2Tag() ? FromId3v2(mpeg->ID3v2Tag(), limit) : QByteArray();
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    QByteArray cover = FromFlacPictures(flac->pictureList(), limit);
    if (cover.isEmpty() && flac->hasXiphComment()) cover = FromXiph(flac->xiphComment(), limit);
    return cover;
  }
  if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file))
    return FromXiph(vorbis->tag(), limit);
  if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file))
    return FromXiph(opus->tag(), limit);
  if (auto* oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File*>(file))
    return FromXiph(oggFlac->tag(), limit);
  if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) return FromMp4(mp4->tag(), limit);
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
    return wav->hasID3v2Tag() ? FromId3v2(wav->ID3v2Tag(), limit) : QByteArray();
  return {};
}

// Whether TagLib reads files of this name's extension.
bool KnownExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return TagLib::FileRef::defaultFileExtensions().contains(extension);
}

// Every genre the file names, joined by "; ": Tag::genre() joins several with a bare space,
// which cannot be told from one genre of two words. The property map also spells ID3v1's
// numbered genres ("(17)") out.
std::string Genres(TagLib::File* file) {
  const TagLib::PropertyMap properties = file->properties();
  const auto found = properties.find("GENRE");
  if (found == properties.end()) return {};
  std::string genres;
  for (const TagLib::String& value : found->second) {
    const std::string genre = value.stripWhiteSpace().to8Bit(true);
    if (genre.empty()) continue;
    if (!genres.empty()) genres += "; ";
    genres += genre;
  }
  return CutText(genres);
}

}  // namespace

SongTags TagReader::Read(const std::string& path) const {
  if (const auto file = RegularFile::Open(path)) return Read(*file, path);
  SongTags tags;
  tags.supported = KnownExtension(path);
  return tags;
}

SongTags TagReader::Read(const RegularFile& file, const std::string& path) const {
  SongTags tags;
  TagStream stream(file, path, static_cast<long>(coverLimit_ + kTagsBesideCover));
  // Audio properties would cost a walk through the stream; only the tags are needed.
  TagLib::FileRef ref(&stream, false);
  if (ref.isNull()) {
    tags.supported = KnownExtension(path);
    return tags;
  }
  tags.readable = true;
  if (const TagLib::Tag* tag = ref.tag()) {
    // Cut here, where they enter: a tag of megabytes would otherwise be listed, cached and
    // copied at every pick of the shuffle before anything showed it cut.
    tags.title = CutText(tag->title().stripWhiteSpace().to8Bit(true));
    tags.artist = CutText(tag->artist().stripWhiteSpace().to8Bit(true));
    tags.album = CutText(tag->album().stripWhiteSpace().to8Bit(true));
    // A year no recording has is a broken tag, not a year.
    const unsigned year = tag->year();
    if (year >= 1000 && year <= 9999) tags.year = static_cast<int>(year);
  }
  tags.genre = Genres(ref.file());
  tags.cut = stream.Cut();
  if (!tags.cut) tags.cover = EmbeddedCover(ref.file(), coverLimit_);
  return tags;
}
