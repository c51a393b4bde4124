/*
 * Converts the player's settings to and from their stored byte form. One table, kFields, pairs
 * each tagged value with its struct member and drives both directions, so writing and reading
 * can't drift apart in order or tags. Serialize sends the header, the table's values and the two
 * extents through a Writer that appends to a buffer. Parse takes them in the same sequence from a
 * Reader, whose position moves forward with each value and whose failures all end in one exception
 * carrying an offset.
 */
#include "ControlData.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <variant>

namespace {

constexpr std::uint32_t kHeader = 0x0300;
constexpr std::uint16_t kTagText = 8;
constexpr std::uint16_t kTagDouble = 5;
constexpr std::uint16_t kTagInt = 3;
constexpr std::uint16_t kTagBool = 11;
// A truth value takes two bytes in the data, with all bits set for true.
constexpr std::uint16_t kTrue = 0xFFFF;

using Member = std::variant<ControlData::Text ControlData::*, double ControlData::*,
                            std::int32_t ControlData::*, bool ControlData::*>;

// The name serves error messages only and is not stored; the position in the table alone
// identifies a value.
struct Field {
  std::string_view name;
  Member member;
};

// The stored order; the tag of each value follows from its member's type.
const std::array<Field, 23> kFields{{
    {"URL", &ControlData::URL},
    {"rate", &ControlData::rate},
    {"balance", &ControlData::balance},
    {"currentPosition", &ControlData::currentPosition},
    {"defaultFrame", &ControlData::defaultFrame},
    {"playCount", &ControlData::playCount},
    {"autoStart", &ControlData::autoStart},
    {"currentMarker", &ControlData::currentMarker},
    {"invokeURLs", &ControlData::invokeURLs},
    {"baseURL", &ControlData::baseURL},
    {"volume", &ControlData::volume},
    {"mute", &ControlData::mute},
    {"uiMode", &ControlData::uiMode},
    {"stretchToFit", &ControlData::stretchToFit},
    {"windowlessVideo", &ControlData::windowlessVideo},
    {"enabled", &ControlData::enabled},
    {"enableContextMenu", &ControlData::enableContextMenu},
    {"fullScreen", &ControlData::fullScreen},
    {"SAMIStyle", &ControlData::SAMIStyle},
    {"SAMILang", &ControlData::SAMILang},
    {"SAMIFilename", &ControlData::SAMIFilename},
    {"captioningID", &ControlData::captioningID},
    {"enableErrorDialogs", &ControlData::enableErrorDialogs},
}};

// The last branch takes whatever type remains, so a type added to Member needs a branch of its own
// here.
template <typename T>
constexpr std::uint16_t tagOf() {
  if constexpr (std::is_same_v<T, ControlData::Text>) return kTagText;
  else if constexpr (std::is_same_v<T, double>) return kTagDouble;
  else if constexpr (std::is_same_v<T, std::int32_t>) return kTagInt;
  else return kTagBool;
}

class Writer {
 public:
  // The width of T is the width in the data, which is why callers spell T out instead of leaving
  // it to the argument. 0x0300 as a 32-bit value goes out as the bytes 00 03 00 00.
  template <typename T>
  void Put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    auto bits = std::bit_cast<std::array<char, sizeof(T)>>(value);
    if constexpr (std::endian::native == std::endian::big) std::reverse(bits.begin(), bits.end());
    out_.append(bits.data(), bits.size());
  }
  void PutText(const ControlData::Text& text) {
    if (!text) {
      Put<std::uint32_t>(0);
      return;
    }
    // The count is in bytes and includes the terminator: "full" has 4 units, so (4 + 1) * 2 = 10.
    Put<std::uint32_t>(static_cast<std::uint32_t>((text->size() + 1) * 2));
    for (char16_t c : *text) Put<std::uint16_t>(c);
    Put<std::uint16_t>(0);
  }
  QByteArray Take() { return std::move(out_); }

 private:
  QByteArray out_;
};

class Reader {
 public:
  explicit Reader(const QByteArray& data) : data_(data) {}

  template <typename T>
  T Get(std::string_view what) {
    Need(sizeof(T), what);
    std::array<char, sizeof(T)> bits;
    std::memcpy(bits.data(), data_.constData() + pos_, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bits.begin(), bits.end());
    pos_ += sizeof(T);
    return std::bit_cast<T>(bits);
  }

