/*
 * Finds values in a reply by fixed markers and decodes the JSON escapes in them. ExtractBetween()
 * makes two FindFrom() searches and cuts out what lies between the hits; DecodeJsonEscapes() then
 * turns such a piece into UTF-8. Positions are 1-based with 0 for "not found", and become 0-based
 * only where std::string is called.
 */
#include "LookupText.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `at`, or -1.
int ReadHex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0) return -1;
    // "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233.
    value = value * 16 + digit;
  }
  return value;
}

// Takes the range from the size of `cp` alone; the caller has already ruled out lone surrogates.
// U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

int FindFrom(const std::string& Pattern, const std::string& Text, int Start) {
  // An empty pattern would match at once in find(), so it is turned away as not found.
  if (Pattern.empty() || Start < 1) return 0;
  const std::size_t found = Text.find(Pattern, static_cast<std::size_t>(Start - 1));
  return found == std::string::npos ? 0 : static_cast<int>(found) + 1;
}

std::string ExtractBetween(const std::string& Text, const std::string& StartMarker,
                           const std::string& EndMarker, int Offset) {
  const int p1 = FindFrom(StartMarker, Text, Offset);
  if (p1 == 0) return {};
  // The end marker is sought from the start marker's own position, not behind it.
  const int p2 = FindFrom(EndMarker, Text, p1);
  if (p2 == 0) return {};
  // For `"url":"x","` with the markers `"url":"` and `","`, p1 is 1 and p2 is 9, so 9 - 1 - 7
  // leaves 1 character. The count is negative when the end marker begins inside the start marker,
  // and that gives an empty result too.
  const int count = p2 - p1 - static_cast<int>(StartMarker.size());
  if (count <= 0) return {};
  return Text.substr(static_cast<std::size_t>(p1 - 1) + StartMarker.size(),
                     static_cast<std::size_t>(count));
}

std::optional<std::string> DecodeJsonEscapes(std::string_view value) {
  std::string out;
  // Enough for the whole result, as no escape decodes to more bytes than it takes up.
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= value.size()) return std::nullopt;
    switch (value[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const int unit = ReadHex4(value, i + 1);
        if (unit <= 0) return std::nullopt;  // malformed, or U+0000
        // Leaves `i` on the last digit; the loop's own step moves past it.
        i += 4;
        char32_t cp = static_cast<char32_t>(unit);
        if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;  // a low half alone
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high half must be followed at once by an escaped low half.
          if (i + 2 >= value.size() || value[i + 1] != '\\' || value[i + 2] != 'u')
            return std::nullopt;
          const int low = ReadHex4(value, i + 3);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          // Skips the low half's backslash, its `u` and its four digits.
          i += 6;
          cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
               (static_cast<char32_t>(low) - 0xDC00);
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}
