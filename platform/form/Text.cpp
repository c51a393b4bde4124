/*
 * Checks UTF-8 one sequence at a time, and lets the conversion copy its input only when the whole
 * of it passes.
 */
#include "Text.h"

namespace Text {

bool IsValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // no overlong forms
      if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // no overlong forms
      if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
      // Reached by a stray continuation byte (0x80 to 0xBF), by 0xC0 and 0xC1, which could only
      // begin overlong forms, and by 0xF5 and up.
      return false;
    }
    // Must come before the reads below, which would otherwise run past the end.
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::string Utf8ToLocal(std::string_view bytes) {
  // Empty input also gives an empty result, so the result alone does not tell the two apart.
  if (!IsValidUtf8(bytes)) return {};
  return std::string(bytes);
}

}  // namespace Text