  ControlData::Text GetText(std::string_view what) {
    // Kept so that a bad text is reported at its count, where the value begins, not where reading
    // stopped.
    const auto at = pos_;
    const auto count = Get<std::uint32_t>(what);
    if (count == 0) return std::nullopt;
    if (count % 2 != 0) Fail(at, what, "has an odd text byte count " + std::to_string(count));
    // Checks the whole text at once, so a count larger than the remaining data is refused before
    // any unit is copied.
    Need(count, what);
    std::u16string text;
    for (std::uint32_t i = 0; i < count / 2; ++i) text.push_back(Get<std::uint16_t>(what));
    // The count is even and not 0 here, so at least one unit was read and back() is defined.
    if (text.back() != 0) Fail(at, what, "has a text without its terminating zero");
    text.pop_back();
    return text;
  }

  bool GetBool(std::string_view what) {
    const auto at = pos_;
    const auto value = Get<std::uint16_t>(what);
    if (value != kTrue && value != 0) Fail(at, what, "has the truth value " + std::to_string(value));
    return value == kTrue;
  }

  void ExpectEnd() const {
    if (pos_ != static_cast<std::size_t>(data_.size()))
      Fail(pos_, "the extent", "is followed by " + std::to_string(data_.size() - pos_) +
                                    " unexpected bytes");
  }

  std::size_t Pos() const { return pos_; }

  [[noreturn]] static void Fail(std::size_t at, std::string_view what, const std::string& why) {
    throw std::runtime_error("player settings: " + std::string(what) + " at offset " +
                             std::to_string(at) + " " + why);
  }

 private:
  void Need(std::size_t n, std::string_view what) const {
    // pos_ moves only after this check has passed, so it never exceeds the size and the
    // subtraction can't wrap around.
    if (static_cast<std::size_t>(data_.size()) - pos_ < n) Fail(pos_, what, "is cut short");
  }

  // Refers to the caller's bytes, which must outlive the reader.
  const QByteArray& data_;
  std::size_t pos_ = 0;
};

}  // namespace

QByteArray ControlData::Serialize() const {
  Writer w;
  w.Put<std::uint32_t>(kHeader);
  for (const Field& field : kFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(this->*member)>;
          w.Put<std::uint16_t>(tagOf<T>());
          // Texts and bools can't go through Put as they are: a text has a variable length, and a
          // bool must widen to 16 bits.
          if constexpr (std::is_same_v<T, Text>) w.PutText(this->*member);
          else if constexpr (std::is_same_v<T, bool>) w.Put<std::uint16_t>(this->*member ? kTrue : 0);
          else w.Put<T>(this->*member);
        },
        field.member);
  }
  // The extents follow the table without tags.
  w.Put<std::int32_t>(extentWidth);
  w.Put<std::int32_t>(extentHeight);
  return w.Take();
}

ControlData ControlData::Parse(const QByteArray& data) {
  Reader r(data);
  const auto header = r.Get<std::uint32_t>("the header");
  if (header != kHeader) Reader::Fail(0, "the header", "is " + std::to_string(header) + ", not 768");
  // Filled locally and returned only when everything was read, so a throw leaves the caller's
  // settings as they were.
  ControlData result;
  for (const Field& field : kFields) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(result.*member)>;
          // Taken before the tag is read, so the error points at the tag itself.
          const auto at = r.Pos();
          const auto tag = r.Get<std::uint16_t>(field.name);
          if (tag != tagOf<T>())
            Reader::Fail(at, field.name,
                         "has the tag " + std::to_string(tag) + ", expected " + std::to_string(tagOf<T>()));
          if constexpr (std::is_same_v<T, Text>) result.*member = r.GetText(field.name);
          else if constexpr (std::is_same_v<T, bool>) result.*member = r.GetBool(field.name);
          else result.*member = r.Get<T>(field.name);
        },
        field.member);
  }
  result.extentWidth = r.Get<std::int32_t>("the extent");
  result.extentHeight = r.Get<std::int32_t>("the extent");
  r.ExpectEnd();
  return result;
}
