/*
 * Converts text between UTF-8 bytes and UTF-16 units, putting U+FFFD where the input is malformed
 * instead of reporting an error. toUtf16 asks sequenceLength about each position and decodes
 * without checks of its own, since a nonzero length covers the whole sequence. toUtf8 stops at the
 * first zero unit, so a U+0000 that toUtf16 keeps would end the text on the way back.
 */
#include "utf16.h"

namespace qxadb::cli {

namespace {

// The length of the well-formed sequence that starts at `i`, or 0. The
// ranges of the second byte keep out overlong forms (E0, F0), surrogates
// (ED) and values above U+10FFFF (F4); C0, C1 and F5 to FF never lead.
size_t sequenceLength(const std::string &s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return 1;
  }
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : low;
    high = lead == 0xED ? 0x9F : high;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : low;
    high = lead == 0xF4 ? 0x8F : high;
  } else {
    return 0;
  }
  // The size test must come first: it keeps byte(1), and the loop below, from reading past a
  // sequence cut off by the end.
  if (i + length > s.size() || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::u16string toUtf16(const std::string &utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    const size_t length = sequenceLength(utf8, i);
    if (length == 0) {
      out.push_back(u'\uFFFD');  // malformed: one replacement per byte
      ++i;
      continue;
    }
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The mask drops the length marker from the lead: for E2 82 AC, 0x7F >> 3 is 0x0F and leaves
    // 2, and the two later bytes make it 0x20AC.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += length;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, whose upper ten bits give D83D and lower ten DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string toUtf8(const uint16_t *units) {
  std::string out;
  for (size_t i = 0; units[i] != 0; ++i) {
    char32_t cp = units[i];
    // Looking one unit ahead stays within the string: units[i] is not zero, so units[i + 1] is at
    // worst the terminator, which fails the range test.
    if (cp >= 0xD800 && cp < 0xDC00 && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;  // a surrogate without its partner is no character
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace qxadb::cli
